#include "FileTraining.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>
#include <memory>

namespace FileTraining
{
namespace
{
constexpr int frameSize = FFTAnalyzer::frameSize;   // 8192
constexpr int hop = FFTAnalyzer::hopSize;           // 4096
constexpr int fineSize = FFTAnalyzer::fineSize;     // 16384
constexpr int fineHop = FFTAnalyzer::fineSize / 2;  // 8192

Status failure (const juce::String& message, const juce::File& file = {})
{
    return { message, true, file };
}

// A reader whose header makes no sense (no channels, no usable sample rate,
// more samples than a buffer can hold) counts as unreadable.
std::unique_ptr<juce::AudioFormatReader> openReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->numChannels < 1 || ! (reader->sampleRate > 0.0) || ! std::isfinite (reader->sampleRate)
        || reader->lengthInSamples < 0 || reader->lengthInSamples > std::numeric_limits<int>::max())
        return nullptr;

    return reader;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    const auto* x = buffer.getReadPointer (0);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (! std::isfinite (x[i]))
            return false;

    return true;
}

// Float files may go over full scale, but no recording goes 60 dB over it: a
// sample beyond that is a broken or mis-scaled file. The bound also keeps the
// analysis in range: a 16384-sample frame of such samples has a power of at
// most (16384 x 1000)^2, about 3e14, where single precision overflows at 3e38
// (samples near 1e30 overflowed it and came out as a silent "match").
constexpr float loudestSample = 1000.0f;   // +60 dBFS

bool withinRange (const juce::AudioBuffer<float>& buffer)
{
    const auto range = buffer.findMinMax (0, 0, buffer.getNumSamples());
    return range.getStart() >= -loudestSample && range.getEnd() <= loudestSample;
}
} // namespace

namespace
{
// "44.1 kHz", "48 kHz", "22.05 kHz".
juce::String rateText (double rate)
{
    return juce::String (rate / 1000.0, 3).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") + " kHz";
}

// The two recordings, first channel each, checked as training and playback
// both need them: readable, the same rate, lengths within half a second, long
// enough to train from, finite and within range. `n` is the shorter length.
Status readPair (const juce::File& pickupFile, const juce::File& micFile, juce::AudioBuffer<float>& pickup,
                 juce::AudioBuffer<float>& mic, double& rate, int& n)
{
    {
        // The readers and the format manager live only for the checks and the reading.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        const auto pickupReader = openReader (formats, pickupFile);
        if (pickupReader == nullptr)
            return failure ("Could not read pickup file.", pickupFile);

        const auto micReader = openReader (formats, micFile);
        if (micReader == nullptr)
            return failure ("Could not read microphone file.", micFile);

        if (pickupReader->sampleRate != micReader->sampleRate)
            return failure ("Files must have the same sample rate (pickup " + rateText (pickupReader->sampleRate) + ", microphone "
                            + rateText (micReader->sampleRate) + ").");

        rate = pickupReader->sampleRate;
        const auto difference = std::abs (pickupReader->lengthInSamples - micReader->lengthInSamples);

        if (difference > (juce::int64) (rate * 0.5))
            return failure ("Files must be the same length (record both simultaneously). These differ by "
                            + juce::String ((double) difference / rate, 1) + " seconds.");

        n = (int) std::min (pickupReader->lengthInSamples, micReader->lengthInSamples);

        if (n < minimumLength)
            return failure ("Recordings must be at least " + juce::String ((int) std::ceil ((double) minimumLength / rate))
                            + " seconds long (yours: " + juce::String ((int) ((double) n / rate)) + "s).");

        // First channel only; the framework converts every sample format to
        // floats in -1..1. A file whose data cannot be read (a corrupt or
        // truncated stream the reader notices) counts as unreadable.
        pickup.setSize (1, n);
        mic.setSize (1, n);

        if (! pickupReader->read (&pickup, 0, n, 0, true, false))
            return failure ("Could not read pickup file.", pickupFile);

        if (! micReader->read (&mic, 0, n, 0, true, false))
            return failure ("Could not read microphone file.", micFile);
    }

    // Float files can hold NaN or infinity, which would poison every sum, the
    // fit and the convolution for good.
    if (! allFinite (pickup) || ! allFinite (mic))
        return failure ("Files must not contain NaN or infinite samples.");

    if (! withinRange (pickup) || ! withinRange (mic))
        return failure ("Files must not contain samples louder than +60 dBFS.");

    return {};
}
} // namespace

