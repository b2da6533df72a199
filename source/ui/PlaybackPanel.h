#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VelorinProcessor;

// Transport for the loaded recordings under the main view in the standalone
// application. Its controls follow.
class PlaybackPanel : public juce::Component
{
public:
    explicit PlaybackPanel (VelorinProcessor& p);
    ~PlaybackPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    VelorinProcessor& processorRef;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaybackPanel)
};
