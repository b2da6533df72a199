#include "FileTraining.h"
#include "ProcessorTestUtils.h"
#include "ToneMatchTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tonematch;

namespace
{
constexpr int minLength = (int) FileTraining::minimumLength;  // 1052672

// One noise signal long enough for every case; files take prefixes of it.
const std::vector<float>& sharedNoise()
{
    static const auto x = noise (1200000, 0.25f, 7);
    return x;
}

std::vector<float> prefix (int n, float gain = 1.0f)
{
    const auto& x = sharedNoise();
    EXPECT_LE ((size_t) n, x.size());
    std::vector<float> y (x.begin(), x.begin() + std::min ((size_t) n, x.size()));
    for (auto& v : y)
        v *= gain;
    return y;
}

// How one input file of a case is made.
struct FileRecipe
{
    enum Kind { audio, text, empty, folder, missing, corrupt, truncated } kind = audio;
    double rate = 48000.0;
    int length = minLength;
    float gain = 1.0f;                                // 0 gives a silent file
    float badSample = 0.0f;                           // non-zero: written as sample 5000 (float file)

    juce::File make (const TempDir& dir, const juce::String& name) const
    {
        auto f = dir.file (name + ".wav");
        switch (kind)
        {
            case text:    f.replaceWithText ("not audio at all\n"); break;
            case empty:   f.create(); break;
            case folder:  f.createDirectory(); break;
            case missing: break;
            case truncated:
            {
                // A WAV file cut inside its header.
                EXPECT_TRUE (writeWav (f, rate, prefix (1000), 16));
                juce::MemoryBlock data;
                f.loadFileAsData (data);
                f.replaceWithData (data.getData(), 30);
                break;
            }
            case corrupt:
            {
                f = dir.file (name + ".flac");
                juce::MemoryBlock junk (4096);
                juce::Random r (3);
                r.fillBitsRandomly (junk.getData(), junk.getSize());
                junk.copyFrom ("fLaC", 0, 4);
                f.replaceWithData (junk.getData(), junk.getSize());
                break;
            }
            case audio:
            {
                auto x = prefix (length, gain);
                if (badSample != 0.0f)
                    x[5000] = badSample;
                EXPECT_TRUE (writeWav (f, rate, x, badSample != 0.0f ? 32 : 16));
                break;
            }
        }
        return f;
    }
};

struct MessageCase
{
    const char* name;
    FileRecipe pickup, mic;
    juce::String expected;  // empty: accepted
};

const juce::String tooDifferent = "The recordings differ in length by ";
const juce::String tolerance = " seconds; at most 2.5 are accepted (record both at once, started within 2 seconds of each other).";
const juce::String silentPickup = "The pickup recording is silent: there is nothing to match. "
                                  "Check that it is the pickup (DI) recording and that it holds the performance.";
const juce::String silentMic = "The microphone recording is silent (no signal while the pickup plays): there is nothing to match. "
                               "Check that the microphone was recorded with the pickup.";
const juce::String nonFinite = "Files must not contain NaN or infinite samples.";
const juce::String tooLoud = "Files must not contain samples louder than +60 dBFS.";
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
} // namespace

