#pragma once

#include "PairJudge.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

class VelorinProcessor;

// Training the match from two recordings of the same performance (pickup and
// microphone), for the standalone application and the command-line tool,
// where there is no side-chain. Message thread only; runs synchronously.
//
// The recordings are streamed: training holds a few frames of each at a
// time, so its memory does not grow with their length, and nothing is
// allocated from what a file's header claims; only the application's
// playback copy is the whole recording, and only up to longestPlaybackSeconds.
namespace FileTraining
{
// Minimum length of the shorter recording: exactly 256 analysis frames. Of
// several takes, each must have a quarter of it and all together the whole.
constexpr juce::int64 minimumLength = 8192 + 255 * 4096;  // 1052672
constexpr juce::int64 minimumTakeLength = minimumLength / 4;

// At most about this many frames are used to estimate the lag.
constexpr int coarseFrameBudget = 200;

// Recordings from two recorders start apart: a microphone up to this far
// ahead of or behind the pickup is aligned before training, and the two
// lengths may differ by this much and half a second more.
constexpr double alignmentReachSeconds = 2.0;
constexpr double lengthToleranceSeconds = alignmentReachSeconds + 0.5;

// The longest recordings the application keeps for playback (two mono float
// copies: 230 MB at 48 kHz, 460 MB at 96 kHz). Longer ones still train.
constexpr double longestPlaybackSeconds = 600.0;

// A pickup recording and the microphone's of the same performance.
struct Take
{
    juce::File pickup, mic;
};

struct TakeReport;

// The outcome shown in the wizard's status line and printed by the tool.
struct Status
{
    juce::String message;
    bool isError = false;
    juce::File file;    // the file the message is about, when it is about one of the two
    bool isWarning = false;   // trained, but the message says why the match may be poor
    PairJudge::Verdict verdict;   // the judge's verdict of an analysed pair (of all takes together)
    std::vector<TakeReport> takes;   // each take's own outcome, in the order given
};

struct TakeReport
{
    Take take;
    Status status;   // an error: the take was left out, the message says why
};

// Two recordings opened together: readable, the same rate, lengths within
// lengthToleranceSeconds, long enough to train from. Checks that every sample
// read is finite and within range.
class RecordingPair
{
public:
    RecordingPair();
    ~RecordingPair();

    // `minimum`: the shortest length accepted (one of several takes may be
    // shorter than a pair on its own; see loadTakes).
    Status open (const juce::File& pickupFile, const juce::File& micFile, juce::int64 minimum = minimumLength);

    // The two halves of open(): the readers and the rates, then the lengths.
    // After openFiles() alone (the fuzzer's way in) the pair can be read
    // whatever its lengths.
    Status openFiles (const juce::File& pickupFile, const juce::File& micFile);
    Status checkLengths (juce::int64 minimum = minimumLength) const;

    double rate() const noexcept { return sampleRate; }

    // The shorter of the two lengths: what the headers state, but never more
    // than an uncompressed file's bytes can hold, and cut where a read found
    // a file's data at its end (see ended()).
    juce::int64 length() const noexcept { return shorterLength; }

    // Reads `count` samples of each recording from the given positions (zeros
    // past its end). Fails on a read error and on NaN, infinite or too loud
    // samples. A recording of several channels is read as their mean; with
    // `micRight`, a stereo microphone's two channels are read apart (mic and
    // micRight; zeros in micRight for a mono one). A channel without a sound
    // in the read is left out of both.
    Status read (juce::int64 pickupStart, juce::int64 micStart, int count, float* pickup, float* mic, float* micRight = nullptr);

    // Whether the microphone recording has two channels or more.
    bool stereoMic() const noexcept;

    // Whether a read found a file's data over before the length its header
    // states (its input used up and a whole read of nothing but zeros): the
    // rest is no recording. length() is cut to that point.
    bool ended() const noexcept { return dataEnded; }

    // The length of one recording (see length()).
    juce::int64 lengthOf (bool pickup) const noexcept;

