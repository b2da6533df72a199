#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VelorinProcessor;

// The plug-in window. For now it only shows the product name, so that hosts and
// the standalone application open a window of the final size.
class VelorinEditor : public juce::AudioProcessorEditor
{
public:
    explicit VelorinEditor (VelorinProcessor& p);

    void paint (juce::Graphics& g) override;

private:
    VelorinProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelorinEditor)
};