// Every check of the recorded files, in its order, with its exact message; a
// rejected pair leaves the processor as it was (the no-frames case excepted).
TEST (FileTraining, MessageTable)
{
    using K = FileRecipe;
    const FileRecipe ok;
    const MessageCase cases[] = {
        { "pickup not audio", { K::text }, ok, "Could not read the pickup file: it is not an audio file this program reads (WAV, AIFF, FLAC or Ogg Vorbis)." },
        { "pickup empty", { K::empty }, ok, "Could not read the pickup file: it is not an audio file this program reads (WAV, AIFF, FLAC or Ogg Vorbis)." },
        { "pickup missing", { K::missing }, ok, "Could not read the pickup file: it is not there any more." },
        { "pickup corrupt", { K::corrupt }, ok, "Could not read the pickup file: it is not an audio file this program reads (WAV, AIFF, FLAC or Ogg Vorbis)." },
        { "pickup cut inside its header", { K::truncated }, ok, "Could not read the pickup file: it is not an audio file this program reads (WAV, AIFF, FLAC or Ogg Vorbis)." },
        { "microphone not audio", ok, { K::text }, "Could not read the microphone file: it is not an audio file this program reads (WAV, AIFF, FLAC or Ogg Vorbis)." },
        { "microphone is a folder", ok, { K::folder }, "Could not read the microphone file: it is not an audio file this program reads (WAV, AIFF, FLAC or Ogg Vorbis)." },
        { "both unreadable: pickup first", { K::text }, { K::folder }, "Could not read the pickup file: it is not an audio file this program reads (WAV, AIFF, FLAC or Ogg Vorbis)." },
        { "rates compared before lengths", { K::audio, 44100.0 }, { K::audio, 48000.0, 100000 },
          "Files must have the same sample rate (pickup 44.1 kHz, microphone 48 kHz)." },
        { "130000 samples at 48 kHz", { K::audio, 48000.0, 1060000 }, { K::audio, 48000.0, 1190000 },
          tooDifferent + "2.7" + tolerance },
        { "exactly the tolerance", ok, { K::audio, 48000.0, minLength + 120000 }, "" },
        { "one past the tolerance", ok, { K::audio, 48000.0, minLength + 120001 }, tooDifferent + "2.5" + tolerance },
        { "shorter file decides at 44.1 kHz", { K::audio, 44100.0, minLength - 1 }, { K::audio, 44100.0, minLength },
          "Recordings must be at least 24 seconds long (yours: 23s)." },
        { "too short at 96 kHz", { K::audio, 96000.0, 500000 }, { K::audio, 96000.0, 500000 },
          "Recordings must be at least 11 seconds long (yours: 5s)." },
        { "silent pickup", { K::audio, 48000.0, minLength, 0.0f }, ok, silentPickup },
        { "silent microphone", ok, { K::audio, 48000.0, minLength, 0.0f }, silentMic },
        { "NaN in the microphone", ok, { K::audio, 48000.0, minLength, 1.0f, notANumber }, nonFinite },
        { "infinity in the pickup", { K::audio, 48000.0, minLength, 1.0f, -infinity }, ok, nonFinite },
        { "1e30 in the microphone", ok, { K::audio, 48000.0, minLength, 1.0f, 1e30f }, tooLoud },
        { "-1e4 in the pickup", { K::audio, 48000.0, minLength, 1.0f, -1e4f }, ok, tooLoud },
        // Within range, so it reaches the judge: one click that loud outweighs
        // the whole performance in the averaged spectra.
        { "an over of +59 dBFS", ok, { K::audio, 48000.0, minLength, 1.0f, 900.0f },
          "The recordings have too little in common to match: coherence 0.03 between 100 Hz and 5 kHz, at least 0.30 is needed. "
          "Check that the pickup and the microphone are of the same take and start within 2 s of each other." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempDir dir;
        const auto pickupFile = c.pickup.make (dir, "pickup");
        const auto micFile = c.mic.make (dir, "mic");

        VelorinProcessor p;
        p.prepareToPlay (48000.0, 512);
        const auto status = FileTraining::loadRecordings (p, pickupFile, micFile);

        EXPECT_EQ (status.isError, c.expected.isNotEmpty()) << status.message;

        if (c.expected.isEmpty())
        {
            // Accepted; the pair here is the pickup's own noise twice, which
            // the judge warns about.
            EXPECT_TRUE (status.isWarning);
            EXPECT_GE (p.trainingFrames.load(), 1);
            EXPECT_EQ (p.recordingSampleRate, 48000.0);
            EXPECT_EQ (p.playback.lengthSamples, std::min (c.pickup.length, c.mic.length));
            continue;
        }

        EXPECT_EQ (status.message, c.expected);
        EXPECT_EQ (p.trainingFrames.load(), 0);
        EXPECT_EQ (p.recordingSampleRate, 0.0);
        EXPECT_EQ (p.playback.lengthSamples, 0);
        EXPECT_EQ (p.pickupRecording.getNumChannels(), 0);
        EXPECT_EQ (p.analyzer.frameCount.load(), 0);

        if (c.expected == silentPickup || c.expected == silentMic || c.expected.startsWith ("The recordings"))
        {
            // The analysis ran and was refused: nothing of it is kept.
            EXPECT_FALSE (p.analyzer.lagLocked);
            EXPECT_EQ (p.analysisSampleRate, c.pickup.rate);
        }
        else
        {
            EXPECT_FALSE (p.analyzer.lagLocked);
            EXPECT_EQ (p.analysisSampleRate, 48000.0);
        }
    }
}

// Every format and sample size the framework reads, mono and multichannel:
// a pickup of several channels is read as their mean. Its channels hold the
// same performance at levels in the ratio 1, 3, 5 ..., a silent channel is
// left out, and the mean is what is played.
TEST (FileTraining, FormatsAndChannelLayoutsUseTheChannelsMean)
{
    struct Case
    {
        const char* name;
        Format format;
        int bits, channels;
        float tolerance;  // of the stored pickup against the written first channel; < 0: lossy
    };

    const Case cases[] = {
        { "WAV 8-bit mono", Format::wav, 8, 1, 1.0f / 64 },
        { "WAV 16-bit stereo", Format::wav, 16, 2, 1.0f / 16384 },
        { "WAV 24-bit mono", Format::wav, 24, 1, 1.0e-6f },
        { "WAV 32-bit float, 4 channels", Format::wav, 32, 4, 1.0e-6f },
        { "AIFF 16-bit stereo", Format::aiff, 16, 2, 1.0f / 16384 },
        { "AIFF 24-bit mono", Format::aiff, 24, 1, 1.0e-6f },
        { "WAV 32-bit integer, 3 channels", Format::wavInt32, 32, 3, 1.0e-6f },
        { "FLAC 16-bit stereo", Format::flac, 16, 2, 1.0f / 16384 },
        { "FLAC 24-bit mono", Format::flac, 24, 1, 1.0e-6f },
        { "Ogg Vorbis stereo", Format::ogg, 16, 2, -1.0f },
    };

    constexpr int delay = 100;
    const auto signal = prefix (minLength);
    TempDir dir;
    const auto micFile = dir.file ("mic.wav");
    ASSERT_TRUE (writeWav (micFile, 48000.0, shifted (signal, delay), 24));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::vector<float>> channels;
        std::vector<float> mean (signal.size(), 0.0f);

        for (int ch = 0; ch < c.channels; ++ch)
        {
            // The last of three or more channels is silent.
            const float gain = c.channels >= 3 && ch == c.channels - 1 ? 0.0f : 1.0f / (float) (2 * ch + 1);
            channels.push_back (signal);

            for (size_t i = 0; i < signal.size(); ++i)
                channels.back()[i] *= gain;
        }

        const int sounding = c.channels >= 3 ? c.channels - 1 : c.channels;

        for (int ch = 0; ch < sounding; ++ch)
            for (size_t i = 0; i < signal.size(); ++i)
                mean[i] += channels[(size_t) ch][i] / (float) sounding;

        const auto ext = c.format == Format::wav || c.format == Format::wavInt32 ? ".wav" : c.format == Format::aiff ? ".aiff" : c.format == Format::flac ? ".flac" : ".ogg";
        const auto pickupFile = dir.file (juce::String ("pickup") + ext);
        ASSERT_TRUE (writeAudio (pickupFile, c.format, 48000.0, c.bits, channels));

        VelorinProcessor p;
        p.prepareToPlay (48000.0, 512);
        const auto status = FileTraining::loadRecordings (p, pickupFile, micFile);

        ASSERT_FALSE (status.isError) << status.message;
        EXPECT_EQ (p.analyzer.lagSamples, delay);
        ASSERT_EQ (p.pickupRecording.getNumChannels(), 1);

        if (c.tolerance >= 0.0f)
        {
            float worst = 0.0f;
            for (int i = 0; i < minLength; ++i)
                worst = std::max (worst, std::abs (p.pickupRecording.getSample (0, i) - mean[(size_t) i]));
            EXPECT_LE (worst, c.tolerance);
        }
    }
}

