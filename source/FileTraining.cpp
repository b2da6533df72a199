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

// Whether every chunk of a WAV (RIFF, RIFX, RF64) or AIFF file other than its
// audio data fits in the file's bytes; true for other formats. The
// framework's WAV and AIFF readers allocate a metadata chunk ("bext", "smpl",
// "inst", "cue ", AIFF's "INST") at the size its header states before
// reading it, so a few bytes claiming 4 GB would take 4 GB. The audio data
// may claim more than is there (a recording cut short); the length is bound by
// the bytes later.
bool chunksFitTheFile (const juce::File& file)
{
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return true;   // the reader will say it cannot read it

    char magic[12] = {};
    if (in.read (magic, 12) != 12)
        return true;

    const juce::String outer (magic, 4), form (magic + 8, 4);
    const bool bigEndian = outer == "RIFX" || outer == "FORM";

    if (! (((outer == "RIFF" || outer == "RIFX" || outer == "RF64") && form == "WAVE")
           || (outer == "FORM" && (form == "AIFF" || form == "AIFC"))))
        return true;

    const auto total = in.getTotalLength();

    for (juce::int64 at = 12; at + 8 <= total;)
    {
        char header[8];
        in.setPosition (at);
        if (in.read (header, 8) != 8)
            break;

        const juce::String id (header, 4);
        const auto size = (juce::int64) (bigEndian ? juce::ByteOrder::bigEndianInt (header + 4) : juce::ByteOrder::littleEndianInt (header + 4));
        const auto remaining = total - (at + 8);

        if (id == "data" || id == "SSND")
        {
            if (size > remaining || size == 0xffffffff)
                break;   // the audio runs to the end of what is there
        }
        else if (size > remaining)
        {
            return false;
        }

        at += 8 + size + (size & 1);
    }

    return true;
}

// Why a recording could not be opened: not there, or not audio this program
// reads (a folder, a text file, a damaged header, an unknown format).
juce::String unopenableText (bool pickup, const juce::File& file)
{
    const juce::String which = pickup ? "pickup" : "microphone";

    if (! file.exists())
        return "Could not read the " + which + " file: it is not there any more.";

    return "Could not read the " + which + " file: it is not an audio file this program reads (WAV, AIFF, FLAC or Ogg Vorbis).";
}

// A recording whose audio data the reader could not decode.
juce::String unreadableText (bool pickup)
{
    return juce::String ("Could not read the ") + (pickup ? "pickup" : "microphone") + " file: its audio data is damaged.";
}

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
    std::vector<float> channelScratch;      // the channels after the first, of one read
};

namespace
{
// Sample rates and channel counts a recording can have (a header stating
// others is damaged).
constexpr double lowestRate = 1000.0, highestRate = 1.0e6;
constexpr unsigned int maximumChannels = 256;

// More samples than a decoder holds back after its input is used up (a FLAC
// block has at most 65535).
constexpr juce::int64 decoderHoldBack = 1 << 16;
} // namespace

RecordingPair::RecordingPair()
{
    formats.registerBasicFormats();
}

RecordingPair::~RecordingPair() = default;

Status RecordingPair::open (const juce::File& pickupFile, const juce::File& micFile, juce::int64 minimum)
{
    if (auto status = openFiles (pickupFile, micFile); status.isError)
        return status;

    return checkLengths (minimum);
}

