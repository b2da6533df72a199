#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <functional>

VelorinEditor::VelorinEditor (VelorinProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      toolbar (p),
      spectrumDisplay (p),
      eqCurveEditor (p),
      bandControlPanel (p),
      trainingPanel (p),
      wizardPanel (p),
      playbackPanel (p),
      matchStrip (p)
{
    setLookAndFeel (&lookAndFeel);
    setSize (900, 600);
    setResizeLimits (minWidth, minHeight, 4096, 4096);

    // The editor takes the keys of its shortcuts; Tab moves the focus through
    // its controls and no further. A mouse click leaves the focus where it is,
    // so that the keys keep working after a click on a button.
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    for (auto* c : std::initializer_list<juce::Component*> { &toolbar, &spectrumDisplay, &eqCurveEditor, &bandControlPanel,
                                                             &trainingPanel, &wizardPanel, &playbackPanel, &matchStrip })
        addAndMakeVisible (*c);

    eqCurveEditor.setInterceptsMouseClicks (true, true);
    eqCurveEditor.toFront (false);
    wizardPanel.toFront (false);

    for (auto* c : getChildrenToFocus())
        c->setMouseClickGrabsKeyboardFocus (false);

    // Clicks anywhere in the editor hide the focus ring (see mouseDown).
    addMouseListener (this, true);

    // Adding the panels made them all visible after the first layout; laying
    // out again shows the wizard alone under the toolbar until the first tick.
    updateLayout();

   #if JUCE_MAC
    if (isStandalone())
    {
        const auto extraItems = aboutMenu();
        juce::MenuBarModel::setMacMainMenu (this, &extraItems, juce::String());
    }
   #endif

    startTimer (33);
}

VelorinEditor::~VelorinEditor()
{
   #if JUCE_MAC
    if (isStandalone())
        juce::MenuBarModel::setMacMainMenu (nullptr, nullptr, juce::String());
   #endif

    setLookAndFeel (nullptr);
    stopTimer();
}

bool VelorinEditor::isStandalone() const noexcept
{
    return processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

juce::PopupMenu VelorinEditor::aboutMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "About Velorin", true, false);
    return menu;
}

void VelorinEditor::paint (juce::Graphics& g)
{
    g.fillAll (VelorinLookAndFeel::bgDark);
}

void VelorinEditor::resized()
{
    updateLayout();
}

juce::StringArray VelorinEditor::getMenuBarNames()
{
    return {};
}

juce::PopupMenu VelorinEditor::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    return topLevelMenuIndex == 0 ? aboutMenu() : juce::PopupMenu();
}

void VelorinEditor::menuItemSelected (int menuItemID, int)
{
    if (menuItemID == 1)
        VelorinToolbar::showAboutDialog (processorRef);
}

void VelorinEditor::updateLayout()
{
    const int W = getWidth(), H = getHeight();
    const int T = std::min (H, 40);
    int R = H - T;
    const int step = wizardPanel.step;

    toolbar.setBounds (0, 0, W, T);

    if (step == 5)
    {
        wizardPanel.setVisible (false);
        spectrumDisplay.setVisible (true);
        eqCurveEditor.setVisible (true);
        bandControlPanel.setVisible (true);

        const bool standalone = isStandalone();
        trainingPanel.setVisible (! standalone);
        playbackPanel.setVisible (standalone);
        juce::Component& bottom = standalone ? static_cast<juce::Component&> (playbackPanel) : trainingPanel;

        // The playback strip grows by a row while the training verdict has a
        // warning to give, so that the sentence is shown whole.
        const int B = std::min (R, standalone ? playbackPanel.preferredHeight() : 80);
        R -= B;
        bottom.setBounds (0, T + R, W, B);

        const int P = std::min (R, 80);
        R -= P;
        bandControlPanel.setBounds (0, T + R, W, P);

        // The match column stands beside the graph, which keeps its axes.
        const int S = std::min (W / 4, MatchStrip::preferredWidth);
        matchStrip.setVisible (true);
        matchStrip.setBounds (W - S, T, S, R);
        spectrumDisplay.setBounds (0, T, W - S, R);
        eqCurveEditor.setBounds (0, T, W - S, R);
    }
    else if (step == 3 || step == 4)
    {
        matchStrip.setVisible (false);
        eqCurveEditor.setVisible (false);
        bandControlPanel.setVisible (false);
        trainingPanel.setVisible (false);
        playbackPanel.setVisible (false);
        spectrumDisplay.setVisible (true);

        const int Z = std::min (R, 100);
        R -= Z;
        wizardPanel.setBounds (0, T + R, W, Z);
        wizardPanel.setVisible (true);
        spectrumDisplay.setBounds (0, T, W, R);
    }
    else
    {
        for (auto* c : std::initializer_list<juce::Component*> { &spectrumDisplay, &eqCurveEditor, &bandControlPanel,
                                                                 &trainingPanel, &playbackPanel, &matchStrip })
            c->setVisible (false);

        wizardPanel.setBounds (0, T, W, R);
        wizardPanel.setVisible (true);
    }
}

