#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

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
