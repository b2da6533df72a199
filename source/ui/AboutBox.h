#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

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

// The help view the "?" button offers: the three steps of the job and the
// window's shortcuts, as a short two-part text.
class HelpComponent : public juce::Component
{
public:
    explicit HelpComponent (bool standalone);

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The steps, and the shortcuts as (keys, what they do); the application's
    // own keys (Space, Ctrl+Q) only in the standalone application. "Ctrl" is
    // "Cmd" on macOS.
    static juce::StringArray steps (bool standalone);
    static std::vector<std::pair<juce::String, juce::String>> shortcuts (bool standalone);

    // The text laid out for a width: headings, steps and the shortcut rows.
    juce::TextLayout layout (float width) const;

    static constexpr int width = 560, height = 470;

    juce::TextButton closeButton { "Close" };

private:
    bool standalone;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpComponent)
};