// A late microphone gives a positive lag, an early one a negative lag; either
// way the frames are taken aligned, so the averaged cross-spectrum has
// (nearly) no phase left, and the frames that would run past the end are not taken.
TEST (FileTraining, LagIsFoundAndTheOffsetsAreApplied)
{
    const auto pickup = prefix (minLength);

    for (const int delay : { 100, -100 })
    {
        SCOPED_TRACE (delay);
        TempDir dir;
        ASSERT_TRUE (writeWav (dir.file ("p.wav"), 48000.0, pickup, 24));
        ASSERT_TRUE (writeWav (dir.file ("m.wav"), 48000.0, shifted (pickup, delay), 24));

        VelorinProcessor p;
        p.prepareToPlay (48000.0, 512);
        ASSERT_FALSE (FileTraining::loadRecordings (p, dir.file ("p.wav"), dir.file ("m.wav")).isError);

        EXPECT_EQ (p.analyzer.lagSamples, delay);
        EXPECT_TRUE (p.analyzer.lagLocked);

        const int expectedFrames = (minLength - std::abs (delay) - 8192) / 4096 + 1;  // 255
        EXPECT_EQ (p.trainingFrames.load(), expectedFrames);
        EXPECT_EQ (p.analyzer.frameCount.load(), expectedFrames);
        EXPECT_EQ (p.analyzer.fineFrameCount.load(), (minLength - std::abs (delay) - 16384) / 8192 + 1);

        double re = 0.0, magnitude = 0.0;
        for (int k = 1; k < FFTAnalyzer::numBins; ++k)
        {
            re += p.analyzer.crossSumRe[(size_t) k];
            magnitude += std::hypot (p.analyzer.crossSumRe[(size_t) k], p.analyzer.crossSumIm[(size_t) k]);
        }
        EXPECT_GT (re / magnitude, 0.99);
    }
}

