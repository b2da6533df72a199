/*
 * Draws buttons, labels, linear sliders, progress bars and the focus ring as flat rounded shapes
 * in the palette's colours. The constructor files palette colours under JUCE's colour ids, and
 * drawLabel looks its two up again, so a label can override them. Buttons and sliders paint
 * straight from the palette constants, so setting a colour on one of them does not change what is
 * drawn here. Nothing is kept between calls.
 */
#include "LookAndFeel.h"

#include <algorithm>

juce::Font velorinFont (float height, bool bold)
{
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
}

VelorinLookAndFeel::VelorinLookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, bgDark);
    setColour (juce::TextButton::buttonColourId, bgMid);
    setColour (juce::TextButton::textColourOffId, textBright);
    setColour (juce::TextButton::textColourOnId, accent);
    setColour (juce::Slider::thumbColourId, accent);
    setColour (juce::Slider::trackColourId, bgLight);
    setColour (juce::Slider::backgroundColourId, bgDark);
    setColour (juce::Label::textColourId, textBright);
    setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000u));
}

juce::Colour VelorinLookAndFeel::buttonFace (bool toggledOn, bool highlighted, bool down) noexcept
{
    const auto base = toggledOn ? accent : bgMid;

    // Pressed is tested before highlighted because a button held down under the mouse is normally
    // both, and the stronger brightening should win.
    if (down)
        return base.brighter (0.2f);

    if (highlighted)
        return base.brighter (0.1f);

    return base;
}

void VelorinLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The one pixel inset leaves room for the outline, whose stroke is centred on the edge of the
    // face. The clamp keeps the size from going negative on a button under 2 pixels wide or high.
    const juce::Rectangle<float> face (1.0f, 1.0f,
                                       (float) std::max (button.getWidth() - 2, 0),
                                       (float) std::max (button.getHeight() - 2, 0));

    g.setColour (buttonFace (button.getToggleState(), shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown));
    g.fillRoundedRectangle (face, 4.0f);
    g.setColour (bgLight);
    g.drawRoundedRectangle (face, 4.0f, 1.0f);
}

juce::Rectangle<int> VelorinLookAndFeel::FocusRing::getOutlineBounds (juce::Component& focused)
{
    // Three pixels on each side hold the 2 pixel ring and a 1 pixel gap to the control: a 100 x 26
    // control gets a 106 x 32 outline.
    return focused.getScreenBounds().expanded (3);
}

void VelorinLookAndFeel::FocusRing::drawOutline (juce::Graphics& g, int width, int height)
{
    g.setColour (accent);
    // The stroke is centred 1 pixel inside the bounds, so its 2 pixels end exactly at the outer
    // edge and are not cut off.
    g.drawRoundedRectangle (juce::Rectangle<float> (1.0f, 1.0f, (float) width - 2.0f, (float) height - 2.0f), 5.0f, 2.0f);
}

void VelorinLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // A button that cannot be pressed now says so by its dim text.
    g.setColour (! button.isEnabled() ? textDim.darker (0.3f) : (button.getToggleState() ? bgDark : textBright));
    g.setFont (velorinFont (13.0f));
    g.drawText (button.getButtonText(), 0, 0, button.getWidth(), button.getHeight(),
                juce::Justification::centred, false);
}

void VelorinLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    g.setColour (label.findColour (juce::Label::textColourId));
    g.setFont (getLabelFont (label));

    const auto border = label.getBorderSize();
    const juce::Rectangle<int> area (border.getLeft(), border.getTop(),
                                     label.getWidth() - border.getLeftAndRight(),
                                     label.getHeight() - border.getTopAndBottom());
    // As many lines as the label is high (a long message wraps rather than
    // running out of its strip).
    const auto font = getLabelFont (label);
    // An area 50 pixels high with the 12 pixel font allows 4 lines. An area lower than the font
    // still gets one.
    g.drawFittedText (label.getText(), area, label.getJustificationType(),
                      std::max (1, (int) ((float) area.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());
}

juce::Font VelorinLookAndFeel::getLabelFont (juce::Label&)
{
    return velorinFont (12.0f);
}

void VelorinLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPos, float, float,
                                           juce::Slider::SliderStyle, juce::Slider& slider)
{
    const float h = (float) height;
    // The track takes the middle 30 % of the height: for a height of 20 it starts 7 down and is 6
    // high.
    const float top = (float) y + 0.35f * h;
    const float trackHeight = std::max (h - 2.0f * 0.35f * h, 0.0f);

    g.setColour (bgDark);
    g.fillRoundedRectangle ((float) x, top, (float) std::max (width, 0), trackHeight, 3.0f);

    const double minimum = slider.getMinimum();
    const double maximum = slider.getMaximum();
    float fillStart = (float) x, fillEnd = sliderPos;

    // A range that spans zero is filled from zero towards the thumb, on either side. With -12 to
    // 12 over 240 pixels, zero lies 120 from the left. Other ranges fill from the left end.
    if (minimum < 0.0 && maximum > 0.0)
    {
        const auto zeroX = (float) x + (float) width * (float) (-minimum / (maximum - minimum));
        fillStart = std::min (zeroX, sliderPos);
        fillEnd = std::max (zeroX, sliderPos);
    }

    g.setColour (accent);
    g.fillRoundedRectangle (fillStart, top, std::max (fillEnd - fillStart, 0.0f), trackHeight, 3.0f);

    g.setColour (textBright);
    // Drawn last and centred on sliderPos, so the thumb covers the end of the fill.
    g.fillRoundedRectangle (sliderPos - 5.0f, (float) y + 1.0f, 10.0f, (float) std::max (height - 2, 0), 3.0f);
}

void VelorinLookAndFeel::paintProgressBar (juce::Graphics& g, juce::Rectangle<float> bar, float progress, juce::Colour trackColour)
{
    g.setColour (trackColour);
    g.fillRoundedRectangle (bar, 4.0f);

    // Progress is a share from 0 to 1; it is not clamped, so a larger value would fill past the
    // end of the bar.
    if (progress > 0.0f)
    {
        g.setColour (accent);
        g.fillRoundedRectangle (bar.withWidth (bar.getWidth() * progress), 4.0f);
    }

    g.setColour (textBright);
    g.setFont (velorinFont (11.0f));
    // The cast cuts off the fraction: 0.999 reads 99%, and 100% appears once progress reaches 1.
    g.drawText (juce::String ((int) (progress * 100.0f)) + "%", bar, juce::Justification::centred, true);
}

juce::Colour VelorinLookAndFeel::verdictColour (bool refused, bool warning) noexcept
{
    // A refusal outranks a warning when both are set.
    return refused ? juce::Colours::tomato : warning ? transferColor : textDim;
}
