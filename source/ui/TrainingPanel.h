#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VelorinProcessor;

// Live-training controls under the main view inside a host: start or stop a
// new capture from the side-chain, clear what was learned, and generate a new
// match from the captured frames. It owns no timer; the editor calls
// updateState on its own while the main view is shown.
class TrainingPanel : public juce::Component
{
public:
    explicit TrainingPanel (VelorinProcessor& p);
    ~TrainingPanel() override;

    void updateState();
    void paint (juce::Graphics& g) override;
    void resized() override;

    // The progress bar's rectangle for the current size.
    juce::Rectangle<float> progressBarBounds() const;

    VelorinProcessor& processorRef;
    juce::TextButton startStopButton { "Start Training" };
    juce::TextButton clearButton { "Clear" };
    juce::TextButton generateButton { "Generate Match" };
    juce::Label statusLabel;
    float progress = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrainingPanel)
};
