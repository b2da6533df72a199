// The learned match's saved form: read back exactly, and refused whole when
// damaged, saying whether it came from a later version.
#include "LearnedMatch.h"
#include "MatchRecipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

using namespace testutil;

TEST (LearnedMatch, SavedFormReadsBackExactlyAndDerivesTheSameCurve)
{
    const auto m = makeMatch();
    const auto bytes = m.serialise();
    ASSERT_FALSE (bytes.empty());
    EXPECT_TRUE (LearnedMatch::startsWithMagic (bytes.data(), bytes.size()));
    EXPECT_LT (bytes.size(), (size_t) 200 * 1024);

    LearnedMatch::ReadError error {};
    const auto back = LearnedMatch::deserialise (bytes.data(), bytes.size(), &error);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (error, LearnedMatch::ReadError::none);
    EXPECT_EQ (back->spectra.sampleRate, m.spectra.sampleRate);
    EXPECT_EQ (back->spectra.pickupPower, m.spectra.pickupPower);
    EXPECT_EQ (back->spectra.micPower, m.spectra.micPower);
    EXPECT_EQ (back->spectra.crossRe, m.spectra.crossRe);
    EXPECT_EQ (back->spectra.crossIm, m.spectra.crossIm);
    EXPECT_EQ (back->spectra.finePickupPower, m.spectra.finePickupPower);
    EXPECT_EQ (back->spectra.fineMicPower, m.spectra.fineMicPower);
    EXPECT_EQ (back->fittedIRs.irLength, m.fittedIRs.irLength);
    EXPECT_EQ (back->fittedIRs.irs, m.fittedIRs.irs);
    EXPECT_TRUE (back->transferFunction.valid);
    EXPECT_EQ (back->transferFunction.magnitudeDb, m.transferFunction.magnitudeDb);
    EXPECT_EQ (back->transferFunction.frequencyHz, m.transferFunction.frequencyHz);

    // Without fine spectra, and at another length and rate, too.
    auto coarse = makeMatch (96000.0, 2230);
    coarse.spectra.finePickupPower.clear();
    coarse.spectra.fineMicPower.clear();
    const auto coarseBytes = coarse.serialise();
    const auto coarseBack = LearnedMatch::deserialise (coarseBytes.data(), coarseBytes.size());
    ASSERT_TRUE (coarseBack.has_value());
    EXPECT_EQ (coarseBack->fittedIRs.irs[2], coarse.fittedIRs.irs[2]);
    EXPECT_TRUE (coarseBack->spectra.fineMicPower.empty());

    // Nothing is written for what is not a complete match.
    auto partial = makeMatch();
    partial.fittedIRs.irs[1].clear();
    EXPECT_TRUE (partial.serialise().empty());
    auto silent = makeMatch();
    std::fill (silent.fittedIRs.irs[0].begin(), silent.fittedIRs.irs[0].end(), 0.0f);
    EXPECT_TRUE (silent.serialise().empty());
    EXPECT_TRUE (LearnedMatch().serialise().empty());
}

// Each damage gives no match at all, and says whether it came from a later
// version. The checksum is made right again after each edit of the payload.
TEST (LearnedMatch, DamagedFormsGiveNothing)
{
    const auto good = makeMatch().serialise();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    std::uint32_t nanBits = 0;
    std::memcpy (&nanBits, &nan, 4);

    struct Case
    {
        const char* name;
        std::function<void (std::vector<std::uint8_t>&)> damage;
        LearnedMatch::ReadError expected;
    };

    const Case cases[] = {
        { "cut in the header", [] (auto& b) { b.resize (10); }, LearnedMatch::ReadError::damaged },
        { "cut in a response", [] (auto& b) { b.resize (b.size() - 1000); }, LearnedMatch::ReadError::damaged },
        { "one byte missing", [] (auto& b) { b.pop_back(); }, LearnedMatch::ReadError::damaged },
        { "junk after the checksum", [] (auto& b) { b.push_back (0); }, LearnedMatch::ReadError::damaged },
        { "wrong magic", [] (auto& b) { b[3] = '9'; }, LearnedMatch::ReadError::damaged },
        { "a future version", [] (auto& b) { putU32 (b, 4, 2); }, LearnedMatch::ReadError::futureVersion },
        { "version 0", [] (auto& b) { putU32 (b, 4, 0); }, LearnedMatch::ReadError::damaged },
        { "payload size too large", [] (auto& b) { putU32 (b, 8, 0xfffffff0u); }, LearnedMatch::ReadError::damaged },
        { "bad checksum", [] (auto& b) { b[payloadStart + 100] ^= 1; }, LearnedMatch::ReadError::damaged },
        { "rate of zero", [] (auto& b) { std::memset (b.data() + payloadStart, 0, 8); resign (b); }, LearnedMatch::ReadError::damaged },
        { "response length huge", [] (auto& b) { putU32 (b, payloadStart + 8, 0x7fffffffu); resign (b); }, LearnedMatch::ReadError::damaged },
        { "response length 63", [] (auto& b) { putU32 (b, payloadStart + 8, 63); resign (b); }, LearnedMatch::ReadError::damaged },
        { "spectrum count huge", [] (auto& b) { putU32 (b, firstCount, 0xffffffffu); resign (b); }, LearnedMatch::ReadError::damaged },
        { "spectrum count one short", [] (auto& b) { putU32 (b, firstCount, LearnedMatch::numBins - 1); resign (b); }, LearnedMatch::ReadError::damaged },
        { "one fine spectrum missing", [] (auto& b) { putU32 (b, firstCount + 4 * coarseArray, 0); resign (b); }, LearnedMatch::ReadError::damaged },
        { "NaN in a response", [nanBits] (auto& b) { putU32 (b, firstResponseCount + 4 + 40, nanBits); resign (b); }, LearnedMatch::ReadError::damaged },
        { "infinite power", [] (auto& b) { putU32 (b, firstCount + 8, 0x7f800000u); resign (b); }, LearnedMatch::ReadError::damaged },
        { "negative power", [] (auto& b) { putU32 (b, firstCount + 8, 0xbf800000u); resign (b); }, LearnedMatch::ReadError::damaged },
        { "a silent response", [] (auto& b) {
              std::memset (b.data() + firstResponseCount + 4, 0, 4 * LearnedMatch::liveIRLength);
              resign (b);
          }, LearnedMatch::ReadError::damaged },
    };

    {
        auto untouched = good;
        resign (untouched);
        ASSERT_EQ (untouched, good) << "the test's checksum is the reader's";
    }

    for (const auto& c : cases)
    {
        auto b = good;
        c.damage (b);
        LearnedMatch::ReadError error {};
        EXPECT_FALSE (LearnedMatch::deserialise (b.data(), b.size(), &error).has_value()) << c.name;
        EXPECT_EQ (error, c.expected) << c.name;
    }

    // Every cut of the header and of the first array's count, and a spread of
    // cuts through the rest.
    for (size_t n = 0; n < good.size(); n += n < 64 ? 1 : 4093)
        EXPECT_FALSE (LearnedMatch::deserialise (good.data(), n).has_value()) << n;
}

// Save a processor with a match, restore the block into a new one: the same
// match plays, bit for bit, with the same parameters and attack character, and
// the main view has its curve, with no training and no fit.
