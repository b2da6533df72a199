#include "Toolbar.h"
#include "LookAndFeel.h"
#include "PluginProcessor.h"

#include <algorithm>

VelorinToolbar::VelorinToolbar (VelorinProcessor& p) : processorRef (p)
{
    titleLabel.setText ("Velorin", juce::dontSendNotification);
    titleLabel.setColour (juce::Label::textColourId, VelorinLookAndFeel::accent);
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (titleLabel);
}

VelorinToolbar::~VelorinToolbar() = default;

void VelorinToolbar::updateState() {}

void VelorinToolbar::showAboutDialog (VelorinProcessor&)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Velorin",
                                            "Pickup-to-microphone tone matcher\nVersion " JucePlugin_VersionString);
}

void VelorinToolbar::paint (juce::Graphics& g)
{
    using LF = VelorinLookAndFeel;
    g.fillAll (LF::bgMid);
    g.setColour (LF::gridColor);
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
}

void VelorinToolbar::resized()
{
    titleLabel.setBounds (8, 0, std::min (getWidth() - 8, 120), getHeight());
    updateState();
}
