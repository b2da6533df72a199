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

//==============================================================================
// The training verdict in the playback strip: a warning is a sentence or two
// and gets a row of its own, where it is laid out whole (words wrapped whole,
// nothing cut) clear of the time and of every control, at every width from
// the window's smallest up; a good pair's short summary stays on the second
// row, clear of the time.
TEST (PlaybackStrip, VerdictIsWholeAndClearOfTheTimeAtEverySize)
{
    auto p = makeProcessor (true);
    juce::AudioBuffer<float> a (1, 48000 * 40), b (1, 48000 * 40);
    a.clear();
    b.clear();
    p->replaceRecordings (std::move (a), std::move (b), 48000 * 40);
    p->hostSampleRate = 48000.0;

    PairJudge::Verdict swapped;
    swapped.kind = PairJudge::Kind::warning;
    swapped.frames = 200;
    swapped.sampleRate = 48000.0;
    swapped.lagSamples = -153;
    swapped.message = "The microphone is 3.19 ms ahead of the pickup, so the two recordings look swapped "
                      "(a microphone hears the instrument after its pickup): the match may be inverted. "
                      "Check which recording is which.";
    PairJudge::Verdict same = swapped;
    same.message = "The microphone recording holds the pickup's own signal, so the match is flat: there is no tone to match. "
                   "Choose the microphone's recording of the same take.";
    PairJudge::Verdict good = swapped;
    good.kind = PairJudge::Kind::good;
    good.message.clear();
    good.lagSamples = 153;
    good.coherence = 0.99;

    for (const auto* verdict : { &swapped, &same, &good })
        for (int width : { VelorinEditor::minWidth, 900, 1400 })
        {
            SCOPED_TRACE (verdict->text() + " at width " + std::to_string (width));
            p->trainingVerdict = *verdict;
            PlaybackPanel panel (*p);
            panel.setSize (width, panel.preferredHeight());
            panel.timerCallback();

            const bool ownRow = verdict->kind != PairJudge::Kind::good;
            EXPECT_EQ (panel.preferredHeight(), PlaybackPanel::rowsHeight + (ownRow ? PlaybackPanel::warningRowHeight : 0));
            const auto area = panel.verdictArea;
            ASSERT_FALSE (area.isEmpty());
            EXPECT_TRUE (panel.getLocalBounds().contains (area));
            EXPECT_FALSE (area.intersects (panel.timeTextBounds())) << "the verdict over \"" << panel.timeText() << "\"";
            EXPECT_FALSE (area.intersects (panel.seekBar));
            for (auto* c : panel.getChildren())
                EXPECT_FALSE (area.intersects (c->getBounds())) << c->getName();

            // Whole: the lines cover the text, each starts at a word, and
            // together they fit the area's height (and width).
            const juce::String text (verdict->text());
            const auto layout = panel.verdictLayout();
            ASSERT_GT (layout.getNumLines(), 0);
            EXPECT_LE (layout.getHeight(), (float) area.getHeight());
            EXPECT_EQ (layout.getLine (layout.getNumLines() - 1).stringRange.getEnd(), text.length()) << "nothing cut off";
            for (int i = 0; i < layout.getNumLines(); ++i)
            {
                const auto& line = layout.getLine (i);
                const int start = line.stringRange.getStart();
                EXPECT_TRUE (start == 0 || text[start - 1] == ' ') << "line " << i << " starts inside a word: " << text.substring (start).toStdString();
                EXPECT_LE (line.getLineBoundsX().getEnd(), (float) area.getWidth() + 0.5f);
            }
            if (! ownRow)
                EXPECT_EQ (layout.getNumLines(), 1) << "a good pair's summary is one line";
        }

    // In the window at its smallest: the strip has the warning's row, at the bottom.
    p->trainingVerdict = swapped;
    p->toneMatchActive = true;
    VelorinEditor editor (*p);
    editor.setSize (VelorinEditor::minWidth, VelorinEditor::minHeight);
    editor.timerCallback();
    EXPECT_EQ (editor.playbackPanel.getHeight(), PlaybackPanel::rowsHeight + PlaybackPanel::warningRowHeight);
    EXPECT_EQ (editor.playbackPanel.getBottom(), VelorinEditor::minHeight);
    EXPECT_EQ (editor.bandControlPanel.getBottom(), editor.playbackPanel.getY());

    // A new training run with a good pair gives the row back on the next tick.
    p->trainingVerdict = good;
    editor.timerCallback();
    EXPECT_EQ (editor.playbackPanel.getHeight(), PlaybackPanel::rowsHeight);
    EXPECT_EQ (editor.spectrumDisplay.getBottom(), editor.bandControlPanel.getY());
}

// Which recording plays is a choice of one: two joined buttons, the chosen one
// lit; a click on the lit one keeps it. The match's switch says what it does.
TEST (PlaybackStrip, RecordingChoiceLooksAndActsAsAChoiceOfOne)
{
    auto p = makeProcessor (true);
    LF lf;
    PlaybackPanel panel (*p);
    panel.setLookAndFeel (&lf);
    panel.setSize (900, PlaybackPanel::rowsHeight);
    auto& pb = p->playback;

    EXPECT_EQ (panel.pickupToggle.getRight(), panel.micToggle.getX()) << "joined";
    EXPECT_EQ (panel.pickupToggle.getRadioGroupId(), panel.micToggle.getRadioGroupId());

    const auto faceOf = [&] (juce::Button& b) {
        return snapshot (panel).getPixelAt (b.getX() + 6, b.getY() + 5);
    };
    EXPECT_EQ (faceOf (panel.pickupToggle), LF::accent) << "the chosen recording is lit";
    EXPECT_EQ (faceOf (panel.micToggle), LF::bgMid);

    // Real clicks, delivered as messages.
    for (auto [button, pickup] : { std::pair { &panel.micToggle, false }, { &panel.micToggle, false }, { &panel.pickupToggle, true },
                                   { &panel.pickupToggle, true } })
    {
        button->triggerClick();
        velorin::pumpUntil ([] { return false; }, 30);
        EXPECT_EQ (pb.playPickup.load(), pickup);
        EXPECT_EQ (panel.pickupToggle.getToggleState(), pickup);
        EXPECT_EQ (panel.micToggle.getToggleState(), ! pickup);
    }
    EXPECT_GT (faceOf (panel.pickupToggle).getRed(), 200) << "lit (it may still be drawn pressed)";
    EXPECT_LT (faceOf (panel.micToggle).getRed(), 80);

    // The match's switch is named for what it does, and explains itself.
    EXPECT_NE (panel.matchToggle.getButtonText(), "Velorin");
    EXPECT_TRUE (panel.matchToggle.getTooltip().containsIgnoreCase ("match"));
    panel.setLookAndFeel (nullptr);
}
