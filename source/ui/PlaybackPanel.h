#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VelorinProcessor;

// Transport for the loaded recordings under the main view in the standalone
// application: play/pause, a position bar that can be clicked and dragged,
// elapsed and total time, pickup or microphone, with or without the match, and
// Restart, which throws the training away.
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

    VelorinProcessor& processorRef;
    juce::TextButton playButton { "Play" };
    juce::TextButton restartButton { "Restart" };
    juce::ToggleButton pickupToggle { "Pickup" };
    juce::ToggleButton micToggle { "Microphone" };
    juce::ToggleButton matchToggle { "Velorin" };
    juce::Rectangle<int> seekBar;
    juce::Rectangle<int> verdictArea;   // between the match and microphone toggles: the training verdict
    double displayPosition = 0.0;
    bool dragging = false;

private:
    void seekTo (int mouseX);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaybackPanel)
};
