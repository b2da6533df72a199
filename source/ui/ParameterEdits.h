#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

class VelorinProcessor;

// How the editor writes parameters: every write a host can see is wrapped in a
// change gesture, continuous values go through the parameter's normalised
// range, and the switches ("active", "muted", "bypass") through the state's
// value object. Switches are read with VelorinProcessor::isSwitchOn. All functions run on the message thread and do nothing when the
// parameter does not exist.
namespace ParameterEdits
{
void beginGesture (juce::RangedAudioParameter* parameter);
void endGesture (juce::RangedAudioParameter* parameter);

// Sets a continuous parameter to `value` in its own units, notifying the host,
// without opening a gesture (for writes inside a gesture that is already open,
// as during a drag).
void setValue (juce::RangedAudioParameter* parameter, float value);

// setValue inside its own begin/end gesture.
void setValueInGesture (juce::RangedAudioParameter* parameter, float value);

// Sets band `band`'s switch `suffix` ("active" or "muted") through its value
// object, inside its own gesture.
void setBandSwitchInGesture (VelorinProcessor& processor, int band, const char* suffix, bool on);

// Sets the switch through its value object without a gesture of its own.
void setBandSwitch (VelorinProcessor& processor, int band, const char* suffix, bool on);
} // namespace ParameterEdits

// How band values read as text, in the band panel and on the curve's nodes
// alike, and how typed text reads as a value.
namespace ValueText
{
enum class Unit
{
    hertz,    // plain numbers, "Hz", "k" or "kHz" (times 1000)
    decibel,  // plain numbers or "dB"
    plain     // plain numbers only
};

// "627 Hz" below 1 kHz (rounded to the hertz), "2.55 kHz" below 10 kHz,
// "12.5 kHz" above.
juce::String frequency (double hz);

// "+3.0 dB", "-12.5 dB", "0.0 dB": one decimal, with its sign.
juce::String gain (double db);

// The value typed as `text` in `unit`: a number (a decimal comma is read as a
// point) with an optional unit of that kind, case and spaces ignored. Nothing
// for anything else ("", "abc", "3 dB" as a frequency, "nan", "1e999").
std::optional<double> parse (const juce::String& text, Unit unit);
} // namespace ValueText
