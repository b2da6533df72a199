#pragma once

// How much of the match is heard, and how loud the pickup is played when it is
// compared with the match. Plain C++ over std::vector, no framework; safe on
// any thread as long as each call has its own inputs (never the audio thread:
// these allocate).

#include <functional>
#include <vector>

namespace MatchAmount
{
// The "Match amount" parameter's range and default, in per cent.
constexpr float minPercent = 0.0f, maxPercent = 150.0f, defaultPercent = 100.0f;

// Whether `percent` means the match exactly as fitted.
inline bool isWhole (float percent) noexcept { return percent == defaultPercent; }

// `ir` at `amount` (1 = as fitted): its third-octave level in dB times amount
// at every frequency (flat at 0, the match exaggerated above 1), while its
// phase and its detail within a third octave are kept, so that the attack
// shaping that makes the three characters differ is the same at every amount.
// Built as the response followed by a minimum-phase filter of its own
// third-octave log level times (amount - 1): that filter is smooth, and adds
// the least possible delay and smear, so the response's onset and decay stay
// where the fit put them. Same length as `ir`. An amount of exactly 1 returns
// `ir` unchanged, sample for sample. `sampleRate` is the response's.
std::vector<float> scaleResponse (const std::vector<float>& ir, double amount, double sampleRate);
} // namespace MatchAmount

namespace Loudness
{
// Power gain of the ITU-R BS.1770 K-weighting (its high shelf and its
// high-pass) at frequencyHz, designed for sampleRate.
double kWeightingPower (double frequencyHz, double sampleRate);

// The gain (linear) that brings a signal of averaged power spectrum `power`
// (bins k of a (2 * (size - 1))-point transform at sampleRate, k * rate / points
// Hz) to the loudness it has after a filter whose power gain at f Hz is
// filterPower (f): the ratio of the two K-weighted powers, square-rooted.
// 1 when the spectrum carries no power.
double equalLoudnessGain (const std::vector<float>& power, double sampleRate,
                          const std::function<double (double)>& filterPower);
} // namespace Loudness
