#pragma once

// A complete learned match made without a fit, for the tests of its saved form
// and of its restore: spectra of a body-like curve, and its impulse response
// with three different amounts of a decaying noise tail as the three
// characters.

#include "LearnedMatch.h"
#include "SignalUtils.h"
#include "TestSignals.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace testutil
{
inline LearnedMatch makeMatch (double rate = 48000.0, int length = LearnedMatch::liveIRLength)
{
    namespace ts = TestSignals;
    LearnedMatch m;
    ts::SpectraRecipe recipe;
    recipe.sampleRate = rate;
    recipe.transfer = [rate] (double f) { return ts::cascadeResponse (ts::bodyLikeCurve (rate), f, rate); };
    m.spectra = ts::makeSpectra (recipe);
    m.fittedIRs.irLength = length;

    const auto body = ts::cascadeImpulse (ts::bodyLikeCurve (rate), length);
    const auto taps = noise ((size_t) length, 7, 0.01f);

    for (int level = 0; level < 3; ++level)
    {
        auto& ir = m.fittedIRs.irs[(size_t) level];
        ir.resize ((size_t) length);

        for (int n = 0; n < length; ++n)
            ir[(size_t) n] = (float) body[(size_t) n] + (float) level * taps[(size_t) n] * std::exp (-(float) n / 300.0f);
    }

    m.transferFunction = LearnedMatch::deriveTransferFunction (m.spectra);
    return m;
}

// The saved form's layout, for tests that damage it on purpose.
inline std::uint32_t fnv1a (const std::uint8_t* data, size_t size)
{
    std::uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

inline void putU32 (std::vector<std::uint8_t>& b, size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + (size_t) i] = (std::uint8_t) (v >> (8 * i));
}

// After an edit of the payload, the checksum is made right again, so that
// only the edit itself can make the reader refuse the block.
inline void resign (std::vector<std::uint8_t>& b)
{
    const auto payload = (size_t) b[8] | ((size_t) b[9] << 8) | ((size_t) b[10] << 16) | ((size_t) b[11] << 24);
    if (12 + payload + 4 <= b.size())
        putU32 (b, 12 + payload, fnv1a (b.data() + 12, payload));
}

// Offsets in the payload of a 4096-sample match with fine spectra.
constexpr size_t payloadStart = 12;
constexpr size_t firstCount = payloadStart + 8 + 4;                     // the pickup power's count
constexpr size_t coarseArray = 4 + 4 * (size_t) LearnedMatch::numBins;
constexpr size_t fineArray = 4 + 4 * (size_t) LearnedMatch::numFineBins;
constexpr size_t firstResponseCount = firstCount + 4 * coarseArray + 2 * fineArray;
} // namespace testutil
