// What a new user meets in the window: the focus ring, the toolbar's places,
// the playback strip's layout, refits that keep the view, and the words the
// window has for what it cannot do. Scenes are built headlessly where the
// components' API shows the behaviour; the focus ring needs a display.

#include "EditorTestUtils.h"
#include "MessagePump.h"
#include "PluginEditor.h"
#include "ProcessorTestUtils.h"
#include "ToneMatchTestUtils.h"

#include <gtest/gtest.h>

using LF = VelorinLookAndFeel;
using testutil::makeProcessor;
using testutil::mouseEvent;

namespace
{
juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Whether the accent colour is drawn in the ring's place around `control`:
// on the row through its middle, within 3 pixels left of it and right of it.
bool ringAround (juce::Component& control)
{
    auto& panel = *control.getParentComponent();
    const auto image = snapshot (panel);
    const auto b = control.getBounds();
    const int y = b.getCentreY();

    const auto accentWithin = [&] (int from, int to) {
        for (int x = from; x <= to; ++x)
            if (image.getPixelAt (x, y).getRed() > 180 && image.getPixelAt (x, y).getGreen() < 110)
                return true;
        return false;
    };

    return accentWithin (b.getX() - 3, b.getX() - 1) && accentWithin (b.getRight(), b.getRight() + 2);
}
} // namespace

//==============================================================================
// Tab moves the focus from panel to panel: the ring follows the control into
// each panel and is drawn around it, not where the first control was.
TEST (OnADisplay, FocusRingIsDrawnAroundTheFocusedControlInEveryPanel)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    auto p = makeProcessor (true);
    auto editor = std::make_unique<VelorinEditor> (*p);
    editor->addToDesktop (0);
    editor->setVisible (true);
    editor->timerCallback();
    ASSERT_EQ (editor->wizardPanel.step, WizardPanel::chooseFiles);
    editor->showFocus = true;

    const auto focus = [&] (juce::Component& c) {
        c.grabKeyboardFocus();
        editor->timerCallback();
        velorin::pumpUntil ([] { return false; }, 50);
    };

    focus (editor->toolbar.aboutButton);
    EXPECT_TRUE (ringAround (editor->toolbar.aboutButton));

    for (auto* button : { &editor->wizardPanel.choosePickupButton, &editor->wizardPanel.chooseMicButton })
    {
        focus (*button);
        EXPECT_TRUE (ringAround (*button)) << button->getButtonText();
    }

    // The main view: the band panel's and the playback panel's controls.
    testutil::setBand (*p, 3, 1000.0f, 3.0f, 1.0f);
    p->selectedBand = 3;
    p->toneMatchActive = true;
    editor->timerCallback();
    editor->bandControlPanel.updateControls();
    ASSERT_EQ (editor->wizardPanel.step, WizardPanel::matchReady);

    for (juce::Button* button : { (juce::Button*) &editor->bandControlPanel.muteButton, (juce::Button*) &editor->bandControlPanel.deleteButton,
                                  (juce::Button*) &editor->playbackPanel.playButton, (juce::Button*) &editor->playbackPanel.restartButton,
                                  (juce::Button*) &editor->toolbar.exportButton })
    {
        focus (*button);
        EXPECT_TRUE (ringAround (*button)) << button->getButtonText();
    }

    editor.reset();
}
