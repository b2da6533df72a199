#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VelorinProcessor;

// Transport for the loaded recordings under the main view in the standalone
// application: play/pause, a position bar that can be clicked and dragged,
// elapsed and total time, pickup or microphone, with or without the match, and
// "Recordings...", which opens the file page over the match (new recordings
// or another take; the match stays until a new pair has trained).
class PlaybackPanel : public juce::Component,
                      public juce::Timer
{
public:
    explicit PlaybackPanel (VelorinProcessor& p);
    ~PlaybackPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void timerCallback() override;

    // "elapsed / total" for the current position, or empty when nothing is
    // loaded or no rate is known.
    juce::String timeText() const;

    // Play or Pause (the button and the Space key): pauses while playing;
    // otherwise plays from the position (from the start once at the end),
    // unless there is no audio output device, which `notice` then says.
    void togglePlay();
    juce::String notice;

    static constexpr const char* noOutputText = "No audio output device: choose one under Options > Audio/MIDI Settings...";

    // Where timeText is drawn.
    juce::Rectangle<int> timeTextBounds() const;
    static constexpr int timeTextWidth = 90;

    VelorinProcessor& processorRef;
    juce::TextButton playButton { "Play" };
    juce::TextButton restartButton { "Recordings..." };
    // Beside a recording of the match that is not where it was: choose where
    // it is now (asynchronous; the panel owns the dialog).
    juce::TextButton locateButton { "Locate..." };
    std::unique_ptr<juce::FileChooser> chooser;
    void locate();
    // Which recording plays: two joined buttons of which one is lit.
    juce::TextButton pickupToggle { "Pickup" };
    juce::TextButton micToggle { "Microphone" };
    // Whether the pickup plays through the match.
    juce::ToggleButton matchToggle { "Tone match" };
    juce::Rectangle<int> seekBar;

    // Where the verdict on the training pair is written: a good pair's short
    // summary on the second row, between the toggles and the time; a warning
    // or refusal on a row of its own below, across the panel.
    juce::Rectangle<int> verdictArea;

    // The panel's height: the two rows, and the warning's row when the
    // verdict has one.
    static constexpr int rowsHeight = 80, warningRowHeight = 36;
    int preferredHeight() const;

    // The verdict laid out in verdictArea: words wrapped whole, in the largest
    // size from 12 down to 9 points that fits the area.
    juce::TextLayout verdictLayout() const;
    double displayPosition = 0.0;
    bool dragging = false;

private:
    void seekTo (int mouseX);
    bool verdictHasItsOwnRow() const;
    bool verdictRowLaidOut = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaybackPanel)
};
