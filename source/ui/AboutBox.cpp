/*
 * Draws the contents of two dialogs, one with the program's icon, name and version and one with
 * help text; a button in either closes the dialog around it. The icon comes from a chain of
 * candidate files, in which a null image from decode means that the next place is tried. The help
 * text is put together from the steps and shortcuts lists, which differ between the standalone
 * application and the plug-in, and is laid out afresh at each paint for the current width.
 */
#include "AboutBox.h"
#include "LookAndFeel.h"
#include "PluginProcessor.h"

namespace
{
juce::Image decode (const juce::File& file)
{
    // A missing file, one that cannot be opened and one that no format recognises all give a null
    // image, so findIcon needs a single test before it goes on.
    if (! file.existsAsFile())
        return {};

    // The first of the framework's image formats that recognises the stream.
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return {};

    // Holds a reference to `in` and does not own it, so both streams have to live until the image
    // is decoded.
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
        // Outside a DialogWindow there is nothing to close, and the click does nothing.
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

    // An empty path has no bundle and no neighbouring files to search, which leaves the source
    // tree's icon.
    if (applicationFile != juce::File())
    {
        auto candidate = applicationFile.getChildFile ("Contents/Resources/Icon.icns");

        if (! candidate.existsAsFile())
            candidate = applicationFile.getChildFile ("Contents/Resources/icon.png");

        // Where the application file is a plain executable it has no children, so the candidate
        // does not exist and the image stays null for the steps below.
        image = decode (candidate);

       #if ! JUCE_MAC
        // No bundles here: the application file is the executable, and an
        // installed copy of the icon sits next to it (a build tree) or in the
        // icon theme of the prefix it is installed under (the package).
        if (! image.isValid())
            image = decode (applicationFile.getSiblingFile ("icon.png"));

        // For /usr/bin/velorin the parent is /usr/bin, and its sibling path is
        // /usr/share/icons/hicolor/256x256/apps/velorin.png.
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

    // The icon's box covers y 25 to 153, and nameTop starts the name at 169, 16 pixels below it.
    // Move or resize the one and the other has to follow.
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
    // The two literals are joined by the preprocessor's output, so the macro has to expand to a
    // string literal.
    text ("Version " JucePlugin_VersionString, juce::Colour (0xff666666), 12.0f, false, y0 + 56, 18);
}

//==============================================================================
namespace
{
#if JUCE_MAC
const char* const commandKey = "Cmd";
#else
const char* const commandKey = "Ctrl";
#endif
} // namespace

HelpComponent::HelpComponent (bool isStandalone) : standalone (isStandalone)
{
    addAndMakeVisible (closeButton);
    closeButton.onClick = [this] {
        if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
            dialog->exitModalState (0);
    };
}

// layout numbers the steps by their position, so their order is the order of the work and the
// texts carry no numbers of their own.
juce::StringArray HelpComponent::steps (bool isStandalone)
{
    if (isStandalone)
        return { "Train: choose the pickup (DI) and the microphone recording of one performance, then press Train.",
                 "Listen and shape: play the pickup through the match (Tone match) or the microphone, choose the attack "
                 "character, and shape the sound with EQ bands on the spectrum.",
                 "Export the match with its EQ as an impulse-response WAV file for other convolution tools." };

    return { "Train: route the microphone track to the side-chain, play both tracks and press Train; Stop, then Generate.",
             "Listen and shape: choose the attack character and shape the sound with EQ bands on the spectrum.",
             "Export the match with its EQ as an impulse-response WAV file for other convolution tools." };
}

std::vector<std::pair<juce::String, juce::String>> HelpComponent::shortcuts (bool isStandalone)
{
    const juce::String cmd (commandKey);
    // Keys and description are kept apart because layout draws them in different weights and
    // colours.
    std::vector<std::pair<juce::String, juce::String>> rows {
        { "Double-click", "add an EQ band on the spectrum" },
        { "Drag a node", "move the band's frequency and gain" },
        { "Mouse wheel on a node", "change the band's Q (width)" },
        { "Right-click a node", "mute, reset Q or delete the band" },
        { "Delete, Backspace", "delete the selected band" },
        { cmd + "+Z", "undo an EQ edit" },
        { cmd + "+Shift+Z, " + cmd + "+Y", "redo" },
        { "Tab, Shift+Tab", "move the keyboard focus; Return presses the focused button" },
    };

    if (isStandalone)
    {
        rows.push_back ({ "Space", "play or pause the recordings" });
        rows.push_back ({ cmd + "+Q", "quit" });
    }

    return rows;
}

juce::TextLayout HelpComponent::layout (float w) const
{
    juce::AttributedString text;
    text.setWordWrap (juce::AttributedString::byWord);
    const auto dark = juce::Colour (0xff222222), dim = juce::Colour (0xff555555);

    text.append ("Three steps\n", velorinFont (15.0f, true), dark);

    int n = 1;
    for (const auto& step : steps (standalone))
        text.append (juce::String (n++) + ".  " + step + "\n", velorinFont (13.0f), dark);

    text.append ("\nShortcuts\n", velorinFont (15.0f, true), dark);

    for (const auto& [keys, what] : shortcuts (standalone))
    {
        text.append (keys, velorinFont (13.0f, true), dark);
        // The separator is not ASCII, and juce::String expects plain char pointers to be ASCII, so
        // the bytes are marked as UTF-8.
        text.append (juce::String (juce::CharPointer_UTF8 ("  \xe2\x80\x94  ")) + what + "\n", velorinFont (13.0f), dim);
    }

    juce::TextLayout layout;
    layout.createLayout (text, w);
    return layout;
}

void HelpComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xfff0f0f0));
    // At the default 560 by 470 the text area is 520 by 400 and ends at y 418, 8 pixels above the
    // button's top edge at 426.
    layout ((float) getWidth() - 40.0f).draw (g, juce::Rectangle<float> (20.0f, 18.0f, (float) getWidth() - 40.0f, (float) getHeight() - 70.0f));
}

void HelpComponent::resized()
{
    closeButton.setBounds ((getWidth() - 90) / 2, getHeight() - 44, 90, 28);
}
