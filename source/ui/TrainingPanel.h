#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VelorinProcessor;

// Live-training controls under the main view inside a host. The editor calls
// updateState on its timer while the main view is shown. Its buttons and
// status line follow.
class TrainingPanel : public juce::Component
{
public:
    explicit TrainingPanel (VelorinProcessor& p);
    ~TrainingPanel() override;

    void updateState();
    void paint (juce::Graphics& g) override;
    void resized() override;

    VelorinProcessor& processorRef;
    float progress = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrainingPanel)
};