// A minute at 48 kHz gives far more than 256 frames (nothing caps them), and the
// playback copies are resampled to the host rate: ceil(n / ratio) samples, with
// the pitch kept.
TEST (FileTraining, LongPairCountsEveryFrameAndIsResampledForAnotherHostRate)
{
    constexpr int n = 60 * 48000 + 1;
    auto pickup = noise ((size_t) n, 0.1f, 11);
    for (int i = 0; i < n; ++i)
        pickup[(size_t) i] += 0.4f * (float) std::sin (2.0 * M_PI * 1000.0 * i / 48000.0);

    TempDir dir;
    ASSERT_TRUE (writeWav (dir.file ("p.wav"), 48000.0, pickup, 16));
    ASSERT_TRUE (writeWav (dir.file ("m.wav"), 48000.0, pickup, 16));

    VelorinProcessor p;
    p.prepareToPlay (44100.0, 512);
    ASSERT_FALSE (FileTraining::loadRecordings (p, dir.file ("p.wav"), dir.file ("m.wav")).isError);

    EXPECT_EQ (p.trainingFrames.load(), (n - 8192) / 4096 + 1);  // 702
    EXPECT_EQ (p.recordingSampleRate, 48000.0);
    EXPECT_EQ (p.analysisSampleRate, 48000.0);

    constexpr int resampled = 2646001;  // ceil (2880001 * 44100 / 48000)
    EXPECT_EQ (p.playback.lengthSamples, resampled);
    EXPECT_EQ (p.pickupRecording.getNumSamples(), resampled);
    EXPECT_EQ (p.micRecording.getNumSamples(), resampled);
    EXPECT_FALSE (p.playback.playing.load());
    EXPECT_EQ (p.playback.position.load(), 0);

    // The 1 kHz tone is still at 1 kHz at the host rate.
    const auto* y = p.pickupRecording.getReadPointer (0);
    const std::vector<float> second (y + 1000000, y + 1000000 + 44100);
    const double atTone = testutil::dtftMagnitude (second, 1000.0, 44100.0);
    EXPECT_GT (atTone, 10.0 * testutil::dtftMagnitude (second, 1000.0 * 48000.0 / 44100.0, 44100.0));
    EXPECT_GT (atTone, 10.0 * testutil::dtftMagnitude (second, 1000.0 * 44100.0 / 48000.0, 44100.0));

    // The last samples come from the end of the source, not from beyond it.
    EXPECT_TRUE (std::isfinite (y[resampled - 1]));
    EXPECT_LE (std::abs (y[resampled - 1]), 1.0f);
}


