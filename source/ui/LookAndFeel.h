#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Plain (or bold) font of the given height. The framework here has no
// font-options type yet; this is the one place that builds fonts, so moving to
// it later touches nothing else.
juce::Font velorinFont (float height, bool bold = false);

// The editor's dark navy and coral appearance. One instance lives in the
// editor and is inherited by every panel; the panels also paint with the
// palette directly.
class VelorinLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The palette, defined once for the whole program: inline variables have a
    // single definition shared by every source file, so there are no per-file
    // copies. Nothing reads them during static initialisation.
    static inline const juce::Colour bgDark { (juce::uint32) 0xff1a1a2e };
    static inline const juce::Colour bgMid { (juce::uint32) 0xff16213e };
    static inline const juce::Colour bgLight { (juce::uint32) 0xff0f3460 };
    static inline const juce::Colour accent { (juce::uint32) 0xffe94560 };
    static inline const juce::Colour textBright { (juce::uint32) 0xffeeeeee };
    static inline const juce::Colour textDim { (juce::uint32) 0xff888899 };
    static inline const juce::Colour pickupColor { (juce::uint32) 0xff4a9fd9 };
    static inline const juce::Colour micColor { (juce::uint32) 0xff4ad99f };
    static inline const juce::Colour transferColor { (juce::uint32) 0xffe9a045 };
    static inline const juce::Colour eqCurveColor { (juce::uint32) 0xffffffff };
    static inline const juce::Colour nodeColor { (juce::uint32) 0xffe94560 };
    static inline const juce::Colour gridColor { (juce::uint32) 0xff333355 };

    VelorinLookAndFeel();
    ~VelorinLookAndFeel() override = default;

    // The ring drawn around the control that has the keyboard focus: 2 pixels
    // of `accent` just outside it.
    struct FocusRing : juce::FocusOutline::OutlineWindowProperties
    {
        juce::Rectangle<int> getOutlineBounds (juce::Component& focused) override;
        void drawOutline (juce::Graphics& g, int width, int height) override;
    };

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;

    // A progress bar: the rounded track in `trackColour`, its filled share in
    // `accent`, and the whole percentage centred on it (training panel, wizard).
    static void paintProgressBar (juce::Graphics& g, juce::Rectangle<float> bar, float progress, juce::Colour trackColour);

    // The colour a training verdict is written in: tomato for a refusal,
    // amber for a warning, dim for a good pair.
    static juce::Colour verdictColour (bool refused, bool warning) noexcept;

    // The face colour of a button in the given state (used by drawButtonBackground).
    static juce::Colour buttonFace (bool toggledOn, bool highlighted, bool down) noexcept;
};
