#include "PluginEditor.h"
#include "PluginProcessor.h"

VelorinEditor::VelorinEditor (VelorinProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (900, 600);
}

void VelorinEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1a1d23));
    g.setColour (juce::Colours::white);
    g.setFont (28.0f);
    g.drawText ("Velorin", getLocalBounds(), juce::Justification::centred);
}