// The device's rate changes after the recordings were loaded (the standalone
// application's audio settings): the next prepare resamples them again from the
// files' own samples, so they keep their duration and pitch, and going back to
// the files' rate gives the original samples.
TEST (FileTraining, RecordingsFollowALaterChangeOfTheHostRate)
{
    constexpr int n = minLength;
    auto pickup = prefix (n, 0.25f);
    for (int i = 0; i < n; ++i)
        pickup[(size_t) i] += 0.4f * (float) std::sin (2.0 * M_PI * 1000.0 * i / 48000.0);

    TempDir dir;
    ASSERT_TRUE (writeWav (dir.file ("p.wav"), 48000.0, pickup, 16));
    ASSERT_TRUE (writeWav (dir.file ("m.wav"), 48000.0, pickup, 16));

    VelorinProcessor p;
    p.prepareToPlay (48000.0, 512);
    ASSERT_FALSE (FileTraining::loadRecordings (p, dir.file ("p.wav"), dir.file ("m.wav")).isError);
    ASSERT_EQ (p.playback.lengthSamples, n);
    const std::vector<float> original (p.pickupRecording.getReadPointer (0), p.pickupRecording.getReadPointer (0) + n);

    p.prepareToPlay (44100.0, 512);
    const auto resampled = (juce::int64) std::ceil ((double) n * 44100.0 / 48000.0);
    EXPECT_EQ (p.playback.lengthSamples, resampled) << "the same duration at the new rate";
    EXPECT_DOUBLE_EQ (p.recordingSampleRate, 48000.0);

    // Play one second of it as the host would hear it.
    testutil::setParam (p, "bypass", 1.0f);
    p.playback.playing = true;
    const auto heard = testutil::run (p, std::vector<float> (44100 + 4410, 0.0f), 441);
    const std::vector<float> second (heard.begin() + 4410, heard.end());
    const double atTone = testutil::dtftMagnitude (second, 1000.0, 44100.0);
    EXPECT_GT (atTone, 1000.0) << "the 1 kHz tone is heard";
    EXPECT_GT (atTone, 10.0 * testutil::dtftMagnitude (second, 1000.0 * 48000.0 / 44100.0, 44100.0));
    EXPECT_GT (atTone, 10.0 * testutil::dtftMagnitude (second, 1000.0 * 44100.0 / 48000.0, 44100.0));
    EXPECT_TRUE (p.playback.playing.load());

    p.playback.playing = false;
    p.prepareToPlay (48000.0, 512);
    ASSERT_EQ (p.playback.lengthSamples, n);
    EXPECT_TRUE (std::equal (original.begin(), original.end(), p.pickupRecording.getReadPointer (0)))
        << "back at the files' rate the samples are the original ones";
}