    // Reads `count` samples of one recording from `start`, with zeros where
    // they fall before its start or past its end.
    Status readSpan (bool pickup, juce::int64 start, int count, float* dest, float* right = nullptr);

    // Two recorders run on clocks of their own: the microphone's `drift`
    // faster than the pickup's (5e-5 for 50 ppm). While set (not 0), reads of
    // the microphone are resampled to the pickup's clock: its sample m is
    // taken at m + drift (m - origin), by band-limited (windowed-sinc)
    // interpolation.
    void setMicClock (double drift, juce::int64 origin) noexcept { micDrift = drift; micOrigin = origin; }

private:
    struct Source;
    Status readOne (Source&, juce::int64 start, int count, float* dest, float* right = nullptr);

    juce::AudioFormatManager formats;
    std::unique_ptr<Source> pickupSource, micSource;
    double micDrift = 0.0;
    juce::int64 micOrigin = 0;
    std::vector<float> driftScratch, driftScratchRight;
    Status readMicDrifting (juce::int64 start, int count, float* mic, float* right);
    double sampleRate = 0.0;
    juce::int64 shorterLength = 0;
    bool dataEnded = false;
};

// The microphone's offset (positive: late) found by the coarse alignment of
// a pair from two recorders, in samples of the recordings, and whether the
// correlation's peak is negative (the microphone inverted). The offset is 0
// when no peak stands out, or when it is small enough for the lag search.
struct Alignment
{
    juce::int64 offset = 0;
    bool inverted = false;
    double drift = 0.0;   // the microphone's clock against the pickup's (5e-5: 50 ppm fast); see setMicClock
};

// The coarse alignment of an opened pair, over alignmentReachSeconds either
// way; loadRecordings runs it before the analysis.
Status findAlignment (RecordingPair& pair, Alignment& found);

// The clock drift of a pair whose offset `found` holds (findAlignment ends
// with it): the lag measured from near the start to near the end of the
// overlap; found.drift is set when the lag moves by a sample or more.
Status measureDrift (RecordingPair& pair, Alignment& found);

// What loadRecordings keeps of the recordings besides the analysis.
enum class Keep
{
    playback,   // installs them as the playback recordings (the application)
    nothing     // the analysis only (the command-line tool streams them again itself)
};

// Checks and streams the two files, aligns them, accumulates their spectra in
// the processor's analyzer and judges the pair (PairJudge). Does not derive the
// transfer function or start a fit. On success the status carries the
// verdict (a warning in its message) and, with Keep::playback, the recordings
// are the playback recordings (at the host rate) when they are no longer than
// longestPlaybackSeconds; longer ones leave none and say so. On a failure the
// match and the playback recordings are as they were, and after a refusal by
// the judge the analyzer holds no frames (its analysis rate is the files').
Status loadRecordings (VelorinProcessor& processor, const juce::File& pickupFile, const juce::File& micFile,
                       Keep keep = Keep::playback);

// Several takes: each is checked, aligned and judged on its own, as
// loadRecordings does one; a take that fails or is refused is left out (the
// message says why) and the others count: their sums are added, weighted by
// their frames, and judged together. The first take that counts is played.
// One take is loadRecordings. Fails when no take counts.
Status loadTakes (VelorinProcessor& processor, const std::vector<Take>& takes, Keep keep = Keep::playback);

// loadRecordings (or loadTakes) followed, on success, by remembering the
// takes that counted with the state and fitting the match (a match in effect
// stays until the new one replaces it). The wizard's Train and "Add another
// take" actions for recorded files.
Status trainFromFiles (VelorinProcessor& processor, const juce::File& pickupFile, const juce::File& micFile);
Status trainFromTakes (VelorinProcessor& processor, const std::vector<Take>& takes);

// Checks and reads the two files as loadRecordings does and installs them as
// the playback recordings, without analysing them: the recordings of a match
// restored with the state, the microphone moved by the `offset` its training
// found (positive: it was late). On a failure nothing changes.
Status loadForPlayback (VelorinProcessor& processor, const juce::File& pickupFile, const juce::File& micFile, juce::int64 offset = 0);
} // namespace FileTraining
