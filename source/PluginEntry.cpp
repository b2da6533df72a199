#include "PluginProcessor.h"

// The plug-in's entry point: the framework's wrappers (VST3, LV2, standalone)
// call this to make the processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelorinProcessor();
}
