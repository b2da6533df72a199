#include "TrainOnLoad.h"

#include "PluginProcessor.h"

namespace TrainOnLoad
{
namespace
{
// The audio thread ends the capture when it has its frames; then the match is
// generated, as Generate would.
void step (juce::WeakReference<VelorinProcessor> weak)
{
    auto* p = weak.get();
    if (p == nullptr)
        return;

    if (! p->trainingActive.load())
    {
        p->generateTransferFunction();
        return;
    }

    juce::Timer::callAfterDelay (100, [weak] { step (weak); });
}
} // namespace

void start (VelorinProcessor& processor)
{
    juce::MessageManager::callAsync ([weak = juce::WeakReference<VelorinProcessor> (&processor)] {
        if (auto* p = weak.get())
        {
            p->startTraining();
            step (weak);
        }
    });
}
} // namespace TrainOnLoad
