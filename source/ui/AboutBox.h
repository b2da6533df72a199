#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VelorinProcessor;

// The About box's content: the icon, the product name, subtitle and version.
class AboutComponent : public juce::Component
{
public:
    explicit AboutComponent (VelorinProcessor& p);

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::TextButton closeButton { "Close" };

    // Top of the product name: below the icon when there is one.
    int nameTop() const noexcept { return icon.isValid() ? 169 : 25; }

    // The icon, first match wins: the application bundle's Icon.icns, else
    // its icon.png; on systems without bundles the icon.png installed next to
    // the executable, else the package's icon in the icon theme of the prefix
    // (EXE/../share/icons/hicolor/256x256/apps/velorin.png); then the source
    // tree's assets/icon.png. A file that no
    // image format reads counts as missing.
    static juce::Image findIcon (const juce::File& applicationFile, const juce::File& sourceTreeIcon);

    // findIcon for this program.
    static juce::Image loadIcon();

    juce::Image icon;

private:
    // The product's name as the processor gives it to hosts.
    const juce::String productName;


    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutComponent)
};
