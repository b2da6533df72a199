#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>


using namespace testutil;

namespace
{
// A decaying, resonant response with energy across the band: two body-like
// resonances over a short broadband onset.
std::vector<float> bodyLikeResponse (size_t length, double sampleRate)
{
    std::vector<float> h (length, 0.0f);
    for (size_t n = 0; n < length; ++n)
    {
        const double t = (double) n / sampleRate;
        h[n] = (float) (std::exp (-t * 60.0) * (0.6 * std::sin (2 * M_PI * 210.0 * t) + 0.3 * std::sin (2 * M_PI * 1800.0 * t))
                        + 0.5 * std::exp (-(double) n / 3.0));
    }
    return h;
}

// Runs an impulse through the engine in blocks until the framework has picked
// the pending response up, then returns the response it applies.
std::vector<float> measure (ConvolutionEngine& e, size_t length, int blockSize)
{
    // The framework swaps a newly built response in on a later block; give its
    // loader thread time, then flush the old state.
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        juce::AudioBuffer<float> b (2, blockSize);
        b.clear();
        e.process (b, blockSize);
        juce::Thread::sleep (2);
    }
    e.reset();

    std::vector<float> out;
    const auto in = impulse (length);
    for (size_t start = 0; start < length; start += (size_t) blockSize)
    {
        juce::AudioBuffer<float> b (2, blockSize);
        b.clear();
        const auto n = std::min ((size_t) blockSize, length - start);
        b.copyFrom (0, 0, in.data() + start, (int) n);
        b.copyFrom (1, 0, in.data() + start, (int) n);
        e.process (b, (int) n);
        out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + n);
        EXPECT_EQ (std::vector<float> (b.getReadPointer (1), b.getReadPointer (1) + n),
                   std::vector<float> (b.getReadPointer (0), b.getReadPointer (0) + n));
    }
    return out;
}
// Largest difference between the engine's output for a noise input, run in
// blocks of blockSize, and the direct convolution with `ir`.
double worstAgainstDirect (ConvolutionEngine& e, const std::vector<float>& ir, int blockSize)
{
    measure (e, (size_t) blockSize, blockSize); // lets the framework pick the response up
    e.reset();

    const auto x = noise (6000, 5);
    std::vector<float> out;
    for (size_t start = 0; start < x.size(); start += (size_t) blockSize)
    {
        const auto n = (int) std::min<size_t> ((size_t) blockSize, x.size() - start);
        juce::AudioBuffer<float> b (2, n);
        b.copyFrom (0, 0, x.data() + start, n);
        b.copyFrom (1, 0, x.data() + start, n);
        e.process (b, n);
        out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + n);
    }

    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        double direct = 0.0;
        for (size_t k = 0; k < ir.size() && k <= i; ++k)
            direct += (double) ir[k] * (double) x[i - k];
        worst = std::max (worst, std::abs (direct - (double) out[i]));
    }
    return worst;
}
} // namespace

TEST (ConvolutionEngine, StatesFromEmptyToCleared)
{
    ConvolutionEngine e;
    EXPECT_FALSE (e.isIRLoaded());
    EXPECT_FALSE (e.isPrepared());

    e.loadIR ({}, 48000.0);  // empty: ignored
    EXPECT_FALSE (e.isIRLoaded());

    e.prepare (48000.0, 256);  // spec known
    EXPECT_FALSE (e.isPrepared());
    EXPECT_EQ (e.spec.numChannels, 2u);
    EXPECT_EQ (e.spec.maximumBlockSize, 256u);

    e.loadIR ({ 1.0f, 0.5f }, 44100.0);  // ready
    EXPECT_TRUE (e.isReady());
    EXPECT_DOUBLE_EQ (e.irSampleRate, 44100.0);

    e.loadIR ({}, 96000.0);  // empty again: the previous response stays
    EXPECT_TRUE (e.isIRLoaded());
    EXPECT_EQ (e.irSamples.size(), 2u);

    e.clearIR();  // cleared
    EXPECT_FALSE (e.isIRLoaded());
    EXPECT_TRUE (e.isPrepared());
    EXPECT_TRUE (e.irSamples.empty());

    ConvolutionEngine waiting;
    waiting.loadIR ({ 1.0f }, 48000.0);  // loaded, waiting for a spec
    EXPECT_TRUE (waiting.isIRLoaded());
    EXPECT_FALSE (waiting.isPrepared());
    waiting.clearIR();  // back to empty
    EXPECT_FALSE (waiting.isIRLoaded());
    EXPECT_FALSE (waiting.isPrepared());
}

TEST (ConvolutionEngine, ReloadingItsOwnCopyDoesNotCopy)
{
    ConvolutionEngine e;
    e.loadIR ({ 1.0f, 2.0f, 3.0f }, 48000.0);
    const float* data = e.irSamples.data();
    e.loadIR (e.irSamples, 96000.0);
    EXPECT_EQ (e.irSamples.data(), data);
    EXPECT_DOUBLE_EQ (e.irSampleRate, 96000.0);
}

