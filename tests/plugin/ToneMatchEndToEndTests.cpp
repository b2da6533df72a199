#include "DemoPair.h"
#include "FileTraining.h"
#include "ProcessorTestUtils.h"
#include "TestSignals.h"
#include "ThirdOctaves.h"
#include "ToneMatchTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace tonematch;
namespace ts = TestSignals;
namespace to = ThirdOctaves;

namespace
{
constexpr double rate = 48000.0;

} // namespace

// Recorded pickup and microphone files (the microphone hears the pickup through
// a body-like curve, 37 samples late) → training from the files → the fit →
// the processor's output for the pickup has the microphone's third-octave
// spectrum within 1 dB RMS from 80 Hz to 12 kHz.
TEST (ToneMatchEndToEnd, ProcessedPickupSoundsLikeTheMicrophone)
{
    constexpr int n = (int) FileTraining::minimumLength + 48000;
    const auto pickup = DemoPair::pluckedStrings (n, rate);
    const auto mic = shifted (ts::filtered (pickup, ts::bodyLikeCurve (rate)), 37);

    TempDir dir;
    ASSERT_TRUE (writeWav (dir.file ("pickup.wav"), rate, pickup, 32));
    ASSERT_TRUE (writeWav (dir.file ("mic.wav"), rate, mic, 32));

    VelorinProcessor p;
    testutil::setMainChannels (p, 1);
    p.prepareToPlay (rate, 512);

    const auto status = FileTraining::trainFromFiles (p, dir.file ("pickup.wav"), dir.file ("mic.wav"));
    ASSERT_FALSE (status.isError) << status.message;
    EXPECT_TRUE (status.message.startsWith ("Lag 37 samples (0.77 ms), coherence ")) << status.message;
    EXPECT_EQ (p.analyzer.lagSamples, 37);
    EXPECT_TRUE (p.transferFunction.valid);
    EXPECT_GE (p.fitsRunning.load(), 1);
    EXPECT_EQ (p.playback.lengthSamples, n);

    ASSERT_TRUE (pumpUntil ([&] { return p.toneMatchActive.load(); }, 180000));

    // The framework convolution builds the new response on its loader thread
    // and swaps it in during a later block, with a short crossfade: play
    // silence until the swap has happened and the crossfade is over.
    const std::vector<float> silence (512, 0.0f);
    ASSERT_TRUE (pumpUntil ([&] {
        testutil::run (p, silence, 512);
        return p.convolution.engine->getCurrentIRSize() == 4096;
    }));
    testutil::run (p, std::vector<float> (48000, 0.0f), 512);

    // Ten seconds of the pickup through the processor, against the same stretch
    // of the microphone.
    const std::vector<float> excerpt (pickup.begin(), pickup.begin() + 480000);
    const auto output = testutil::run (p, excerpt, 512);
    const std::vector<float> micExcerpt (mic.begin(), mic.begin() + 480000);

    // Third octaves from 80 Hz to 12.5 kHz.
    const auto out = to::bandLevelsDb (to::powerSpectrum (output, 8192), rate, -11, 11);
    const auto ref = to::bandLevelsDb (to::powerSpectrum (micExcerpt, 8192), rate, -11, 11);
    double sum = 0.0;
    for (size_t b = 0; b < out.size(); ++b)
        sum += (out[b] - ref[b]) * (out[b] - ref[b]);
    const double rms = std::sqrt (sum / (double) out.size());

    EXPECT_LT (rms, 1.0) << "third-octave difference, dB RMS";
    std::printf ("[ measured ] third-octave difference %.3f dB RMS\n", rms);
}
