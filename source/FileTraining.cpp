#include "FileTraining.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace FileTraining
{
namespace
{
constexpr int frameSize = FFTAnalyzer::frameSize;   // 8192
constexpr int hop = FFTAnalyzer::hopSize;           // 4096
constexpr int fineSize = FFTAnalyzer::fineSize;     // 16384
constexpr int fineHop = FFTAnalyzer::fineSize / 2;  // 8192

// Samples of each recording read at a time while streaming.
constexpr int chunkSize = 16 * hop;

Status failure (const juce::String& message, const juce::File& file = {})
{
    Status s;
    s.message = message;
    s.isError = true;
    s.file = file;
    return s;
}

// Float files may go over full scale, but no recording goes 60 dB over it: a
// sample beyond that is a broken or mis-scaled file. The bound also keeps the
// analysis in range: a 16384-sample frame of such samples has a power of at
// most (16384 x 1000)^2, about 3e14, where single precision overflows at 3e38
// (samples near 1e30 overflowed it and came out as a silent "match").
constexpr float loudestSample = 1000.0f;   // +60 dBFS

// "44.1 kHz", "48 kHz", "22.05 kHz".
juce::String rateText (double rate)
{
    return juce::String (rate / 1000.0, 3).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") + " kHz";
}

// "1:02:03" or "10:01".
juce::String duration (double seconds)
{
    const auto s = (juce::int64) seconds;
    return s >= 3600 ? juce::String::formatted ("%d:%02d:%02d", (int) (s / 3600), (int) (s / 60 % 60), (int) (s % 60))
                     : juce::String::formatted ("%d:%02d", (int) (s / 60), (int) (s % 60));
}
} // namespace

//==============================================================================
struct RecordingPair::Source
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::File file;
    juce::int64 length = 0;
    bool isPickup = true;
    bool compressed = false;                // a header whose length its bytes cannot bound
    juce::int64 inputUsedUpAt = -1;         // the earliest end of a read that found the input used up
    juce::int64 readEnd = 0;                // where the last read ended
};

namespace
{
// Sample rates a recording can have (a header stating another is damaged).
constexpr double lowestRate = 1000.0, highestRate = 1.0e6;

// More samples than a decoder holds back after its input is used up (a FLAC
// block has at most 65535).
constexpr juce::int64 decoderHoldBack = 1 << 16;
} // namespace

RecordingPair::RecordingPair()
{
    formats.registerBasicFormats();
}

RecordingPair::~RecordingPair() = default;

Status RecordingPair::open (const juce::File& pickupFile, const juce::File& micFile)
{
    if (auto status = openFiles (pickupFile, micFile); status.isError)
        return status;

    return checkLengths();
}

Status RecordingPair::openFiles (const juce::File& pickupFile, const juce::File& micFile)
{
    const auto openOne = [this] (const juce::File& file, bool isPickup) -> std::unique_ptr<Source> {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        // A header that makes no sense (no channels, no usable sample rate,
        // more samples than a buffer can hold) counts as unreadable.
        if (reader == nullptr || reader->numChannels < 1 || ! (reader->sampleRate >= lowestRate && reader->sampleRate <= highestRate)
            || reader->lengthInSamples < 0 || reader->lengthInSamples > std::numeric_limits<int>::max())
            return nullptr;

        auto source = std::make_unique<Source>();
        source->length = reader->lengthInSamples;

        // An uncompressed file cannot hold more samples than its bytes: a
        // header claiming more is believed only as far as they go.
        const auto& name = reader->getFormatName();

        if (name.startsWithIgnoreCase ("WAV") || name.startsWithIgnoreCase ("AIFF"))
        {
            const auto bytesPerFrame = (juce::int64) std::max (1u, reader->numChannels * reader->bitsPerSample / 8u);
            source->length = std::min (source->length, file.getSize() / bytesPerFrame);
        }
        else
        {
            source->compressed = true;
        }

        source->reader = std::move (reader);
        source->file = file;
        source->isPickup = isPickup;
        return source;
    };

    pickupSource = openOne (pickupFile, true);
    if (pickupSource == nullptr)
        return failure ("Could not read pickup file.", pickupFile);

    micSource = openOne (micFile, false);
    if (micSource == nullptr)
        return failure ("Could not read microphone file.", micFile);

    const double pickupRate = pickupSource->reader->sampleRate, micRate = micSource->reader->sampleRate;

    if (pickupRate != micRate)
        return failure ("Files must have the same sample rate (pickup " + rateText (pickupRate) + ", microphone "
                        + rateText (micRate) + ").");

    sampleRate = pickupRate;
    dataEnded = false;
    shorterLength = std::min (pickupSource->length, micSource->length);
    return {};
}

