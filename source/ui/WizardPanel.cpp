#include "WizardPanel.h"
#include "LookAndFeel.h"
#include "PluginProcessor.h"

WizardPanel::WizardPanel (VelorinProcessor& p) : processorRef (p) {}

WizardPanel::~WizardPanel() = default;

int WizardPanel::pageFor (const VelorinProcessor& p)
{
    if (p.toneMatchActive.load())
        return 5;

    if (p.trainingActive.load())
        return 3;

    if (p.trainingFrames.load() >= 1)
        return 4;

    return p.wrapperType == juce::AudioProcessor::wrapperType_Standalone ? 1 : 2;
}

void WizardPanel::updateState()
{
    const int page = pageFor (processorRef);

    if (page != step)
    {
        step = page;
        resized();
    }

    progress = juce::jlimit (0.0f, 1.0f, (float) processorRef.trainingFrames.load() / (float) VelorinProcessor::trainingFrameLimit);
    repaint();
}

void WizardPanel::paint (juce::Graphics& g)
{
    using LF = VelorinLookAndFeel;
    static const char* const titles[] = { "Setup Required", "Load Recordings", "Ready to Train",
                                          "Training...", "Training Complete", "" };

    g.fillAll (LF::bgDark);
    g.setColour (LF::textBright);
    g.setFont (velorinFont (16.0f));
    g.drawText (titles[juce::jlimit (0, 5, step)], getLocalBounds().reduced (12, 8).removeFromTop (24),
                juce::Justification::centredLeft, true);
}

void WizardPanel::resized() {}