Status loadRecordings (VelorinProcessor& processor, const juce::File& pickupFile, const juce::File& micFile)
{
    juce::AudioBuffer<float> pickup, mic;
    double rate = 0.0;
    int n = 0;

    if (auto status = readPair (pickupFile, micFile, pickup, mic, rate, n); status.isError)
        return status;

    const float* P = pickup.getReadPointer (0);
    const float* M = mic.getReadPointer (0);
    auto& analyzer = processor.analyzer;
    int count = 0;

    // The analyzer's frameFFT belongs to the audio thread's display step, which
    // keeps running meanwhile; the framework does not promise that one FFT object
    // may run two transforms at once, so this call uses its own FFT of the same
    // order and its own work buffer. The window is only read.
    const juce::dsp::FFT fft (FFTAnalyzer::frameOrder);
    std::vector<float> work (2 * (size_t) frameSize, 0.0f);

    // Everything below writes the analyzer's training state (sums, frame
    // spectra, lag, the fine transform and its scratch) and the analysis rate,
    // which the audio thread uses only inside its capture step. That step is
    // kept out for the whole analysis, so the two threads never share them.
    processor.runOutsideCapture ([&] {
        processor.analysisSampleRate = rate;
        analyzer.resetAccumulators();

        // Coarse pass: the lag from at most about coarseFrameBudget frames spread
        // over the whole recording, frames taken without an offset.
        const int lastFrame = (n - frameSize) / hop;
        const int stride = std::max ((lastFrame + 1) / coarseFrameBudget, 1);

        for (int q = 0; q <= lastFrame; q += stride)
        {
            const auto start = (size_t) q * (size_t) hop;

            if (FFTAnalyzer::sumOfSquares (P + start, frameSize) < FFTAnalyzer::energyGate)
                continue;

            analyzer.transformFrame (P + start, analyzer.pickupFrameSpectrum.data(), fft);
            analyzer.transformFrame (M + start, analyzer.micFrameSpectrum.data(), fft);
            analyzer.addLagCross (rate);
        }

        // Unlike live training, an early microphone (negative lag) is kept too.
        const int lag = analyzer.lagFromCrossSums (fft, work.data());
        analyzer.lagSamples = lag;
        analyzer.lagLocked = true;

        const auto pickupOffset = (size_t) std::max (-lag, 0);
        const auto micOffset = (size_t) std::max (lag, 0);
        const auto used = (size_t) n - std::max (pickupOffset, micOffset);

        // Main pass: every hop of the aligned recordings.
        for (size_t t = 0; t + frameSize <= used; t += hop)
        {
            if (FFTAnalyzer::sumOfSquares (P + pickupOffset + t, frameSize) < FFTAnalyzer::energyGate)
                continue;

            analyzer.transformFrame (P + pickupOffset + t, analyzer.pickupFrameSpectrum.data(), fft);
            analyzer.transformFrame (M + micOffset + t, analyzer.micFrameSpectrum.data(), fft);
            analyzer.accumulateFrame();
            ++count;
        }

        // Fine pass: every second hop, longer frames; not counted.
        for (size_t t = 0; t + fineSize <= used; t += fineHop)
        {
            if (FFTAnalyzer::sumOfSquares (P + pickupOffset + t, fineSize) < FFTAnalyzer::energyGate)
                continue;

            analyzer.accumulateFineFrame (P + pickupOffset + t, M + micOffset + t);
        }
    });

    if (count == 0)
        return failure ("No valid training frames found. Check that the recordings contain audio.");

    processor.trainingFrames = count;

    // Played at the host rate (resampled when the rates differ, and again after a
    // later change of the host rate). Stops playback and swaps the buffers in
    // while the audio thread is outside its transport step; the old recordings
    // are freed here, on this thread.
    processor.installRecordings (std::move (pickup), std::move (mic), n, rate);

    return {};
}

Status trainFromFiles (VelorinProcessor& processor, const juce::File& pickupFile, const juce::File& micFile)
{
    auto status = loadRecordings (processor, pickupFile, micFile);

    if (! status.isError)
    {
        processor.rememberRecordings (pickupFile, micFile);
        processor.generateTransferFunction();
    }

    return status;
}

Status loadForPlayback (VelorinProcessor& processor, const juce::File& pickupFile, const juce::File& micFile)
{
    juce::AudioBuffer<float> pickup, mic;
    double rate = 0.0;
    int n = 0;

    if (auto status = readPair (pickupFile, micFile, pickup, mic, rate, n); status.isError)
        return status;

    processor.installRecordings (std::move (pickup), std::move (mic), n, rate);
    return {};
}
} // namespace FileTraining