Status RecordingPair::checkLengths() const
{
    const auto difference = std::abs (pickupSource->length - micSource->length);

    if (difference > (juce::int64) (sampleRate * 0.5))
        return failure ("Files must be the same length (record both simultaneously). These differ by "
                        + juce::String ((double) difference / sampleRate, 1) + " seconds.");

    if (shorterLength < minimumLength)
        return failure ("Recordings must be at least " + juce::String ((int) std::ceil ((double) minimumLength / sampleRate))
                        + " seconds long (yours: " + juce::String ((int) ((double) shorterLength / sampleRate)) + "s).");

    return {};
}

Status RecordingPair::readOne (Source& source, juce::int64 start, int count, float* dest)
{
    // First channel only; the framework converts every sample format to
    // floats in -1..1. A file whose data cannot be read (a corrupt or
    // truncated stream the reader notices) counts as unreadable.
    float* const channels[] = { dest };

    // The framework's FLAC reader does not recover from a seek past the end of
    // the data (a header that overstates the length): every later read gives
    // zeros. A compressed file is therefore opened afresh before reading
    // backwards; forward reads only ever move on.
    if (source.compressed && start < source.readEnd)
    {
        source.reader.reset (formats.createReaderFor (source.file));

        if (source.reader == nullptr)
            return failure (source.isPickup ? "Could not read pickup file." : "Could not read microphone file.", source.file);
    }

    source.readEnd = start + count;

    if (! source.reader->read (channels, 1, start, count))
        return failure (source.isPickup ? "Could not read pickup file." : "Could not read microphone file.", source.file);

    // Float files can hold NaN or infinity, which would poison every sum, the
    // fit and the convolution for good.
    bool silent = true;

    for (int i = 0; i < count; ++i)
    {
        if (! std::isfinite (dest[i]))
            return failure ("Files must not contain NaN or infinite samples.", source.file);

        if (std::abs (dest[i]) > loudestSample)
            return failure ("Files must not contain samples louder than +60 dBFS.", source.file);

        silent = silent && dest[i] == 0.0f;
    }

    // The readers give zeros past the end of the data. A compressed file
    // whose header states more than its data holds ends where its input ran
    // out, plus what its decoder may still have held back then: silence read
    // beyond that cannot come from the file.
    if (source.compressed && source.reader->input != nullptr && source.reader->input->isExhausted())
    {
        if (source.inputUsedUpAt < 0 || start + count < source.inputUsedUpAt)
            source.inputUsedUpAt = start + count;

        const auto end = source.inputUsedUpAt + decoderHoldBack;

        if (silent && start >= end && end < source.length)
        {
            source.length = end;
            shorterLength = std::min (shorterLength, end);
            dataEnded = true;
        }
    }

    return {};
}

Status RecordingPair::read (juce::int64 pickupStart, juce::int64 micStart, int count, float* pickup, float* mic)
{
    if (auto s = readOne (*pickupSource, pickupStart, count, pickup); s.isError)
        return s;

    return readOne (*micSource, micStart, count, mic);
}

