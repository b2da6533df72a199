#include "AboutBox.h"
#include "LookAndFeel.h"
#include "PluginProcessor.h"

namespace
{
juce::Image decode (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    // The first of the framework's image formats that recognises the stream.
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return {};

    juce::BufferedInputStream buffered (in, 8192);
    return juce::ImageFileFormat::loadFrom (buffered);
}
} // namespace

AboutComponent::AboutComponent (VelorinProcessor& p)
    : productName (p.getName())
{
    // A way to close the box that does not depend on a title bar (a bare X
    // server has none) or on knowing Escape.
    addAndMakeVisible (closeButton);
    closeButton.onClick = [this] {
        if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
            dialog->exitModalState (0);
    };
}

void AboutComponent::resized()
{
    closeButton.setBounds ((getWidth() - 90) / 2, getHeight() - 48, 90, 28);
}

juce::Image AboutComponent::findIcon (const juce::File& applicationFile, const juce::File& sourceTreeIcon)
{
    juce::Image image;

    if (applicationFile != juce::File())
    {
        auto candidate = applicationFile.getChildFile ("Contents/Resources/Icon.icns");

        if (! candidate.existsAsFile())
            candidate = applicationFile.getChildFile ("Contents/Resources/icon.png");

        image = decode (candidate);

       #if ! JUCE_MAC
        // No bundles here: the application file is the executable, and an
        // installed copy of the icon sits next to it (a build tree) or in the
        // icon theme of the prefix it is installed under (the package).
        if (! image.isValid())
            image = decode (applicationFile.getSiblingFile ("icon.png"));

        if (! image.isValid())
            image = decode (applicationFile.getParentDirectory().getSiblingFile ("share/icons/hicolor/256x256/apps/velorin.png"));
       #endif
    }

    if (! image.isValid())
        image = decode (sourceTreeIcon);

    return image;
}

juce::Image AboutComponent::loadIcon()
{
    // VELORIN_SOURCE_DIR is the source tree's absolute path, fixed when this
    // file was compiled: the fallback for a program run from its build tree.
    return findIcon (juce::File::getSpecialLocation (juce::File::currentApplicationFile),
                     juce::File (VELORIN_SOURCE_DIR).getChildFile ("assets/icon.png"));
}

void AboutComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xfff0f0f0));

    if (icon.isValid())
        g.drawImageWithin (icon, (getWidth() - 128) / 2, 25, 128, 128, juce::RectanglePlacement::centred);

    const int y0 = nameTop();

    const auto text = [&] (const juce::String& s, juce::Colour colour, float size, bool bold, int y, int height) {
        g.setColour (colour);
        g.setFont (velorinFont (size, bold));
        g.drawText (s, 0, y, getWidth(), height, juce::Justification::centred, true);
    };

    text (productName, juce::Colours::black, 20.0f, true, y0, 26);
    text ("Acoustic Tone Matching", juce::Colour (0xff444444), 13.0f, false, y0 + 30, 20);
    text ("Version " JucePlugin_VersionString, juce::Colour (0xff666666), 12.0f, false, y0 + 56, 18);
}
