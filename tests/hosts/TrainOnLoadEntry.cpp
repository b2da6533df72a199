#include "PluginProcessor.h"
#include "TrainOnLoad.h"

#include <cstdlib>

// The entry point of the host tests' build of the plug-in: the installed
// plug-in's, and a processor made while VELORIN_TEST_TRAIN_ON_LOAD is set
// trains and generates by itself.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new VelorinProcessor();

    if (std::getenv (TrainOnLoad::variable) != nullptr)
        TrainOnLoad::start (*processor);

    return processor;
}
