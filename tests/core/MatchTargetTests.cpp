// The microphone power a match aims at, on spectra made to order: its windows,
// what it leaves alone, and that it only ever takes noise away.
#include "MatchTarget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int bins = 4097, frames = 200;

// Averaged spectra of a microphone that is the pickup times `gain` in power
// (fully coherent) plus `noise` of uncorrelated power per bin.
IRFitter::Spectra spectra (double gain, double noise)
{
    IRFitter::Spectra s;
    s.sampleRate = 48000.0;
    s.pickupPower.assign (bins, 1.0f);
    s.micPower.assign (bins, (float) (gain + noise));
    s.crossRe.assign (bins, (float) std::sqrt (gain));
    s.crossIm.assign (bins, 0.0f);
    return s;
}

// Floor statistics of a microphone whose quietest stretch held `minimum` per
// bin, with the pickup silent then.
MatchTarget::FloorStatistics floorOf (double minimum)
{
    MatchTarget::FloorStatistics f;
    f.micMinimum.assign (bins, minimum);
    f.pickupAtMinimum.assign (bins, 0.0);
    f.values = frames - MatchTarget::floorSmoothingFrames + 1;
    return f;
}
} // namespace

TEST (MatchTarget, SemitoneWindowsAndFloorBands)
{
    struct Case { int bin; MatchTarget::BinRange semitone, floor; };
    const Case cases[] = {
        { 0, { 0, 1 }, { 0, 7 } },                 // at least two bins; eight for the floor, from the edge
        { 2, { 1, 3 }, { 0, 7 } },
        { 100, { 94, 106 }, { 89, 113 } },
        { 1000, { 943, 1060 }, { 890, 1123 } },
        { 4096, { 3866, 4096 }, { 3147, 4096 } },  // clipped at the top, the floor band moved down whole
    };

    for (const auto& c : cases)
    {
        const auto s = MatchTarget::semitoneWindow (c.bin, bins);
        const auto f = MatchTarget::floorBand (c.bin, bins);
        EXPECT_EQ (s.lo, c.semitone.lo) << c.bin;
        EXPECT_EQ (s.hi, c.semitone.hi) << c.bin;
        EXPECT_EQ (f.lo, c.floor.lo) << c.bin;
        EXPECT_EQ (f.hi, c.floor.hi) << c.bin;
    }

    // Sums over those windows.
    std::vector<float> power (bins, 0.0f);
    power[100] = 2.0f;
    const auto sums = MatchTarget::semitoneSums (power);
    EXPECT_DOUBLE_EQ (sums[95], 2.0);
    EXPECT_DOUBLE_EQ (sums[106], 2.0);
    EXPECT_DOUBLE_EQ (sums[93], 0.0);
}

TEST (MatchTarget, WithoutUsableStatisticsThePlainPowerIsTheTarget)
{
    const auto s = spectra (0.25, 0.01);
    auto shortFloor = floorOf (0.01);
    shortFloor.micMinimum.resize (10);

    for (const auto& floor : { MatchTarget::FloorStatistics {}, shortFloor })
    {
        const auto r = MatchTarget::noiseAwareMicPower (s, frames, floor);
        EXPECT_EQ (r.micPower, s.micPower);
        EXPECT_TRUE (r.noiseFloor.empty());
    }

    EXPECT_EQ (MatchTarget::noiseAwareMicPower (s, 0, floorOf (0.01)).micPower, s.micPower) << "no frames";
}

TEST (MatchTarget, TakesOnlyNoiseAway)
{
    // A microphone without noise keeps its power.
    {
        const auto s = spectra (0.25, 0.0);
        const auto r = MatchTarget::noiseAwareMicPower (s, frames, floorOf (0.0));
        ASSERT_EQ (r.micPower.size(), (size_t) bins);
        for (int k = 1; k < bins; k += 97)
            EXPECT_NEAR (r.micPower[(size_t) k], 0.25f, 1e-6f) << k;
    }

    // Hiss at a tenth of the instrument's power: the target comes down
    // towards the instrument's own power, never below it by much, never
    // above the plain power.
    {
        const auto s = spectra (0.25, 0.025);
        const auto r = MatchTarget::noiseAwareMicPower (s, frames, floorOf (0.025));
        ASSERT_EQ (r.noiseFloor.size(), (size_t) bins);
        for (int k = 1; k < bins; k += 97)
        {
            EXPECT_LE (r.micPower[(size_t) k], s.micPower[(size_t) k]) << k;
            EXPECT_LT (r.micPower[(size_t) k], 0.25f * 1.05f) << k;
            EXPECT_GT (r.micPower[(size_t) k], 0.25f * 0.95f) << k;
            EXPECT_GT (r.noiseFloor[(size_t) k], 0.0f) << k;
        }
    }
}