namespace
{
// The analysis as it was done on whole recordings held in memory: the lag from
// frames spread over the recording, then every hop of the aligned recordings,
// then every second hop of the longer frames, each but the silent ones and
// those where a recording stops or starts. The reference for the streamed
// analysis.
int analyseWhole (FFTAnalyzer& a, const std::vector<float>& P, const std::vector<float>& M, double rate)
{
    constexpr int frameSize = FFTAnalyzer::frameSize, hop = FFTAnalyzer::hopSize, fineSize = FFTAnalyzer::fineSize;
    const juce::dsp::FFT fft (FFTAnalyzer::frameOrder);
    std::vector<float> work (2 * (size_t) frameSize, 0.0f);
    const int n = (int) std::min (P.size(), M.size());
    a.resetAccumulators();

    const int lastFrame = (n - frameSize) / hop;
    const int stride = std::max ((lastFrame + 1) / FileTraining::coarseFrameBudget, 1);

    for (int q = 0; q <= lastFrame; q += stride)
    {
        const auto start = (size_t) q * (size_t) hop;
        if (FFTAnalyzer::sumOfSquares (P.data() + start, frameSize) < FFTAnalyzer::energyGate)
            continue;
        a.transformFrame (P.data() + start, a.pickupFrameSpectrum.data(), fft);
        a.transformFrame (M.data() + start, a.micFrameSpectrum.data(), fft);
        a.addLagCross (rate);
    }

    const int lag = a.lagFromCrossSums (fft, work.data());
    a.lagSamples = lag;
    a.lagLocked = true;
    const auto po = (size_t) std::max (-lag, 0), mo = (size_t) std::max (lag, 0);
    const auto used = (size_t) n - std::max (po, mo);
    int count = 0;

    for (size_t t = 0; t + frameSize <= used; t += hop)
    {
        if (FFTAnalyzer::sumOfSquares (P.data() + po + t, frameSize) < FFTAnalyzer::energyGate
            || FFTAnalyzer::cutBySilence (frameSize, P.data() + po + t, M.data() + mo + t))
            continue;
        a.transformFrame (P.data() + po + t, a.pickupFrameSpectrum.data(), fft);
        a.transformFrame (M.data() + mo + t, a.micFrameSpectrum.data(), fft);
        a.accumulateFrame();
        ++count;
    }

    for (size_t t = 0; t + fineSize <= used; t += fineSize / 2)
        if (FFTAnalyzer::sumOfSquares (P.data() + po + t, fineSize) >= FFTAnalyzer::energyGate
            && ! FFTAnalyzer::cutBySilence (fineSize, P.data() + po + t, M.data() + mo + t))
            a.accumulateFineFrame (P.data() + po + t, M.data() + mo + t);

    return count;
}
} // namespace

// The streamed analysis takes the same frames in the same order as a pass over
// the whole recordings, so every sum is the same to the bit: the recorded
// guitar pair (the microphone late), and the pair swapped (the microphone
// early), with a stretch of silence in the pickup that the gate skips (and
// the frames where it starts and ends, which are left out).
TEST (FileTraining, StreamingGivesTheSumsOfAWholeRecordingPass)
{
    const auto dir = juce::File (VELORIN_FIXTURES_DIR).getChildFile ("guitar-pair");
    if (! dir.getChildFile ("pickup.wav").existsAsFile())
        GTEST_SKIP() << "the recorded fixtures are not there: " << dir.getFullPathName().toStdString();

    double rate = 0.0;
    auto P = readMono (dir.getChildFile ("pickup.wav"), &rate);
    const auto M = readMono (dir.getChildFile ("mic.wav"));
    std::fill (P.begin() + 300000, P.begin() + 500000, 0.0f);

    for (const bool swapped : { false, true })
    {
        SCOPED_TRACE (swapped ? "swapped" : "as recorded");
        const auto& pickup = swapped ? M : P;
        const auto& mic = swapped ? P : M;
        TempDir files;
        ASSERT_TRUE (writeWav (files.file ("p.wav"), rate, pickup, 32));
        ASSERT_TRUE (writeWav (files.file ("m.wav"), rate, mic, 32));

        VelorinProcessor p;
        p.prepareToPlay (rate, 512);
        const auto status = FileTraining::loadRecordings (p, files.file ("p.wav"), files.file ("m.wav"));
        ASSERT_FALSE (status.isError) << status.message;

        FFTAnalyzer whole;
        const int frames = analyseWhole (whole, pickup, mic, rate);
        const auto& a = p.analyzer;
        EXPECT_EQ (a.lagSamples, whole.lagSamples);
        EXPECT_EQ (p.trainingFrames.load(), frames);
        EXPECT_EQ (a.frameCount.load(), whole.frameCount.load());
        EXPECT_EQ (a.fineFrameCount.load(), whole.fineFrameCount.load());
        EXPECT_EQ (a.pickupPowerSum, whole.pickupPowerSum);
        EXPECT_EQ (a.micPowerSum, whole.micPowerSum);
        EXPECT_EQ (a.crossSumRe, whole.crossSumRe);
        EXPECT_EQ (a.crossSumIm, whole.crossSumIm);
        EXPECT_EQ (a.finePickupPowerSum, whole.finePickupPowerSum);
        EXPECT_EQ (a.fineMicPowerSum, whole.fineMicPowerSum);
        EXPECT_EQ (a.floor.micMinimum, whole.floor.micMinimum);
        EXPECT_EQ (a.floor.pickupAtMinimum, whole.floor.pickupAtMinimum);
    }
}

