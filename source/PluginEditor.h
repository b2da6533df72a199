#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/BandControlPanel.h"
#include "ui/EQCurveEditor.h"
#include "ui/MatchStrip.h"
#include "ui/LookAndFeel.h"
#include "ui/PlaybackPanel.h"
#include "ui/SpectrumDisplay.h"
#include "ui/Toolbar.h"
#include "ui/TrainingPanel.h"
#include "ui/WizardPanel.h"

class VelorinProcessor;

// The plug-in window. Owns every panel as a plain member, lays them out by the
// wizard's step and polls the processor on a 33 ms timer; the processor never
// calls the editor.
class VelorinEditor : public juce::AudioProcessorEditor,
                      public juce::MenuBarModel,
                      private juce::Timer
{
public:
    explicit VelorinEditor (VelorinProcessor& p);
    ~VelorinEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    // One tick of the refresh clock (public so that tests can drive it).
    void timerCallback() override;

    void updateLayout();

    // The editor's keys: Space plays and pauses the recordings (standalone),
    // Delete or Backspace deletes the selected band, Ctrl+Z undoes and
    // Ctrl+Shift+Z (or Ctrl+Y) redoes EQ edits; Tab moves the keyboard focus
    // through the controls, which then show it.
    bool keyPressed (const juce::KeyPress& key) override;

    // The ring shows once Tab has moved the focus, until the next click.
    void mouseDown (const juce::MouseEvent& e) override;
    bool showFocus = false;

    // The smallest window at which nothing is clipped.
    static constexpr int minWidth = 820, minHeight = 560;

    bool isStandalone() const noexcept;

    // Members, in construction order. The look and feel comes first so that it
    // outlives every panel that uses it.
    VelorinProcessor& processorRef;
    VelorinLookAndFeel lookAndFeel;
    VelorinToolbar toolbar;
    SpectrumDisplay spectrumDisplay;
    EQCurveEditor eqCurveEditor;
    BandControlPanel bandControlPanel;
    TrainingPanel trainingPanel;
    WizardPanel wizardPanel;
    PlaybackPanel playbackPanel;
    MatchStrip matchStrip;
    double lastTick = 0.0;   // when the timer last ran, in seconds
    int lastStep = 0;
    int playbackHeightWanted = PlaybackPanel::rowsHeight;   // at the last layout

    // Draws a ring around the control that has the keyboard focus.
    juce::FocusOutline focusOutline { std::make_unique<VelorinLookAndFeel::FocusRing>() };
    juce::Component::SafePointer<juce::Component> ringOwner;

    // Shows the toolbar's tooltips (attack character, export settings).
    juce::TooltipWindow tooltipWindow { this };

private:
    static juce::PopupMenu aboutMenu();

    // Every button, box and slider of the panels.
    std::vector<juce::Component*> getChildrenToFocus();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelorinEditor)
};
