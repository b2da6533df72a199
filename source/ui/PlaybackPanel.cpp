#include "PlaybackPanel.h"
#include "LookAndFeel.h"
#include "PluginProcessor.h"

PlaybackPanel::PlaybackPanel (VelorinProcessor& p) : processorRef (p) {}

PlaybackPanel::~PlaybackPanel() = default;

void PlaybackPanel::paint (juce::Graphics& g)
{
    using LF = VelorinLookAndFeel;
    g.fillAll (LF::bgMid);
    g.setColour (LF::gridColor);
    g.fillRect (0, 0, getWidth(), 1);
}

void PlaybackPanel::resized() {}
