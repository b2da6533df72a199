#include "IRExport.h"
#include "ProcessorTestUtils.h"
#include "TestSignals.h"
#include "ToneMatchTestUtils.h"

#include <gtest/gtest.h>

using namespace tonematch;
namespace ts = TestSignals;

namespace
{
IRFitter::Spectra quickSpectra (double rate)
{
    ts::SpectraRecipe r;
    r.sampleRate = rate;
    r.delay = 5.0;
    r.transfer = [rate] (double f) { return ts::Biquad::peaking (1000.0, 4.0, 1.0, rate).response (f, rate); };
    return ts::makeSpectra (r);
}

std::vector<float> ramp (int n, float offset)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = offset + 0.001f * (float) ((i * 37) % 101) / (float) (1 + i);
    return x;
}

// A processor with a live match fitted at `fitRate` (three distinct 4096-sample responses).
void installMatch (VelorinProcessor& p, double fitRate)
{
    p.spectra = quickSpectra (fitRate);
    p.fittedIRs = { 4096, { ramp (4096, 0.1f), ramp (4096, 0.2f), ramp (4096, 0.3f) } };
    p.transferFunction.valid = true;
    p.toneMatchActive = true;
}
} // namespace

// Which responses an export uses: the live ones when the length at the fit
// rate is 4096, otherwise a fit of f samples, which is cached for the next
// export with the same f.
TEST (IRExport, ReusesOrFitsTheRightLength)
{
    struct Case
    {
        const char* name;
        double fitRate;
        int length;
        double rate;
        int expectedFit;  // 0: the live responses are reused
    };

    const Case cases[] = {
        { "4096 at the fit rate", 48000.0, 4096, 48000.0, 0 },
        { "8192 at 96 kHz from 48 kHz", 48000.0, 8192, 96000.0, 0 },
        { "4096 at 44.1 kHz from 48 kHz", 48000.0, 4096, 44100.0, 4459 },
        { "1024 at 44.1 kHz from 96 kHz", 96000.0, 1024, 44100.0, 2230 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelorinProcessor p;
        installMatch (p, c.fitRate);
        p.selectQuackLevel ((int) QuackLevel::Roomy);

        std::vector<float> got;
        int calls = 0;
        const auto done = [&] (std::vector<float> ir) { got = std::move (ir); ++calls; };
        p.buildExportIR (c.length, c.rate, QuackLevel::Roomy, done);

        if (c.expectedFit == 0)
        {
            EXPECT_EQ (calls, 1);  // at once, no fit
            EXPECT_EQ (p.fitsRunning.load(), 0);
            EXPECT_EQ (got, IRFitter::resample (p.fittedIRs.irs[2], c.fitRate, c.rate, c.length));
            if (c.rate == c.fitRate)
                EXPECT_EQ (got, p.fittedIRs.irs[2]);  // copied unchanged
            continue;
        }

        EXPECT_EQ (calls, 0);
        ASSERT_TRUE (pumpUntil ([&] { return calls == 1; }));
        EXPECT_EQ (p.exportIRs.irLength, c.expectedFit);
        EXPECT_EQ (p.exportIRs.irs[2].size(), (size_t) c.expectedFit);
        EXPECT_EQ (got.size(), (size_t) c.length);
        EXPECT_EQ (got, IRFitter::resample (p.exportIRs.irs[2], c.fitRate, c.rate, c.length));

        // The live match is untouched, and the next export of any level reuses the cache.
        EXPECT_EQ (p.fittedIRs.irLength, 4096);
        p.buildExportIR (c.length, c.rate, QuackLevel::Direct, done);
        EXPECT_EQ (calls, 2);
        EXPECT_EQ (p.fitsRunning.load(), 0);
        EXPECT_EQ (got, IRFitter::resample (p.exportIRs.irs[0], c.fitRate, c.rate, c.length));
    }
}

// An export whose fit is cancelled (by Generate or Clear) writes nothing.
TEST (IRExport, CancelledExportFitWritesNothing)
{
    TempDir dir;
    VelorinProcessor p;
    installMatch (p, 48000.0);
    p.spectra = ts::guitarLikeSpectra();
    IRExport::exportToFile (p, dir.file ("ir.wav"), 4096, 44100.0);
    EXPECT_EQ (p.fitsRunning.load(), 1);

    p.cancelFits();
    pumpFor (100);
    EXPECT_FALSE (dir.file ("ir.wav").exists());
}

// With no match, the file holds a unit impulse through the active bands, the
// very filters the audio path runs: sample for sample the same output.
TEST (IRExport, EqOnlyExportEqualsTheAudioPath)
{
    TempDir dir;
    VelorinProcessor p;
    testutil::setMainChannels (p, 1);
    p.prepareToPlay (48000.0, 512);
    testutil::setBand (p, 2, 300.0f, -6.0f, 0.7f);
    testutil::setBand (p, 9, 4000.0f, 9.0f, 3.0f);

    IRExport::exportToFile (p, dir.file ("eq.wav"), 2048, 48000.0);
    double rate = 0.0;
    const auto written = readMono (dir.file ("eq.wav"), &rate);

    const auto audioPath = testutil::run (p, testutil::impulse (2048), 512);
    EXPECT_EQ (rate, 48000.0);
    EXPECT_EQ (written, audioPath);
    EXPECT_GT (std::abs (written[1]), 0.01f);  // really filtered
}

// Muted and flat bands are skipped; the others are applied in band order.
TEST (IRExport, MutedAndFlatBandsAreNotApplied)
{
    const auto unit = testutil::impulse (512);
    const BandParameters muted { 1000.0f, 12.0f, 1.0f, true, 0 };
    const BandParameters flat { 1000.0f, 0.005f, 1.0f, false, 1 };
    const BandParameters justAudible { 1000.0f, 0.01f, 1.0f, false, 2 };

    EXPECT_EQ (IRExport::applyEq (unit, 512, 48000.0, { muted, flat }), unit);
    EXPECT_NE (IRExport::applyEq (unit, 512, 48000.0, { justAudible }), unit);

    // Shorter responses are zero-padded, longer ones cut.
    EXPECT_EQ (IRExport::applyEq ({ 1.0f, 2.0f }, 4, 48000.0, {}), (std::vector<float> { 1.0f, 2.0f, 0.0f, 0.0f }));
    EXPECT_EQ (IRExport::applyEq (unit, 3, 48000.0, {}), (std::vector<float> { 1.0f, 0.0f, 0.0f }));
}

// The file is a mono 32-bit float WAV of exactly the asked length at the asked
// rate, replacing a longer file that was there; the live response of the
// current level is written with the EQ applied.
TEST (IRExport, WritesMonoFloatWavReplacingAnExistingFile)
{
    TempDir dir;
    const auto file = dir.file ("ir.wav");
    ASSERT_TRUE (writeAudio (file, Format::wav, 44100.0, 16, { noise (100000), noise (100000) }));

    VelorinProcessor p;
    installMatch (p, 48000.0);
    testutil::setBand (p, 0, 800.0f, 5.0f, 1.0f);
    IRExport::exportToFile (p, file, 4096, 48000.0);

    juce::AudioFormatManager m;
    m.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> r (m.createReaderFor (file));
    ASSERT_NE (r, nullptr);
    EXPECT_EQ (r->getFormatName(), "WAV file");
    EXPECT_EQ (r->numChannels, 1u);
    EXPECT_EQ (r->bitsPerSample, 32u);
    EXPECT_TRUE (r->usesFloatingPointData);
    EXPECT_EQ (r->sampleRate, 48000.0);
    EXPECT_EQ (r->lengthInSamples, 4096);
    r.reset();

    const auto expected = IRExport::applyEq (p.fittedIRs.irs[(size_t) QuackLevel::Natural], 4096, 48000.0,
                                             p.getActiveBandsFromParams());
    EXPECT_EQ (readMono (file), expected);
}

// Nothing to export (no match, no band) writes nothing; an unwritable
// destination fails quietly.
TEST (IRExport, NothingToExportAndUnwritableDestination)
{
    TempDir dir;
    VelorinProcessor p;
    IRExport::exportToFile (p, dir.file ("none.wav"), 4096, 48000.0);
    EXPECT_FALSE (dir.file ("none.wav").exists());

    EXPECT_FALSE (IRExport::writeWav (dir.dir, { 1.0f, 0.0f }, 48000.0));
    EXPECT_FALSE (IRExport::writeWav (dir.file ("missing/folder/ir.wav"), { 1.0f, 0.0f }, 48000.0));
}
