#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "LevelMeter.h"

class VelorinProcessor;

// One level meter: a bar for the RMS level, a line for the held peak, the peak
// in figures under it and a red cap while the signal clips (a click clears
// it). Fed by the editor's tick from a LevelTap of the processor.
class LevelMeterView : public juce::Component
{
public:
    explicit LevelMeterView (juce::String caption);

    // Message thread: takes what the tap measured since the last call.
    void update (LevelTap& tap, double elapsedSeconds, double sampleRate);

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent&) override;

    // The scale: from minDb at the bottom to 0 dBFS (full scale) at the top.
    static constexpr float minDb = -60.0f;

    MeterBallistics ballistics;
    const juce::String caption;

private:
    float shownPeakDb = MeterBallistics::floorDb, shownRmsDb = MeterBallistics::floorDb;
    bool shownClip = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeterView)
};

// The column beside the main view: how much of the match is heard ("Match
// amount"), Compare (the pickup without the match, at equal loudness; the C
// key toggles it), and the input and output meters.
class MatchStrip : public juce::Component
{
public:
    explicit MatchStrip (VelorinProcessor& p);
    ~MatchStrip() override;

    // Message thread, from the editor's tick: the meters and the controls'
    // state (the amount needs a match).
    void updateState (double elapsedSeconds);

    void toggleCompare();

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int preferredWidth = 96;
    static constexpr const char* compareTooltip =
        "Hear the pickup without the match, as loud as the matched sound (key C)";

    VelorinProcessor& processorRef;
    juce::Slider amountSlider { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Label amountLabel;
    juce::TextButton compareButton { "Compare" };
    LevelMeterView inputMeter { "In" }, outputMeter { "Out" };

private:
    juce::AudioProcessorValueTreeState::SliderAttachment amountAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MatchStrip)
};
