#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VelorinProcessor;

// The guided steps before a match exists. The editor lays itself out by
// `step`, which updateState derives from the processor on every editor tick.
// This is the page logic only; the pages' instructions and buttons follow.
class WizardPanel : public juce::Component
{
public:
    explicit WizardPanel (VelorinProcessor& p);
    ~WizardPanel() override;

    // Recomputes `step` from the processor's training and match state.
    void updateState();

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The page for the processor's current state (1 to 5).
    static int pageFor (const VelorinProcessor& p);

    VelorinProcessor& processorRef;
    int step = 0;
    float progress = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WizardPanel)
};