// A pair longer than the application keeps for playback still trains; it
// leaves no recordings to play (not an earlier pair's either) and says why,
// and restoring it for playback alone is refused with the same words.
TEST (FileTraining, RecordingsBeyondThePlaybackLimitTrainButAreNotKept)
{
    constexpr double rate = 8000.0;
    const auto longLength = (size_t) ((FileTraining::longestPlaybackSeconds + 1.0) * rate);
    TempDir dir;
    const auto x = noise (longLength, 0.25f, 11);
    ASSERT_TRUE (writeWav (dir.file ("long-p.wav"), rate, x));
    ASSERT_TRUE (writeWav (dir.file ("long-m.wav"), rate, shifted (x, 20)));
    ASSERT_TRUE (writeWav (dir.file ("short-p.wav"), rate, prefix (minLength)));
    ASSERT_TRUE (writeWav (dir.file ("short-m.wav"), rate, shifted (prefix (minLength), 20)));

    VelorinProcessor p;
    p.prepareToPlay (rate, 512);
    ASSERT_FALSE (FileTraining::loadRecordings (p, dir.file ("short-p.wav"), dir.file ("short-m.wav")).isError);
    ASSERT_EQ (p.playback.lengthSamples, minLength);

    const juce::String tooLong = "Recordings longer than 10 minutes are not kept for playback (these are 10:01 long).";
    const auto status = FileTraining::loadRecordings (p, dir.file ("long-p.wav"), dir.file ("long-m.wav"));
    EXPECT_FALSE (status.isError);
    EXPECT_TRUE (status.message.endsWith (" " + tooLong)) << status.message;
    EXPECT_EQ (p.trainingFrames.load(), (int) ((longLength - 20 - 8192) / 4096 + 1));
    EXPECT_EQ (p.playback.lengthSamples, 0) << "the earlier pair must not play for this one";
    EXPECT_EQ (p.recordingsProblem, tooLong);

    ASSERT_FALSE (FileTraining::loadForPlayback (p, dir.file ("short-p.wav"), dir.file ("short-m.wav")).isError);
    const auto refused = FileTraining::loadForPlayback (p, dir.file ("long-p.wav"), dir.file ("long-m.wav"));
    EXPECT_TRUE (refused.isError);
    EXPECT_EQ (refused.message, tooLong.dropLastCharacters (1) + ". Training from them still works.");
    EXPECT_EQ (p.playback.lengthSamples, minLength) << "a refusal changes nothing";
}

// Files the fuzzer found the framework's readers mishandle, each refused as
// unreadable at once: a channel count that does not fit an int (the reader
// then wrote before the start of the caller's channel array), a metadata chunk
// claiming 4 GB (the reader allocated it), and an AIFF frame larger than the
// reader's buffer (it looped for ever).
TEST (FileTraining, HeadersTheFrameworkMishandlesAreRefused)
{
    const auto data = juce::File (VELORIN_TEST_DATA_DIR);
    TempDir dir;
    const auto good = dir.file ("good.wav");
    ASSERT_TRUE (writeWav (good, 48000.0, prefix (minLength)));

    for (const auto* name : { "damaged-channel-count.wav", "damaged-chunk-size.wav", "damaged-sample-size.aiff" })
    {
        SCOPED_TRACE (name);
        const auto file = data.getChildFile (name);
        ASSERT_TRUE (file.existsAsFile());

        VelorinProcessor p;
        p.prepareToPlay (48000.0, 512);
        const auto status = FileTraining::loadRecordings (p, file, good);
        EXPECT_TRUE (status.isError);
        EXPECT_EQ (status.message, "Could not read the pickup file: it is not an audio file this program reads (WAV, AIFF, FLAC or Ogg Vorbis).");
        EXPECT_EQ (status.file, file);
    }
}
