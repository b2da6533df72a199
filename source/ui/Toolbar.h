#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VelorinProcessor;

// The strip across the top of the editor: the product title on the left; the
// controls acting on the finished match follow.
class VelorinToolbar : public juce::Component
{
public:
    explicit VelorinToolbar (VelorinProcessor& p);
    ~VelorinToolbar() override;

    // Refreshes what the toolbar shows from the processor.
    void updateState();

    // Opens the About box (also reached from the application menu).
    static void showAboutDialog (VelorinProcessor& p);

    void paint (juce::Graphics& g) override;
    void resized() override;

    VelorinProcessor& processorRef;
    juce::Label titleLabel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelorinToolbar)
};
