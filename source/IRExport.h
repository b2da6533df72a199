#pragma once

#include "EqBiquad.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <vector>

class VelorinProcessor;
enum class QuackLevel : int;

// Writing the current match as an impulse-response file for other convolution
// tools: the fitted response of the chosen attack character, resampled to the
// chosen rate and length, followed by the active EQ bands.
namespace IRExport
{
// The first `length` samples of `ir` (zero-padded when shorter), filtered by
// every band that is not muted and not flat, in order, with the same peaking
// biquad the audio path runs, designed at `rate` and starting from rest.
std::vector<float> applyEq (const std::vector<float>& ir, int length, double rate, const std::vector<BandParameters>& bands);

// Writes `samples` as a mono 32-bit float WAV at `rate`, replacing an existing
// file whole: the file is written under a temporary name beside it and moved
// into place when complete. Returns false (and shows nothing, and leaves an
// existing file as it was) when the file cannot be written.
bool writeWav (const juce::File& file, const std::vector<float>& samples, double rate);

// The writer writeWav uses, for samples written in pieces (the header is
// finalised when it is deleted); null when the file cannot be opened.
std::unique_ptr<juce::AudioFormatWriter> openWavWriter (const juce::File& file, double rate);

// What exportToFile did.
enum class Outcome
{
    written,          // the file was written
    writeFailed,      // the file could not be opened, or the writer failed
    nothingToExport,  // neither a match nor an active band; nothing written
    invalidSettings,  // a length below 1 or a rate that is not positive
    fitting           // a background fit of another length runs first
};

// The export of the toolbar for a destination already chosen: does nothing
// when there is neither a match nor an active band; otherwise writes `length`
// samples at `rate` with the EQ applied: the match of attack character
// `level` (now, or after a background fit of another length), or a unit
// impulse when no match is active. `onWritten` learns whether the write
// succeeded, whenever it happens; it is not called when nothing is written
// (nothing to export, invalid settings, a cancelled fit). Message thread.
Outcome exportToFile (VelorinProcessor& processor, const juce::File& destination, int length, double rate, QuackLevel level,
                      std::function<void (bool written)> onWritten = {});

// As above, for the attack character selected now.
Outcome exportToFile (VelorinProcessor& processor, const juce::File& destination, int length, double rate);
} // namespace IRExport
