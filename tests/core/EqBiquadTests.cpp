// The EQ's filters: the stereo cascade the audio path runs against the scalar
// filter the curve and the export use.
#include "EqBiquad.h"
#include "SignalUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace testutil;

// The stereo cascade processBlock runs must give each channel bit for bit what
// the scalar filter (the one the curve and the export use) gives it band after
// band: with AVX (four bands at a time) and without (SSE2 pairs), for any
// number of bands (quads, pairs and a lone last band), for blocks shorter and
// longer than the wavefront's lag, with the memories carried across blocks,
// and with the same restart after a non-finite input.
TEST (StereoCascade, MatchesTheScalarFilterBitForBit)
{
    struct Case { int bands; std::vector<int> blocks; };
    const std::vector<Case> cases {
        { 1, { 1, 2, 3, 300 } },
        { 2, { 1, 1, 2, 3, 4, 5, 256 } },
        { 3, { 2, 7, 64, 1 } },
        { 7, { 5, 9, 10, 11, 128 } },
        { 16, { 1, 3, 5, 256, 1024, 17 } },
    };

    for (const bool allowAvx : { true, false })
        for (const auto& c : cases)
        {
            std::vector<std::array<BandBiquad, 2>> stereo ((size_t) c.bands);
            for (int b = 0; b < c.bands; ++b)
                for (auto& f : stereo[(size_t) b])
                    f.setDesign ({ 30.0f * std::pow (1.6f, (float) b), b % 3 == 0 ? 9.0f : -7.0f, 0.5f + 0.4f * (float) b, false, b }, 48000.0f);

            auto scalar = stereo;
            std::vector<BandBiquad*> firsts, seconds;
            for (auto& band : stereo)
            {
                firsts.push_back (&band[0]);
                seconds.push_back (&band[1]);
            }

            unsigned seed = 10;
            for (size_t blockIndex = 0; blockIndex < c.blocks.size(); ++blockIndex)
            {
                const int n = c.blocks[blockIndex];
                auto left = noise ((size_t) n, seed++), right = noise ((size_t) n, seed++);
                if (blockIndex == 1)
                    right[(size_t) n / 2] = 3.0e38f;  // overflows the recursions of the second channel only

                auto refLeft = left, refRight = right;
                BandBiquad::processPairCascade (firsts.data(), seconds.data(), c.bands, left.data(), right.data(), n, allowAvx);
                for (auto& band : scalar)
                {
                    band[0].process (refLeft.data(), n);
                    band[1].process (refRight.data(), n);
                }

                const auto label = std::string (allowAvx ? "AVX allowed, " : "SSE2, ") + std::to_string (c.bands)
                                 + " bands, block " + std::to_string (blockIndex);
                EXPECT_EQ (0, std::memcmp (left.data(), refLeft.data(), sizeof (float) * (size_t) n)) << label;
                EXPECT_EQ (0, std::memcmp (right.data(), refRight.data(), sizeof (float) * (size_t) n)) << label;

                for (size_t b = 0; b < stereo.size(); ++b)
                    for (size_t ch = 0; ch < 2; ++ch)
                    {
                        const auto& got = stereo[b][ch];
                        const auto& want = scalar[b][ch];
                        EXPECT_TRUE (got.x1 == want.x1 && got.x2 == want.x2 && got.y1 == want.y1 && got.y2 == want.y2)
                            << label << ", band " << b << ", channel " << ch;
                    }
            }
        }
}
