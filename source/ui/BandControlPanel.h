#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VelorinProcessor;

// The selected EQ band's frequency, gain and Q with Mute and Delete, or a hint
// when no band is selected. Follows the processor's selectedBand on its own
// 100 ms timer and writes the band's parameters inside change gestures.
class BandControlPanel : public juce::Component,
                         private juce::Timer
{
public:
    explicit BandControlPanel (VelorinProcessor& p);
    ~BandControlPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Reads the selection and the band's values into the controls (without
    // sending change notifications).
    void updateControls();

    VelorinProcessor& processorRef;
    juce::Label freqLabel, gainLabel, qLabel;
    juce::Slider freqSlider, gainSlider, qSlider;
    juce::TextButton muteButton { "Mute" }, deleteButton { "Delete" };
    int shownBand = -1;

    static constexpr const char* hintText = "Double-click on the spectrum to add an EQ band";

private:
    void timerCallback() override;
    void wireSlider (juce::Slider& slider, const char* suffix);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandControlPanel)
};