//==============================================================================
namespace
{
// Streams the pair through the processor's analyzer: the lag from a coarse
// pass over frames spread across the recordings, then every hop of the
// aligned recordings (and every second hop of longer frames). The frames and
// the order they are summed in are those of a pass over whole recordings in
// memory, so the sums are the same to the bit.
Status analyse (VelorinProcessor& processor, RecordingPair& pair, int& count)
{
    const double rate = pair.rate();
    auto& analyzer = processor.analyzer;
    Status status;
    count = 0;

    // The analyzer's frameFFT belongs to the audio thread's display step, which
    // keeps running meanwhile; the framework does not promise that one FFT object
    // may run two transforms at once, so this call uses its own FFT of the same
    // order and its own work buffer. The window is only read.
    const juce::dsp::FFT fft (FFTAnalyzer::frameOrder);
    std::vector<float> work (2 * (size_t) frameSize, 0.0f);
    std::vector<float> P ((size_t) (chunkSize + fineSize)), M ((size_t) (chunkSize + fineSize));

    // Everything below writes the analyzer's training state (sums, frame
    // spectra, lag, the fine transform and its scratch) and the analysis rate,
    // which the audio thread uses only inside its capture step. That step is
    // kept out for the whole analysis, so the two threads never share them.
    processor.runOutsideCapture ([&] {
        processor.analysisSampleRate = rate;
        analyzer.resetAccumulators();

        // Coarse pass: the lag from at most about coarseFrameBudget frames spread
        // over the whole recording, frames taken without an offset.
        const auto lastFrame = (pair.length() - frameSize) / hop;
        const auto stride = std::max<juce::int64> ((lastFrame + 1) / coarseFrameBudget, 1);

        for (juce::int64 q = 0; q <= lastFrame && q * hop + frameSize <= pair.length(); q += stride)
        {
            const auto start = q * hop;

            if (status = pair.read (start, start, frameSize, P.data(), M.data()); status.isError)
                return;

            if (FFTAnalyzer::sumOfSquares (P.data(), frameSize) < FFTAnalyzer::energyGate)
                continue;

            analyzer.transformFrame (P.data(), analyzer.pickupFrameSpectrum.data(), fft);
            analyzer.transformFrame (M.data(), analyzer.micFrameSpectrum.data(), fft);
            analyzer.addLagCross (rate);
        }

        // Unlike live training, an early microphone (negative lag) is kept too.
        const int lag = analyzer.lagFromCrossSums (fft, work.data());
        analyzer.lagSamples = lag;
        analyzer.lagLocked = true;

        const auto pickupOffset = (juce::int64) std::max (-lag, 0);
        const auto micOffset = (juce::int64) std::max (lag, 0);
        const auto used = [&] { return pair.length() - std::max (pickupOffset, micOffset); };

        // P and M hold the aligned samples base .. base + filled. Main frames
        // (every hop) and fine frames (every second hop, twice as long) are
        // taken as soon as their samples are in, each in its own order.
        juce::int64 base = 0, nextMain = 0, nextFine = 0;
        int filled = 0;

        for (;;)
        {
            const auto toRead = (int) std::clamp<juce::int64> (used() - (base + filled), 0, (juce::int64) P.size() - filled);

            if (toRead > 0)
            {
                if (status = pair.read (pickupOffset + base + filled, micOffset + base + filled, toRead, P.data() + filled, M.data() + filled);
                    status.isError)
                    return;

                // A file found to end early leaves the samples from its end on
                // out of every frame.
                filled = (int) std::clamp<juce::int64> (used() - base, 0, filled + toRead);
            }

            for (; nextMain + frameSize <= base + filled; nextMain += hop)
            {
                const auto* p = P.data() + (nextMain - base);

                if (FFTAnalyzer::sumOfSquares (p, frameSize) < FFTAnalyzer::energyGate)
                    continue;

                analyzer.transformFrame (p, analyzer.pickupFrameSpectrum.data(), fft);
                analyzer.transformFrame (M.data() + (nextMain - base), analyzer.micFrameSpectrum.data(), fft);
                analyzer.accumulateFrame();
                ++count;
            }

            for (; nextFine + fineSize <= base + filled; nextFine += fineHop)
            {
                const auto* p = P.data() + (nextFine - base);

                if (FFTAnalyzer::sumOfSquares (p, fineSize) < FFTAnalyzer::energyGate)
                    continue;

                analyzer.accumulateFineFrame (p, M.data() + (nextFine - base));
            }

            if (toRead <= 0)
                break;

            // Keep only what a later frame still needs.
            const auto keepFrom = (int) (std::min (nextMain, nextFine) - base);
            std::memmove (P.data(), P.data() + keepFrom, sizeof (float) * (size_t) (filled - keepFrom));
            std::memmove (M.data(), M.data() + keepFrom, sizeof (float) * (size_t) (filled - keepFrom));
            base += keepFrom;
            filled -= keepFrom;
        }
    });

    return status;
}

// Reads the whole of both recordings into buffers of exactly their length
// (which their data, not a header, decided).
Status readWhole (RecordingPair& pair, juce::AudioBuffer<float>& pickup, juce::AudioBuffer<float>& mic)
{
    const auto n = (int) pair.length();
    pickup.setSize (1, n);
    mic.setSize (1, n);

    for (int start = 0; start < n; start += chunkSize)
    {
        const int count = std::min (chunkSize, n - start);

        if (auto s = pair.read (start, start, count, pickup.getWritePointer (0, start), mic.getWritePointer (0, start)); s.isError)
            return s;
    }

    return {};
}

juce::String playbackLimitText()
{
    return "Recordings longer than " + juce::String (juce::roundToInt (longestPlaybackSeconds / 60.0)) + " minutes are not kept for playback";
}
} // namespace