TEST (ConvolutionEngine, ResponseLoadedBeforePrepareIsHeardAfterPrepareToPlay)
{
    VelorinProcessor p;
    std::vector<float> ir (4096, 0.0f);
    ir[10] = 0.5f;
    p.convolution.loadIR (ir, 48000.0);
    p.toneMatchActive = true;

    // Not prepared yet: nothing applied.
    auto b = hostBuffer (p, 64);
    b.setSample (0, 0, 1.0f);
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
    EXPECT_EQ (b.getSample (0, 0), 1.0f);

    p.prepareToPlay (48000.0, 128);
    EXPECT_TRUE (p.convolution.isReady());
    const auto out = run (p, impulse (256), 128);
    EXPECT_NEAR (out[10], 0.5f, 1e-5f);
    EXPECT_NEAR (out[0], 0.0f, 1e-5f);
    EXPECT_NEAR (out[11], 0.0f, 1e-5f);
}

TEST (ConvolutionEngine, ResponseAtAnotherRateKeepsItsMagnitudeResponse)
{
    const auto ir = bodyLikeResponse (4096, 48000.0);
    ConvolutionEngine e;
    e.prepare (44100.0, 256);
    e.loadIR (ir, 48000.0);
    const auto applied = measure (e, 8192, 256);

    // Compare third-octave band levels: the response's fine structure is noisy,
    // and the level must not be normalised.
    for (double fc = 63.0; fc < 13000.0; fc *= std::pow (2.0, 1.0 / 3.0))
    {
        double original = 0.0, heard = 0.0;
        for (int k = 0; k < 24; ++k)
        {
            const double f = fc * std::pow (2.0, (k - 11.5) / 72.0);
            original += std::pow (dtftMagnitude (ir, f, 48000.0), 2.0);
            heard += std::pow (dtftMagnitude (applied, f, 44100.0), 2.0);
        }
        EXPECT_NEAR (10.0 * std::log10 (heard / original), 0.0, 0.25) << fc << " Hz";
    }
}

TEST (ConvolutionEngine, ClearedEngineIsNotAppliedAndItsNeutralResponsePassesAudio)
{
    VelorinProcessor p;
    p.prepareToPlay (48000.0, 256);
    p.convolution.loadIR ({ 0.0f, 0.0f, 0.25f }, 48000.0);
    p.toneMatchActive = true;
    p.convolution.clearIR();

    const auto in = impulse (512, 3, 0.75f);
    EXPECT_EQ (run (p, in, 256), in);

    const auto unit = measure (p.convolution, 512, 256);
    for (size_t i = 0; i < unit.size(); ++i)
        ASSERT_NEAR (unit[i], i == 0 ? 1.0f : 0.0f, 1e-5f) << i;
}

// A clear leaves the engine prepared for the old settings; a later prepare at another
// rate and a larger block must prepare it again, or the next response would be
// resampled to the old rate and convolved in buffers sized for the old block.
TEST (ConvolutionEngine, PrepareAfterAClearAdoptsTheNewRateAndBlockSize)
{
    ConvolutionEngine e;
    e.prepare (44100.0, 64);
    e.loadIR ({ 1.0f, 0.5f }, 44100.0);
    e.clearIR();
    ASSERT_TRUE (e.isPrepared());

    e.prepare (48000.0, 1024);
    const auto ir = bodyLikeResponse (2048, 48000.0);
    e.loadIR (ir, 48000.0);
    ASSERT_TRUE (e.isReady());
    EXPECT_LT (worstAgainstDirect (e, ir, 1024), 1e-4) << "the output is the direct convolution at the new rate";
}

// Small host blocks use the framework's non-uniform partitions (several times
// cheaper there); the output stays the direct convolution, without latency, and
// a later prepare for large blocks (and back) keeps the response.
TEST (ConvolutionEngine, SmallHostBlocksGiveTheDirectConvolution)
{
    const auto ir = bodyLikeResponse (4096, 48000.0);
    ConvolutionEngine e;

    for (const int blockSize : { 16, 32, 512, 16 })
    {
        SCOPED_TRACE (blockSize);
        e.prepare (48000.0, blockSize);

        if (! e.isIRLoaded())
            e.loadIR (ir, 48000.0);

        ASSERT_TRUE (e.isReady());
        EXPECT_LT (worstAgainstDirect (e, ir, blockSize), 1e-4);
    }
}

TEST (ConvolutionEngine, HostBlocksLargerThanPreparedAreConvolvedInPieces)
{
    ConvolutionEngine e;
    e.prepare (48000.0, 64);
    std::vector<float> ir (300, 0.0f);
    ir[0] = 1.0f;
    ir[299] = -0.5f;
    e.loadIR (ir, 48000.0);
    const auto out = measure (e, 1000, 1000);
    EXPECT_NEAR (out[0], 1.0f, 1e-5f);
    EXPECT_NEAR (out[299], -0.5f, 1e-5f);
    EXPECT_NEAR (out[500], 0.0f, 1e-5f);
}
