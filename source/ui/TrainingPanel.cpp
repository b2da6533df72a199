#include "TrainingPanel.h"
#include "LookAndFeel.h"
#include "PluginProcessor.h"

TrainingPanel::TrainingPanel (VelorinProcessor& p) : processorRef (p) {}

TrainingPanel::~TrainingPanel() = default;

void TrainingPanel::updateState()
{
    progress = processorRef.getTrainingProgress();
}

void TrainingPanel::paint (juce::Graphics& g)
{
    using LF = VelorinLookAndFeel;
    g.fillAll (LF::bgMid);
    g.setColour (LF::gridColor);
    g.fillRect (0, 0, getWidth(), 1);
}

void TrainingPanel::resized() {}