std::vector<juce::Component*> VelorinEditor::getChildrenToFocus()
{
    std::vector<juce::Component*> found;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c) {
        for (auto* child : c.getChildren())
        {
            if (dynamic_cast<juce::Button*> (child) != nullptr || dynamic_cast<juce::ComboBox*> (child) != nullptr
                || dynamic_cast<juce::Slider*> (child) != nullptr)
                found.push_back (child);
            else
                walk (*child);
        }
    };
    walk (*this);
    return found;
}

void VelorinEditor::mouseDown (const juce::MouseEvent&)
{
    showFocus = false;
}

bool VelorinEditor::keyPressed (const juce::KeyPress& key)
{
    auto& p = processorRef;
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    const bool command = mods.isCommandDown();

    if (command && (code == 'Z' || code == 'z' || code == 'Y' || code == 'y'))
    {
        if (wizardPanel.step == WizardPanel::matchReady)
        {
            const bool redo = code == 'Y' || code == 'y' || mods.isShiftDown();
            redo ? p.eqHistory.redo (p) : p.eqHistory.undo (p);
        }
        return true;
    }

    if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && ! command)
    {
        if (wizardPanel.step == WizardPanel::matchReady && p.selectedBand >= 0)
            EQCurveEditor::deleteBand (p, p.selectedBand);
        return true;
    }

    // Ctrl+Q (Cmd+Q) quits the application as its window's close button does.
    if (command && (code == 'Q' || code == 'q') && isStandalone())
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
        return true;
    }

    if (code == juce::KeyPress::spaceKey && ! command && isStandalone())
    {
        if (wizardPanel.step == WizardPanel::matchReady)
            playbackPanel.togglePlay();
        return true;
    }

    // C compares the pickup without the match, at equal loudness, and back.
    if ((code == 'C' || code == 'c') && ! command && ! mods.isAltDown())
    {
        if (wizardPanel.step == WizardPanel::matchReady)
            matchStrip.toggleCompare();
        return true;
    }

    if (code == juce::KeyPress::tabKey)
        showFocus = true;

    // The first Tab reaches into the controls from the editor itself.
    if (code == juce::KeyPress::tabKey && hasKeyboardFocus (false))
    {
        if (auto traverser = createKeyboardFocusTraverser())
            if (auto* first = mods.isShiftDown() ? traverser->getPreviousComponent (this) : traverser->getDefaultComponent (this))
                first->grabKeyboardFocus();
        return true;
    }

    return false;
}

void VelorinEditor::timerCallback()
{
    wizardPanel.updateState();
    const int step = wizardPanel.step;

    if (step != lastStep || (step == 5 && isStandalone() && playbackPanel.preferredHeight() != playbackHeightWanted))
    {
        lastStep = step;
        playbackHeightWanted = playbackPanel.preferredHeight();
        updateLayout();
    }

    if (step >= 3 && step <= 5)
        spectrumDisplay.repaint();

    // The standalone window's keys reach the editor once it has the focus:
    // it takes it when shown and nothing of the window holds it.
    if (isStandalone() && isShowing() && juce::Component::getCurrentlyFocusedComponent() == nullptr)
        grabKeyboardFocus();

    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    auto* ringAround = showFocus && focused != nullptr && focused != this && isParentOf (focused) ? focused : nullptr;

    // The framework's outline lives inside the parent of the control it first
    // followed and keeps that parent when it moves on to a control of another
    // panel, where it is drawn in the wrong place or clipped away: it is made
    // afresh for every control.
    if (ringAround != ringOwner)
    {
        focusOutline.setOwner (nullptr);
        focusOutline.setOwner (ringAround);
        ringOwner = ringAround;
    }

    // The toolbar follows the processor on every page (a fit started from the
    // training strip, a cleared match, restored bands).
    toolbar.updateState();

    const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    const double elapsed = lastTick > 0.0 ? std::min (now - lastTick, 1.0) : 0.0;
    lastTick = now;

    if (step == 5)
    {
        eqCurveEditor.repaint();
        trainingPanel.updateState();
        matchStrip.updateState (elapsed);
    }
}