Status loadRecordings (VelorinProcessor& processor, const juce::File& pickupFile, const juce::File& micFile, Keep keep)
{
    RecordingPair pair;

    if (auto status = pair.open (pickupFile, micFile); status.isError)
        return status;

    int count = 0;

    if (auto status = analyse (processor, pair, count); status.isError)
        return status;

    if (pair.ended() && pair.length() < minimumLength)
        return failure ("Recordings must be at least " + juce::String ((int) std::ceil ((double) minimumLength / pair.rate()))
                        + " seconds long (yours: " + juce::String ((int) ((double) pair.length() / pair.rate())) + "s of audio data).");

    Status result;
    result.verdict = PairJudge::judge (processor.analyzer, count, pair.rate());
    const auto& verdict = result.verdict;

    if (verdict.refused())
    {
        // Nothing of a refused pair is kept: no frames to Generate from, and
        // the match in effect stays.
        processor.runOutsideCapture ([&] { processor.analyzer.resetAccumulators(); });
        processor.trainingFrames = 0;
        result.isError = true;
        result.message = verdict.message;
        result.file = verdict.side == PairJudge::Side::pickup ? pickupFile : verdict.side == PairJudge::Side::microphone ? micFile : juce::File();
        return result;
    }

    processor.trainingFrames = count;
    result.isWarning = verdict.kind == PairJudge::Kind::warning;
    result.message = result.isWarning ? juce::String (verdict.message) : juce::String (verdict.summary()) + ".";

    if (keep == Keep::nothing)
        return result;

    // Played at the host rate (resampled when the rates differ, and again after a
    // later change of the host rate). Stops playback and swaps the buffers in
    // while the audio thread is outside its transport step; the old recordings
    // are freed here, on this thread.
    juce::AudioBuffer<float> pickup, mic;

    if ((double) pair.length() <= longestPlaybackSeconds * pair.rate())
    {
        if (auto status = readWhole (pair, pickup, mic); status.isError)
            return status;

        processor.installRecordings (std::move (pickup), std::move (mic), pair.length(), pair.rate());
        processor.recordingsProblem.clear();
    }
    else
    {
        // Trained, but the recordings of an earlier pair must not play for this one.
        processor.installRecordings (std::move (pickup), std::move (mic), 0, pair.rate());
        processor.recordingsProblem = playbackLimitText() + " (these are " + duration ((double) pair.length() / pair.rate()) + " long).";
        result.message += " " + processor.recordingsProblem;
    }

    return result;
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
    RecordingPair pair;

    if (auto status = pair.open (pickupFile, micFile); status.isError)
        return status;

    if ((double) pair.length() > longestPlaybackSeconds * pair.rate())
        return failure (playbackLimitText() + " (these are " + duration ((double) pair.length() / pair.rate()) + " long). Training from them still works.");

    juce::AudioBuffer<float> pickup, mic;

    if (auto status = readWhole (pair, pickup, mic); status.isError)
        return status;

    // A file that turned out shorter than its header stated is played only as
    // far as its data goes.
    processor.installRecordings (std::move (pickup), std::move (mic), pair.length(), pair.rate());
    return {};
}
} // namespace FileTraining
