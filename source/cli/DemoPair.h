#pragma once

// The synthetic recording pair of `velorin demo`: a pickup (DI) track and the
// microphone's view of the same performance, always the same samples.

#include <juce_core/juce_core.h>

#include <vector>

namespace DemoPair
{
constexpr double sampleRate = 48000.0;
constexpr int lengthSamples = 30 * 48000;   // 30 s
constexpr int micDelaySamples = 61;         // about 44 cm of air at 48 kHz

// Plucked strings (Karplus-Strong): a new note every 0.3 s on one of six
// strings, fundamentals from 82 to 660 Hz, each ringing until it is plucked
// again, over a faint noise floor so that every band has some energy.
std::vector<float> pluckedStrings (int numSamples, double rate, juce::int64 seed = 42);

struct Pair
{
    std::vector<float> pickup, mic;
};

// The pickup is pluckedStrings; the microphone hears it through a body-like
// curve (air and top resonances, a boxy dip, presence, less piezo sheen),
// a few early room reflections and a faint noise floor of its own,
// micDelaySamples late. Both peak at -6 dBFS.
Pair makePair (int numSamples = lengthSamples);

// Writes makePair() as DIR/pickup.wav and DIR/mic.wav (24-bit mono WAV at
// sampleRate), creating DIR when needed. Both files appear only when both
// were written. Returns an error message, empty on success.
juce::String writePair (const juce::File& dir);
} // namespace DemoPair
