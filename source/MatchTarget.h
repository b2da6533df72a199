#pragma once

#include "IRFitter.h"

#include <vector>

// The microphone power a match aims at.
//
// A microphone's averaged power holds its noise (preamp hiss, room) as well as
// the instrument. The noise is largest relative to the instrument exactly
// where the instrument is weak, so a match that copies the plain power turns
// the pickup's own hiss up there. This module estimates the microphone's noise
// floor from statistics the analyzer gathers on every accumulated frame and
// gives the microphone power with that noise taken out:
//
// - the floor: per frame, the microphone's power averaged over a band of about
//   1/3 octave around each bin (floorBand), smoothed over floorSmoothingFrames
//   frames; its minimum over the run, less what the pickup in that frame
//   explains of it (an instrument that never falls silent keeps the minimum
//   above the noise), divided by the expected minimum of that many
//   chi-square values, estimates the mean noise power; each bin then takes
//   the median of those estimates over its floor band (hiss and room are
//   smooth, the estimate inside a played range scatters from bin to bin);
// - per bin, a power estimate max(Syy - N, |Sxy|^2 / Sxx) (the plain power
//   wherever the microphone is well above its floor: a real pickup and
//   microphone are not linearly related, so the coherent power alone would
//   read low) and a coherent estimate (|Sxy|^2 with its estimation bias
//   removed, over Sxx), which ignores uncorrelated noise; both are smoothed
//   per semitone and blended by how far the band stands above its floor;
// - bands where the instrument cannot be detected under the noise at all are
//   held a fixed depth below the typical level of the detected ones (below
//   the instrument's range, at the level of its lowest band: the range
//   reaches down from the top without crossing an octave of undetected
//   bands);
// - per bin, coarse and fine, the target is the power estimate where the
//   bin stands clear of its floor and the semitone ratio times the pickup's
//   power where it does not: between a tonal instrument's partials the
//   microphone holds little but noise. In between, the power estimate is
//   bounded by the semitone's gain, the bound opening as the bin clears its
//   floor, so that a small error in the floor cannot swing one bin's target.
//
// Plain functions over std::vector, no framework: the analyzer, the processor
// (live and file training) and the command-line tool all use this one home.
namespace MatchTarget
{
// Frames the per-frame floor power is smoothed over before its minimum.
constexpr int floorSmoothingFrames = 4;

// Inclusive bin range of a semitone either side of `bin` (at least two bins),
// clipped to 0..numBins-1: the smoothing window of the transfer function and
// of the target.
struct BinRange
{
    int lo = 0, hi = 0;
    int size() const noexcept { return hi - lo + 1; }
};

BinRange semitoneWindow (int bin, int numBins) noexcept;

// Each bin's power summed over its semitone window (in double precision):
// the smoothing of the transfer function and of what is drawn beside it.
std::vector<double> semitoneSums (const std::vector<float>& power);

// `power` averaged over each bin's semitone window: the smoothing of the
// transfer function, so that the gap between two smoothed spectra is the
// transfer curve (the editor and the tool's picture draw spectra so).
std::vector<float> semitoneSmoothed (const std::vector<float>& power);

// Inclusive bin range the noise floor of `bin` is averaged over: 1/6 octave
// either side, at least eight bins, clipped to 0..numBins-1.
BinRange floorBand (int bin, int numBins) noexcept;

// What the analyzer gathers per accumulated frame for the floor: the
// microphone's floor-band power smoothed over floorSmoothingFrames frames,
// its minimum over the run, the pickup's floor-band power (smoothed alike) in
// the frame of that minimum, and how many smoothed values entered the
// minimum. Sized to the coarse bins once and written in place.
struct FloorStatistics
{
    std::vector<double> micMinimum;
    std::vector<double> pickupAtMinimum;
    int values = 0;
};

struct Result
{
    std::vector<float> micPower;       // corrected microphone power per coarse bin
    std::vector<float> fineMicPower;   // the same correction on the fine bins (empty when the input has none)
    std::vector<float> noiseFloor;     // estimated microphone noise power per coarse bin; empty when unknown
};

// `averaged` holds the averaged spectra of `frames` accumulated frames (as
// the fitter takes them), `floor` the analyzer's floor statistics of the same
// frames. Returns
// the corrected microphone powers, never above the plain ones. When the
// statistics are missing or do not fit the spectra, returns the plain powers
// and an empty noiseFloor.
Result noiseAwareMicPower (const IRFitter::Spectra& averaged, int frames, const FloorStatistics& floor);
} // namespace MatchTarget
