/*
 * Writes parameter changes on behalf of the editor, and turns band values into text and back. The
 * gesture variants are built from the plain setters, so a drag can open one gesture, set many
 * values and close it. The text functions are pure and hold no state.
 */
#include "ParameterEdits.h"
#include "PluginProcessor.h"

#include <charconv>
#include <cmath>

namespace ParameterEdits
{
void beginGesture (juce::RangedAudioParameter* parameter)
{
    if (parameter != nullptr)
        parameter->beginChangeGesture();
}

void endGesture (juce::RangedAudioParameter* parameter)
{
    if (parameter != nullptr)
        parameter->endChangeGesture();
}

void setValue (juce::RangedAudioParameter* parameter, float value)
{
    // The host is given a normalised value, so the parameter's own range converts from real units
    // first.
    if (parameter != nullptr)
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void setValueInGesture (juce::RangedAudioParameter* parameter, float value)
{
    beginGesture (parameter);
    setValue (parameter, value);
    endGesture (parameter);
}

void setBandSwitch (VelorinProcessor& processor, int band, const char* suffix, bool on)
{
    if (processor.getBandParameter (band, suffix) == nullptr)
        return;

    processor.parameters.getParameterAsValue (VelorinProcessor::bandParamID (band, suffix)).setValue (on);
}

void setBandSwitchInGesture (VelorinProcessor& processor, int band, const char* suffix, bool on)
{
    auto* parameter = processor.getBandParameter (band, suffix);

    if (parameter == nullptr)
        return;

    // setBandSwitch opens no gesture, so the pair around it is what groups the write for the host.
    parameter->beginChangeGesture();
    setBandSwitch (processor, band, suffix, on);
    parameter->endChangeGesture();
}
} // namespace ParameterEdits

namespace ValueText
{
juce::String frequency (double hz)
{
    // Rounded first, so that 999.6 Hz reads "1.00 kHz", not "1000 Hz".
    if (juce::roundToInt (hz) < 1000)
        return juce::String (juce::roundToInt (hz)) + " Hz";

    const double khz = hz / 1000.0;
    // The limit is 9.995 rather than 10 so that 9996 Hz reads "10.0 kHz", not "10.00 kHz".
    return juce::String (khz, khz < 9.995 ? 2 : 1) + " kHz";
}

juce::String gain (double db)
{
    // Rounding comes before the sign is chosen: 0.04 gets no plus, and -0.04 becomes a plain 0.0
    // instead of "-0.0".
    const double rounded = std::round (db * 10.0) / 10.0;
    return (rounded > 0.0 ? "+" : "") + juce::String (rounded == 0.0 ? 0.0 : rounded, 1) + " dB";
}

std::optional<double> parse (const juce::String& text, Unit unit)
{
    const auto compact = text.toLowerCase().removeCharacters (" \t").replaceCharacter (',', '.').toStdString();
    const char* const begin = compact.c_str();
    const char* const end = begin + compact.size();
    // std::from_chars does not accept a leading plus, so it is stepped over.
    const char* const numberStart = (begin != end && *begin == '+') ? begin + 1 : begin;

    double value = 0.0;
    // Fixed format leaves an exponent unread: "1e3" stops at the "e", and the suffix "e3" is then
    // refused.
    const auto [stop, error] = std::from_chars (numberStart, end, value, std::chars_format::fixed);

    // Empty text and text without a number fail with an error; "inf" and "nan" parse, and are
    // caught by isfinite.
    if (error != std::errc() || ! std::isfinite (value))
        return std::nullopt;

    const std::string suffix (stop, end);
    // Zero marks a suffix the unit does not know. "2,5 kHz" as hertz scales 2.5 by 1000 to 2500,
    // while "3 dB" stays at zero and is refused.
    double scale = 0.0;

    switch (unit)
    {
        case Unit::hertz:   scale = suffix.empty() || suffix == "hz" ? 1.0 : (suffix == "k" || suffix == "khz" ? 1000.0 : 0.0); break;
        case Unit::decibel: scale = suffix.empty() || suffix == "db" ? 1.0 : 0.0; break;
        case Unit::plain:   scale = suffix.empty() ? 1.0 : 0.0; break;
    }

    if (scale == 0.0)
        return std::nullopt;

    return value * scale;
}
} // namespace ValueText