Status RecordingPair::openFiles (const juce::File& pickupFile, const juce::File& micFile)
{
    const auto openOne = [this] (const juce::File& file, bool isPickup) -> std::unique_ptr<Source> {
        if (! chunksFitTheFile (file))
            return nullptr;

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        // A header that makes no sense (no channels or more than any recording
        // has, a sample size no format has, no usable sample rate, more samples
        // than a buffer can hold) counts as unreadable. The framework's readers
        // take a channel count that does not fit an int (an AIFF header's
        // negative count) and then index the caller's channel array before its
        // start, and the AIFF reader loops for ever on a frame larger than its
        // 5760-byte buffer (256 channels of 64 bits are 2048 bytes).
        if (reader == nullptr || reader->numChannels < 1 || reader->numChannels > maximumChannels
            || reader->bitsPerSample < 1 || reader->bitsPerSample > 64
            || ! (reader->sampleRate >= lowestRate && reader->sampleRate <= highestRate)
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
        return failure (unopenableText (true, pickupFile), pickupFile);

    micSource = openOne (micFile, false);
    if (micSource == nullptr)
        return failure (unopenableText (false, micFile), micFile);

    const double pickupRate = pickupSource->reader->sampleRate, micRate = micSource->reader->sampleRate;

    if (pickupRate != micRate)
        return failure ("Files must have the same sample rate (pickup " + rateText (pickupRate) + ", microphone "
                        + rateText (micRate) + ").");

    sampleRate = pickupRate;
    dataEnded = false;
    shorterLength = std::min (pickupSource->length, micSource->length);
    return {};
}

Status RecordingPair::checkLengths (juce::int64 minimum) const
{
    const auto difference = std::abs (pickupSource->length - micSource->length);

    if (difference > (juce::int64) (sampleRate * lengthToleranceSeconds))
        return failure ("The recordings differ in length by " + juce::String ((double) difference / sampleRate, 1)
                        + " seconds; at most " + juce::String (lengthToleranceSeconds, 1)
                        + " are accepted (record both at once, started within " + juce::String (juce::roundToInt (alignmentReachSeconds))
                        + " seconds of each other).");

    if (shorterLength < minimum)
        return failure ("Recordings must be at least " + juce::String ((int) std::ceil ((double) minimum / sampleRate))
                        + " seconds long (yours: " + juce::String ((int) ((double) shorterLength / sampleRate)) + "s).");

    return {};
}

Status RecordingPair::readOne (Source& source, juce::int64 start, int count, float* dest, float* right)
{
    // Every channel is read (the framework converts every sample format to
    // floats in -1..1): the first into dest, the others into the source's
    // scratch. A file whose data cannot be read (a corrupt or truncated
    // stream the reader notices) counts as unreadable.
    const int numChannels = (int) source.reader->numChannels;
    source.channelScratch.resize ((size_t) (numChannels - 1) * (size_t) count);
    std::vector<float*> channels { dest };

    for (int c = 1; c < numChannels; ++c)
        channels.push_back (source.channelScratch.data() + (size_t) (c - 1) * (size_t) count);

    // The framework's FLAC reader does not recover from a seek past the end of
    // the data (a header that overstates the length): every later read gives
    // zeros. A compressed file is therefore opened afresh before reading
    // backwards; forward reads only ever move on.
    if (source.compressed && start < source.readEnd)
    {
        source.reader.reset (formats.createReaderFor (source.file));

        if (source.reader == nullptr)
            return failure (unreadableText (source.isPickup), source.file);
    }

    source.readEnd = start + count;

    if (! source.reader->read (channels.data(), numChannels, start, count))
        return failure (unreadableText (source.isPickup), source.file);

    // Float files can hold NaN or infinity, which would poison every sum, the
    // fit and the convolution for good.
    bool silent = true;
    std::vector<bool> sounds ((size_t) numChannels, false);

    for (int c = 0; c < numChannels; ++c)
    {
        const float* x = channels[(size_t) c];

        for (int i = 0; i < count; ++i)
        {
            if (! std::isfinite (x[i]))
                return failure ("Files must not contain NaN or infinite samples.", source.file);

            if (std::abs (x[i]) > loudestSample)
                return failure ("Files must not contain samples louder than +60 dBFS.", source.file);

            sounds[(size_t) c] = sounds[(size_t) c] || x[i] != 0.0f;
        }

        silent = silent && ! sounds[(size_t) c];
    }

    // More than one channel: the microphone's first two apart when `right`
    // asks for them (their powers are averaged in the analysis), otherwise
    // the mean of the channels. A channel without one sound in the read is
    // left out, as in live training (a mono source on one side only).
    if (numChannels >= 2)
    {
        std::vector<const float*> heard;

        for (int c = 0; c < numChannels; ++c)
            if (sounds[(size_t) c])
                heard.push_back (channels[(size_t) c]);

        if (right != nullptr)
        {
            std::fill (right, right + count, 0.0f);

            if (heard.size() >= 2)
            {
                std::copy (heard[1], heard[1] + count, right);
                std::copy (heard[0], heard[0] + count, dest);
            }
            else if (heard.size() == 1)
            {
                std::copy (heard[0], heard[0] + count, dest);
            }
        }
        else if (heard.size() == 1)
        {
            std::copy (heard[0], heard[0] + count, dest);
        }
        else if (heard.size() >= 2)
        {
            const float scale = 1.0f / (float) heard.size();

            for (int i = 0; i < count; ++i)
            {
                float sum = 0.0f;

                for (const auto* x : heard)
                    sum += x[i];

                dest[i] = sum * scale;
            }
        }
    }
    else if (right != nullptr)
    {
        std::fill (right, right + count, 0.0f);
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

juce::int64 RecordingPair::lengthOf (bool pickup) const noexcept
{
    return (pickup ? pickupSource : micSource)->length;
}

Status RecordingPair::readSpan (bool pickup, juce::int64 start, int count, float* dest, float* right)
{
    auto& source = pickup ? *pickupSource : *micSource;
    std::fill (dest, dest + count, 0.0f);

    if (right != nullptr)
        std::fill (right, right + count, 0.0f);

    const auto from = std::max<juce::int64> (start, 0), to = std::min<juce::int64> (start + count, source.length);
    return to > from ? readOne (source, from, (int) (to - from), dest + (from - start), right != nullptr ? right + (from - start) : nullptr)
                     : Status {};
}

Status RecordingPair::read (juce::int64 pickupStart, juce::int64 micStart, int count, float* pickup, float* mic, float* micRight)
{
    if (auto s = readOne (*pickupSource, pickupStart, count, pickup); s.isError)
        return s;

    if (micDrift != 0.0)
        return readMicDrifting (micStart, count, mic, micRight);

    return readOne (*micSource, micStart, count, mic, micRight);
}

namespace
{
// The windowed-sinc kernel of the drift correction: taps either side of the
// position, Blackman-windowed, tabulated at kernelPhases points per sample
// and read with linear interpolation. Its passband is flat within 0.01 dB to
// 0.8 of the Nyquist frequency (above every band the match is judged on).
constexpr int kernelTaps = 24, kernelPhases = 512;

const std::vector<float>& sincKernel()
{
    // Built once; a function-local static is initialised thread-safely.
    static const std::vector<float> table = [] {
        std::vector<float> t ((size_t) (2 * kernelTaps * kernelPhases + 2));

        for (size_t i = 0; i < t.size(); ++i)
        {
            const double x = (double) i / kernelPhases - kernelTaps;
            const double sinc = x == 0.0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * x) / (juce::MathConstants<double>::pi * x);
            const double window = std::abs (x) >= kernelTaps ? 0.0
                                                             : 0.42 + 0.5 * std::cos (juce::MathConstants<double>::pi * x / kernelTaps)
                                                                   + 0.08 * std::cos (2.0 * juce::MathConstants<double>::pi * x / kernelTaps);
            t[i] = (float) (sinc * window);
        }

        return t;
    }();

    return table;
}
} // namespace

Status RecordingPair::readMicDrifting (juce::int64 start, int count, float* mic, float* right)
{
    // The positions read, with the kernel's reach either side.
    const auto at = [this] (juce::int64 m) { return (double) m + micDrift * (double) (m - micOrigin); };
    const auto first = (juce::int64) std::floor (at (start)) - kernelTaps;
    const auto last = (juce::int64) std::floor (at (start + count - 1)) + kernelTaps + 1;
    const auto span = (int) (last - first + 1);
    driftScratch.resize ((size_t) span);
    driftScratchRight.resize (right != nullptr ? (size_t) span : 0);

    if (auto s = readSpan (false, first, span, driftScratch.data(), right != nullptr ? driftScratchRight.data() : nullptr); s.isError)
        return s;

    const auto& kernel = sincKernel();
    float weights[2 * kernelTaps];

    for (int i = 0; i < count; ++i)
    {
        const double t = at (start + i);
        const auto base = (juce::int64) std::floor (t);
        const double fraction = t - (double) base;

        // Tap k (sample base + k) weighs h(k - fraction), k = 1 - taps .. taps.
        for (int k = 1 - kernelTaps; k <= kernelTaps; ++k)
        {
            const double x = ((double) k - fraction + kernelTaps) * kernelPhases;
            const auto index = (size_t) x;
            const auto w = (float) (x - (double) index);
            weights[k + kernelTaps - 1] = kernel[index] + w * (kernel[index + 1] - kernel[index]);
        }

        const auto offset = (size_t) (base - first + 1 - kernelTaps);
        float sum = 0.0f, sumRight = 0.0f;

        for (int j = 0; j < 2 * kernelTaps; ++j)
        {
            sum += weights[j] * driftScratch[offset + (size_t) j];

            if (right != nullptr)
                sumRight += weights[j] * driftScratchRight[offset + (size_t) j];
        }

        mic[i] = sum;

        if (right != nullptr)
            right[i] = sumRight;
    }

    return {};
}

bool RecordingPair::stereoMic() const noexcept
{
    return micSource != nullptr && micSource->reader->numChannels >= 2;
}

//==============================================================================
namespace
{
// The coarse alignment of two recordings from separate recorders. Both are
// decimated to about correlationRate (a triangular filter, whose zeros at the
// multiples of the new rate keep what folds onto the correlation band low),
// and blocks of the pickup spread over the whole overlap are correlated with
// the microphone around them, reach samples either way. The blocks' cross
// spectra are summed and phase-transformed (each bin of the correlation band
// weighted to unit magnitude: a sharp peak despite a body's or a room's
// resonances), so one inverse transform gives the correlation over every
// offset. Cost: at most alignmentBlockBudget blocks of 5.5 s, two transforms
// of 64k points each, whatever the recordings' length.
constexpr double correlationRate = 6000.0;
constexpr double correlationLowHz = 150.0, correlationHighHz = 2400.0;
constexpr int alignmentBlockBudget = 48;

// How far above the correlation's RMS over the searched offsets its peak
// must stand to be taken: two unrelated recordings peak near 4.5 times the
// RMS over this many offsets; the same take at hundreds of times.
constexpr double alignmentPeakRatio = 10.0;

// Adds conj(P) M of the transformed blocks' bins lo..hi to the sums.
void addCross (const std::vector<float>& P, const std::vector<float>& M, int lo, int hi, std::vector<double>& re, std::vector<double>& im)
{
    for (int k = lo; k <= hi; ++k)
    {
        const double pr = P[2 * (size_t) k], pi = P[2 * (size_t) k + 1], mr = M[2 * (size_t) k], mi = M[2 * (size_t) k + 1];
        re[(size_t) k] += pr * mr + pi * mi;
        im[(size_t) k] += pr * mi - pi * mr;
    }
}

// The phase-transformed cross-correlation of a cross spectrum (bins lo..hi
// of an fft-point transform; the others count as zero): each bin weighted to
// unit magnitude, so that the peak is sharp whatever the instrument's and the
// room's colour. `out` (2 x the transform's size) receives the correlation,
// lag j at index j (negative lags from the end).
void phaseTransformedCorrelation (const std::vector<double>& re, const std::vector<double>& im, int lo, int hi,
                                  const juce::dsp::FFT& fft, std::vector<float>& out)
{
    const int N = fft.getSize();
    std::fill (out.begin(), out.end(), 0.0f);

    for (int k = lo; k <= hi; ++k)
    {
        const double magnitude = std::hypot (re[(size_t) k], im[(size_t) k]);

        if (magnitude > 0.0)
        {
            out[2 * (size_t) k] = out[2 * (size_t) (N - k)] = (float) (re[(size_t) k] / magnitude);
            out[2 * (size_t) k + 1] = (float) (im[(size_t) k] / magnitude);
            out[2 * (size_t) (N - k) + 1] = -out[2 * (size_t) k + 1];
        }
    }

    fft.performRealOnlyInverseTransform (out.data());
}

// Decimates `count` outputs: out[j] is the triangle-weighted sum of x around
// x[q + j q] (x holds q samples before the first output's centre and after
// the last's).
void decimate (const float* x, int q, int count, float* out)
{
    for (int j = 0; j < count; ++j)
    {
        const float* centre = x + q + (size_t) j * (size_t) q;
        float sum = (float) q * centre[0];

        for (int i = 1; i < q; ++i)
            sum += (float) (q - i) * (centre[i] + centre[-i]);

        out[j] = sum;
    }
}

} // namespace

Status findAlignment (RecordingPair& pair, Alignment& found)
{
    found = {};
    const double rate = pair.rate();
    const int q = std::max (1, (int) std::lround (rate / correlationRate));
    const double decimatedRate = rate / q;
    const int reach = (int) std::ceil (alignmentReachSeconds * decimatedRate) + 1;

    int order = 16;
    while ((1 << order) - 2 * reach < (1 << (order - 1)))
        ++order;

    const int N = 1 << order, B = N - 2 * reach;
    const juce::int64 overlap = std::min (pair.lengthOf (true), pair.lengthOf (false)) / q;
    const juce::int64 blocks = std::max<juce::int64> (overlap / B, 1);
    const auto used = (int) std::min<juce::int64> (blocks, alignmentBlockBudget);

    const juce::dsp::FFT fft (order);
    std::vector<float> raw ((size_t) (B + 2 * reach + 2) * (size_t) q);
    std::vector<float> P (2 * (size_t) N), M (2 * (size_t) N);
    std::vector<double> crossRe ((size_t) N / 2 + 1, 0.0), crossIm ((size_t) N / 2 + 1, 0.0);
    const auto lo = (int) std::ceil (correlationLowHz * N / decimatedRate);
    const auto hi = (int) std::min (std::floor (correlationHighHz * N / decimatedRate), std::floor (0.4 * N));

    for (int b = 0; b < used; ++b)
    {
        const juce::int64 start = (juce::int64) b * blocks / used * B;   // decimated

        // The samples around each decimated one, q before and after.
        std::fill (P.begin(), P.end(), 0.0f);
        std::fill (M.begin(), M.end(), 0.0f);

        if (auto s = pair.readSpan (true, start * q - q, (B + 2) * q, raw.data()); s.isError)
            return s;

        decimate (raw.data(), q, B, P.data());

        if (FFTAnalyzer::sumOfSquares (P.data(), B) <= 0.0f)
            continue;

        if (auto s = pair.readSpan (false, (start - reach) * q - q, (B + 2 * reach + 2) * q, raw.data()); s.isError)
            return s;

        decimate (raw.data(), q, B + 2 * reach, M.data());
        fft.performRealOnlyForwardTransform (P.data(), true);
        fft.performRealOnlyForwardTransform (M.data(), true);
        addCross (P, M, lo, hi, crossRe, crossIm);
    }

    // The block's sample n of the pickup meets the microphone's sample n + j
    // of its longer block, which starts reach samples early: offset j - reach.
    phaseTransformedCorrelation (crossRe, crossIm, lo, hi, fft, P);

    int best = 0;
    double peak = 0.0, squares = 0.0;

    for (int j = 0; j <= 2 * reach; ++j)
    {
        const double v = P[(size_t) j];
        squares += v * v;

        if (std::abs (v) > std::abs (peak))
        {
            peak = v;
            best = j;
        }
    }

    const double rms = std::sqrt (squares / (2 * reach + 1));

    if (! (rms > 0.0) || std::abs (peak) < alignmentPeakRatio * rms)
        return {};

    found.offset = (juce::int64) (best - reach) * q;
    found.inverted = peak < 0.0;

    // An offset the lag search covers with room to spare is left to it, so
    // that recordings made together are read exactly as they are.
    if (std::abs (found.offset) <= FFTAnalyzer::maxLag / 2)
        found.offset = 0;

    return measureDrift (pair, found);
}

namespace
{
// Clock drift: the lag of the microphone (moved by the offset) measured on
// driftBlocks blocks of the pickup spread from the start to the end of the
// overlap, each to a fraction of a sample (the peak of its phase-transformed
// cross-correlation in the lag band, refined by a parabola), and a straight
// line fitted through them (blocks more than driftOutlier samples off the
// first fit are left out of the second). A line that moves by less than
// driftThreshold samples over the overlap is no drift: recordings made on
// one clock are read as they are.
constexpr int driftOrder = 16, driftReach = 512, driftBlocks = 24;
constexpr double driftOutlier = 2.0, driftThreshold = 1.0, driftLimit = 1.0e-3;
} // namespace

Status measureDrift (RecordingPair& pair, Alignment& found)
{
    const int N = 1 << driftOrder, B = N - 2 * driftReach;
    const auto pickupStart = std::max<juce::int64> (-found.offset, 0), micStart = std::max<juce::int64> (found.offset, 0);
    const auto overlap = std::min (pair.lengthOf (true) - pickupStart, pair.lengthOf (false) - micStart);

    if (overlap < 4 * (juce::int64) B)
        return {};

    const juce::dsp::FFT fft (driftOrder);
    std::vector<float> P (2 * (size_t) N), M (2 * (size_t) N);
    std::vector<double> crossRe ((size_t) N / 2 + 1), crossIm ((size_t) N / 2 + 1);
    const double rate = pair.rate();
    const auto lo = (int) std::ceil (FFTAnalyzer::lagBandLow * N / rate), hi = (int) std::floor (FFTAnalyzer::lagBandHigh * N / rate);
    std::vector<double> times, lags;

    for (int b = 0; b < driftBlocks; ++b)
    {
        const auto at = pickupStart + (overlap - B) * b / (driftBlocks - 1);
        std::fill (P.begin(), P.end(), 0.0f);
        std::fill (M.begin(), M.end(), 0.0f);

        if (auto s = pair.readSpan (true, at, B, P.data()); s.isError)
            return s;

        if (FFTAnalyzer::sumOfSquares (P.data(), B) < FFTAnalyzer::energyGate)
            continue;

        if (auto s = pair.readSpan (false, at + found.offset - driftReach, B + 2 * driftReach, M.data()); s.isError)
            return s;

        fft.performRealOnlyForwardTransform (P.data(), true);
        fft.performRealOnlyForwardTransform (M.data(), true);
        std::fill (crossRe.begin(), crossRe.end(), 0.0);
        std::fill (crossIm.begin(), crossIm.end(), 0.0);
        addCross (P, M, lo, hi, crossRe, crossIm);

        auto& X = P;
        phaseTransformedCorrelation (crossRe, crossIm, lo, hi, fft, X);

        int best = 1;
        double squares = 0.0;

        for (int j = 1; j < 2 * driftReach; ++j)
        {
            squares += (double) X[(size_t) j] * X[(size_t) j];

            if (std::abs (X[(size_t) j]) > std::abs (X[(size_t) best]))
                best = j;
        }

        const double a = std::abs (X[(size_t) best - 1]), c = std::abs (X[(size_t) best]), d = std::abs (X[(size_t) best + 1]);

        if (c < alignmentPeakRatio * std::sqrt (squares / (2 * driftReach - 1)) || ! (2.0 * c - a - d > 0.0))
            continue;

        times.push_back ((double) (at - pickupStart) + 0.5 * B);
        lags.push_back ((double) (best - driftReach) + 0.5 * (a - d) / (a - 2.0 * c + d));
    }

    // The line through the lags, fitted twice (the second time without the
    // blocks far off the first).
    double slope = 0.0, intercept = 0.0;
    std::vector<bool> used (times.size(), true);

    for (int pass = 0; pass < 2; ++pass)
    {
        double n = 0, st = 0, sl = 0, stt = 0, stl = 0;

        for (size_t i = 0; i < times.size(); ++i)
            if (used[i])
                n += 1, st += times[i], sl += lags[i], stt += times[i] * times[i], stl += times[i] * lags[i];

        if (n < 4 || ! (n * stt - st * st > 0.0))
            return {};

        slope = (n * stl - st * sl) / (n * stt - st * st);
        intercept = (sl - slope * st) / n;

        for (size_t i = 0; i < times.size(); ++i)
            used[i] = std::abs (lags[i] - (intercept + slope * times[i])) <= driftOutlier;
    }

    if (std::abs (slope) * (double) overlap >= driftThreshold && std::abs (slope) <= driftLimit)
        found.drift = slope;

    return {};
}

namespace
{
// Streams the pair through the processor's analyzer: the lag from a coarse
// pass over frames spread across the recordings, then every hop of the
// aligned recordings (and every second hop of longer frames). The frames and
// the order they are summed in are those of a pass over whole recordings in
// memory, so the sums are the same to the bit.
Status analyse (VelorinProcessor& processor, RecordingPair& pair, const Alignment& alignment, int& count)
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

    // A stereo microphone's second channel, kept beside M (its first).
    const bool stereo = pair.stereoMic();
    std::vector<float> R (stereo ? M.size() : 0);

    // Everything below writes the analyzer's training state (sums, frame
    // spectra, lag, the fine transform and its scratch) and the analysis rate,
    // which the audio thread uses only inside its capture step. That step is
    // kept out for the whole analysis, so the two threads never share them.
    processor.runOutsideCapture ([&] {
        processor.analysisSampleRate = rate;
        analyzer.resetAccumulators();
        analyzer.alignmentOffset = alignment.offset;
        analyzer.alignmentReach = (juce::int64) std::ceil (alignmentReachSeconds * rate);
        analyzer.alignmentInverted = alignment.inverted;
        analyzer.alignmentDriftPpm = alignment.drift * 1.0e6;

        // The microphone moved by the coarse alignment; `aligned` samples of
        // both are there from these starts.
        const auto alignedPickup = (juce::int64) std::max<juce::int64> (-alignment.offset, 0);
        const auto alignedMic = (juce::int64) std::max<juce::int64> (alignment.offset, 0);
        const auto aligned = [&] { return std::min (pair.lengthOf (true) - alignedPickup, pair.lengthOf (false) - alignedMic); };

        // Two clocks: the microphone is read at the pickup's from here on
        // (the playback copy too).
        pair.setMicClock (alignment.drift, alignedMic);

        // Coarse pass: the lag from at most about coarseFrameBudget frames spread
        // over the whole recording, frames taken without an offset.
        const auto lastFrame = (aligned() - frameSize) / hop;
        const auto stride = std::max<juce::int64> ((lastFrame + 1) / coarseFrameBudget, 1);

        for (juce::int64 q = 0; q <= lastFrame && q * hop + frameSize <= aligned(); q += stride)
        {
            const auto start = q * hop;

            if (status = pair.read (alignedPickup + start, alignedMic + start, frameSize, P.data(), M.data()); status.isError)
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

        const auto pickupLag = (juce::int64) std::max (-lag, 0), micLag = (juce::int64) std::max (lag, 0);
        const auto pickupOffset = alignedPickup + pickupLag;
        const auto micOffset = alignedMic + micLag;
        const auto used = [&] { return aligned() - std::max (pickupLag, micLag); };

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
                if (status = pair.read (pickupOffset + base + filled, micOffset + base + filled, toRead, P.data() + filled, M.data() + filled,
                                        stereo ? R.data() + filled : nullptr);
                    status.isError)
                    return;

                // A file found to end early leaves the samples from its end on
                // out of every frame.
                filled = (int) std::clamp<juce::int64> (used() - base, 0, filled + toRead);
            }

            for (; nextMain + frameSize <= base + filled; nextMain += hop)
            {
                const auto* p = P.data() + (nextMain - base);
                const auto* m = M.data() + (nextMain - base);
                const auto* r = stereo ? R.data() + (nextMain - base) : nullptr;

                // Frames where either recording starts or stops (a stretch of
                // digital silence beside sound) are left out, as in live training.
                if (FFTAnalyzer::sumOfSquares (p, frameSize) < FFTAnalyzer::energyGate || FFTAnalyzer::cutBySilence (frameSize, p, m, r))
                    continue;

                analyzer.transformFrame (p, analyzer.pickupFrameSpectrum.data(), fft);
                analyzer.transformFrame (m, analyzer.micFrameSpectrum.data(), fft);

                // A frame whose second channel is all silence has one
                // microphone, as in live training.
                const bool stereoFrame = r != nullptr && FFTAnalyzer::sumOfSquares (r, frameSize) > 0.0f;

                if (stereoFrame)
                    analyzer.transformFrame (r, analyzer.micRightFrameSpectrum.data(), fft);

                analyzer.accumulateFrame (stereoFrame);
                ++count;
            }

            for (; nextFine + fineSize <= base + filled; nextFine += fineHop)
            {
                const auto* p = P.data() + (nextFine - base);
                const auto* m = M.data() + (nextFine - base);
                const auto* r = stereo ? R.data() + (nextFine - base) : nullptr;

                if (FFTAnalyzer::sumOfSquares (p, fineSize) < FFTAnalyzer::energyGate || FFTAnalyzer::cutBySilence (fineSize, p, m, r))
                    continue;

                analyzer.accumulateFineFrame (p, m, r != nullptr && FFTAnalyzer::sumOfSquares (r, fineSize) > 0.0f ? r : nullptr);
            }

            if (toRead <= 0)
                break;

            // Keep only what a later frame still needs.
            const auto keepFrom = (int) (std::min (nextMain, nextFine) - base);
            std::memmove (P.data(), P.data() + keepFrom, sizeof (float) * (size_t) (filled - keepFrom));
            std::memmove (M.data(), M.data() + keepFrom, sizeof (float) * (size_t) (filled - keepFrom));

            if (stereo)
                std::memmove (R.data(), R.data() + keepFrom, sizeof (float) * (size_t) (filled - keepFrom));

            base += keepFrom;
            filled -= keepFrom;
        }
    });

    return status;
}

// How many samples of both recordings there are with the microphone moved
// by `offset` (positive: it was late, so its start is skipped).
juce::int64 alignedLength (const RecordingPair& pair, juce::int64 offset)
{
    return std::max<juce::int64> (std::min (pair.lengthOf (true) - std::max<juce::int64> (-offset, 0),
                                            pair.lengthOf (false) - std::max<juce::int64> (offset, 0)),
                                  0);
}

// Reads the whole of both recordings, the microphone moved by `offset`, into
// buffers of exactly their aligned length (which their data, not a header,
// decided; alignedLength afterwards).
Status readWhole (RecordingPair& pair, juce::int64 offset, juce::AudioBuffer<float>& pickup, juce::AudioBuffer<float>& mic)
{
    const auto n = (int) alignedLength (pair, offset);
    const auto pickupStart = std::max<juce::int64> (-offset, 0), micStart = std::max<juce::int64> (offset, 0);
    pickup.setSize (1, n);
    mic.setSize (1, n);

    for (int start = 0; start < n; start += chunkSize)
    {
        const int count = std::min (chunkSize, n - start);

        if (auto s = pair.read (pickupStart + start, micStart + start, count, pickup.getWritePointer (0, start), mic.getWritePointer (0, start));
            s.isError)
            return s;
    }

    return {};
}

// " Take 2 left out: why." for every take left out; empty when none was.
juce::String leftOutText (const std::vector<TakeReport>& takes)
{
    juce::String text;

    for (size_t i = 0; i < takes.size(); ++i)
        if (takes[i].status.isError)
            text << " Take " << (int) i + 1 << " left out: " << takes[i].status.message;

    return takes.size() > 1 ? text : juce::String();
}

juce::String playbackLimitText()
{
    return "Recordings longer than " + juce::String (juce::roundToInt (longestPlaybackSeconds / 60.0)) + " minutes are not kept for playback";
}
} // namespace

namespace
{
// One take opened, aligned, analysed into the processor's analyzer (which it
// resets first) and judged on its own. A failure or a refusal is an error
// status naming the file it is about, if any; the analyzer then holds that
// take's frames.
Status analyseTake (VelorinProcessor& processor, const Take& take, juce::int64 minimum, RecordingPair& pair, int& count)
{
    count = 0;

    if (auto status = pair.open (take.pickup, take.mic, minimum); status.isError)
        return status;

    Alignment alignment;

    if (auto status = findAlignment (pair, alignment); status.isError)
        return status;

    if (auto status = analyse (processor, pair, alignment, count); status.isError)
        return status;

    if (pair.ended() && pair.length() < minimum)
        return failure ("Recordings must be at least " + juce::String ((int) std::ceil ((double) minimum / pair.rate()))
                        + " seconds long (yours: " + juce::String ((int) ((double) pair.length() / pair.rate())) + "s of audio data).");

    Status result;
    result.verdict = PairJudge::judge (processor.analyzer, count, pair.rate());
    const auto& verdict = result.verdict;

    if (verdict.refused())
    {
        result.isError = true;
        result.message = verdict.message;
        result.file = verdict.side == PairJudge::Side::pickup ? take.pickup : verdict.side == PairJudge::Side::microphone ? take.mic : juce::File();
        return result;
    }

    result.isWarning = verdict.kind == PairJudge::Kind::warning;
    result.message = result.isWarning ? juce::String (verdict.text()) : juce::String (verdict.summary()) + ".";
    return result;
}

// The training sums of the accepted takes: each take's sums added, its
// counts too, and the noise floor's minimum taken over all of them.
struct Totals
{
    std::vector<double> pickupPower, micPower, crossRe, crossIm, crossRightRe, crossRightIm, finePickup, fineMic;
    MatchTarget::FloorStatistics floor;
    int frames = 0, fineFrames = 0, stereoFrames = 0;

    void add (const FFTAnalyzer& a)
    {
        const auto sum = [] (std::vector<double>& total, const std::vector<double>& v) {
            total.resize (v.size(), 0.0);
            for (size_t k = 0; k < v.size(); ++k)
                total[k] += v[k];
        };

        sum (pickupPower, a.pickupPowerSum);
        sum (micPower, a.micPowerSum);
        sum (crossRe, a.crossSumRe);
        sum (crossIm, a.crossSumIm);
        sum (crossRightRe, a.crossRightSumRe);
        sum (crossRightIm, a.crossRightSumIm);
        sum (finePickup, a.finePickupPowerSum);
        sum (fineMic, a.fineMicPowerSum);
        frames += a.frameCount.load();
        fineFrames += a.fineFrameCount.load();
        stereoFrames += a.stereoFrames;

        if (a.floor.values < 1)
            return;

        if (floor.values < 1)
        {
            floor = a.floor;
            return;
        }

        for (size_t k = 0; k < floor.micMinimum.size() && k < a.floor.micMinimum.size(); ++k)
        {
            if (a.floor.micMinimum[k] < floor.micMinimum[k])
            {
                floor.micMinimum[k] = a.floor.micMinimum[k];
                floor.pickupAtMinimum[k] = a.floor.pickupAtMinimum[k];
            }
        }

        floor.values += a.floor.values;
    }

    // Into the analyzer, in place of what it holds (sizes as it has them).
    void installInto (FFTAnalyzer& a) const
    {
        const auto set = [] (std::vector<double>& dest, const std::vector<double>& v) {
            std::copy (v.begin(), v.begin() + (std::ptrdiff_t) std::min (v.size(), dest.size()), dest.begin());
        };

        set (a.pickupPowerSum, pickupPower);
        set (a.micPowerSum, micPower);
        set (a.crossSumRe, crossRe);
        set (a.crossSumIm, crossIm);
        set (a.crossRightSumRe, crossRightRe);
        set (a.crossRightSumIm, crossRightIm);
        set (a.finePickupPowerSum, finePickup);
        set (a.fineMicPowerSum, fineMic);
        set (a.floor.micMinimum, floor.micMinimum);
        set (a.floor.pickupAtMinimum, floor.pickupAtMinimum);
        a.floor.values = floor.values;
        a.stereoFrames = stereoFrames;
        a.frameCount.store (frames);
        a.fineFrameCount.store (fineFrames);
    }
};
} // namespace

Status loadRecordings (VelorinProcessor& processor, const juce::File& pickupFile, const juce::File& micFile, Keep keep)
{
    return loadTakes (processor, { { pickupFile, micFile } }, keep);
}

Status loadTakes (VelorinProcessor& processor, const std::vector<Take>& takes, Keep keep)
{
    if (takes.empty())
        return failure ("Choose the pickup (DI) and microphone recordings to train.");

    const bool several = takes.size() > 1;
    Totals totals;
    Status result;
    std::unique_ptr<RecordingPair> firstPair;
    int accepted = 0;
    juce::int64 acceptedLength = 0;
    PairJudge::Verdict firstVerdict;

    for (size_t i = 0; i < takes.size(); ++i)
    {
        auto pair = std::make_unique<RecordingPair>();
        int count = 0;
        auto status = analyseTake (processor, takes[i], several ? minimumTakeLength : minimumLength, *pair, count);

        // Every take at one rate: the sums are of one frequency grid.
        if (! status.isError && firstPair != nullptr && pair->rate() != firstPair->rate())
            status = failure ("It is at " + rateText (pair->rate()) + ", the first take at " + rateText (firstPair->rate()) + ".");

        TakeReport report { takes[i], status };

        if (! status.isError)
        {
            ++accepted;
            acceptedLength += pair->length();

            if (several)
                processor.runOutsideCapture ([&] { totals.add (processor.analyzer); });

            if (firstPair == nullptr)
            {
                firstPair = std::move (pair);
                firstVerdict = status.verdict;
            }
        }

        result.takes.push_back (std::move (report));

        // One take: its failure is the outcome, in its own words.
        if (! several && status.isError)
        {
            // Nothing of a refused pair is kept: no frames to Generate from,
            // and the match in effect stays.
            processor.runOutsideCapture ([&] { processor.analyzer.resetAccumulators(); });
            processor.trainingFrames = 0;
            status.takes = result.takes;
            return status;
        }
    }

    if (accepted == 0)
    {
        processor.runOutsideCapture ([&] { processor.analyzer.resetAccumulators(); });
        processor.trainingFrames = 0;
        auto status = failure ("No take could be used." + leftOutText (result.takes));
        status.takes = result.takes;
        return status;
    }

    auto& pair = *firstPair;

    // Several takes count together towards the length one pair needs.
    if (several && acceptedLength < minimumLength)
    {
        processor.runOutsideCapture ([&] { processor.analyzer.resetAccumulators(); });
        processor.trainingFrames = 0;
        auto status = failure ("Recordings must be at least " + juce::String ((int) std::ceil ((double) minimumLength / pair.rate()))
                               + " seconds long together (yours: " + juce::String ((int) ((double) acceptedLength / pair.rate())) + "s in "
                               + juce::String (accepted) + " takes)." + leftOutText (result.takes));
        status.takes = result.takes;
        return status;
    }

    if (several)
    {
        // The accepted takes' sums together, judged together; the lag and the
        // alignment shown with them are the first take's (whose recordings
        // are the ones played).
        processor.runOutsideCapture ([&] {
            auto& a = processor.analyzer;
            totals.installInto (a);
            a.lagSamples = firstVerdict.lagSamples;
            a.alignmentOffset = firstVerdict.offsetSamples;
            a.alignmentInverted = firstVerdict.inverted;
            a.alignmentDriftPpm = firstVerdict.driftPpm;
            a.takes = accepted;
        });
    }

    const int count = processor.analyzer.frameCount.load();
    result.verdict = several ? PairJudge::judge (processor.analyzer, count, pair.rate()) : firstVerdict;
    const auto& verdict = result.verdict;
    processor.trainingFrames = count;

    if (verdict.refused())
    {
        processor.runOutsideCapture ([&] { processor.analyzer.resetAccumulators(); });
        processor.trainingFrames = 0;
        result.isError = true;
        result.message = verdict.message;
        return result;
    }

    result.isWarning = verdict.kind == PairJudge::Kind::warning;
    result.message = (result.isWarning ? juce::String (verdict.text()) : juce::String (verdict.summary()) + ".") + leftOutText (result.takes);

    if (keep == Keep::nothing)
        return result;

    // Played at the host rate (resampled when the rates differ, and again after a
    // later change of the host rate). Stops playback and swaps the buffers in
    // while the audio thread is outside its transport step; the old recordings
    // are freed here, on this thread. Of several takes, the first accepted one
    // is played.
    juce::AudioBuffer<float> pickup, mic;
    const auto offset = firstVerdict.offsetSamples;

    if ((double) pair.length() <= longestPlaybackSeconds * pair.rate())
    {
        // Played in line with each other, as they were analysed.
        if (auto status = readWhole (pair, offset, pickup, mic); status.isError)
            return status;

        processor.installRecordings (std::move (pickup), std::move (mic), alignedLength (pair, offset), pair.rate());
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
    return trainFromTakes (processor, { { pickupFile, micFile } });
}

Status trainFromTakes (VelorinProcessor& processor, const std::vector<Take>& takes)
{
    auto status = loadTakes (processor, takes);

    if (! status.isError)
    {
        // The takes that counted, for playing the first and adding another.
        std::vector<Take> used;

        for (const auto& t : status.takes)
            if (! t.status.isError)
                used.push_back (t.take);

        processor.rememberTakes (used);

        // A match in effect stays, audible, until the new pair's has been
        // fitted and replaces it whole.
        processor.matchAgain();
    }

    return status;
}

Status loadForPlayback (VelorinProcessor& processor, const juce::File& pickupFile, const juce::File& micFile, juce::int64 offset)
{
    RecordingPair pair;

    if (auto status = pair.open (pickupFile, micFile); status.isError)
        return status;

    if ((double) pair.length() > longestPlaybackSeconds * pair.rate())
        return failure (playbackLimitText() + " (these are " + duration ((double) pair.length() / pair.rate()) + " long). Training from them still works.");

    juce::AudioBuffer<float> pickup, mic;

    if (auto status = readWhole (pair, offset, pickup, mic); status.isError)
        return status;

    // A file that turned out shorter than its header stated is played only as
    // far as its data goes.
    processor.installRecordings (std::move (pickup), std::move (mic), alignedLength (pair, offset), pair.rate());
    return {};
}
} // namespace FileTraining
