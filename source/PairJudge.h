#pragma once

#include <string>
#include <vector>

// Whether a training run's pickup and microphone make a meaningful match: one
// judge for training from files (the application and the command-line tool)
// and for live training at Generate, so that the same pair gets the same
// verdict in the same words everywhere.
//
// It reads only what every training run accumulates in the analyzer: the
// summed power and cross spectra and the lag. It is plain C++ (the matching
// core); the analyzer hands it its sums.
namespace PairJudge
{
// The band the coherence is averaged over: where an instrument's pickup and
// microphone both carry most of their energy.
constexpr double coherenceLowHz = 100.0, coherenceHighHz = 5000.0;

// A pickup and a microphone of the same take read 0.9 or more, still above 0.9
// with the microphone's noise only 20 dB down; two different takes read near 0,
// and the same take misaligned by more than the lag search covers 0.2 to 0.5.
// Below minimumCoherence no match is made; below goodCoherence it is made with
// a warning.
constexpr double minimumCoherence = 0.3, goodCoherence = 0.7;

// Levels while the pickup plays (the frames training uses), dBFS. Below
// silentDb a side holds no instrument (the dither of a 16-bit file alone reads
// about -101 dBFS); below quietDb the match may follow the recording's noise.
constexpr double silentDb = -90.0, quietDb = -70.0;

// A microphone hears the instrument after its pickup (sound takes about 3 ms
// per metre); one further ahead of the pickup than this looks like the two
// recordings swapped.
constexpr double swappedLeadMs = 0.25;

// A microphone whose power follows the pickup's within this many dB in every
// bin of the coherence band, with coherence above sameSignalCoherence, holds
// the pickup's own signal (the same file chosen twice): the match is flat.
constexpr double sameSignalDb = 0.05, sameSignalCoherence = 0.999;

enum class Kind
{
    good,      // match; message empty
    warning,   // match, but message says why it may be poor
    refused    // no match; message says why
};

// Which recording a message is about, when it is about one.
enum class Side
{
    neither,
    pickup,
    microphone
};

struct Verdict
{
    Kind kind = Kind::good;
    std::string message;
    Side side = Side::neither;
    double coherence = 0.0;         // 0..1 over the coherence band
    int lagSamples = 0;             // positive: the microphone is late
    double sampleRate = 0.0;
    double pickupDb = -300.0, micDb = -300.0;   // levels while the pickup plays, dBFS
    int frames = 0;
    // How far the microphone was moved before the lag was measured (recordings
    // from two recorders started apart; positive: the microphone was late).
    long long offsetSamples = 0;
    // The microphone in opposite polarity to the pickup (the sign of the
    // cross-correlation's peak; found in training from files).
    bool inverted = false;
    // The microphone's clock against the pickup's, corrected before the
    // analysis (recordings from two recorders; positive: the microphone's
    // runs fast), parts per million.
    double driftPpm = 0.0;
    // How many takes the sums hold (training from several recorded pairs);
    // the lag and offset are then the first take's.
    int takes = 1;

    bool refused() const noexcept { return kind == Kind::refused; }
    double lagMs() const noexcept { return sampleRate > 0.0 ? 1000.0 * lagSamples / sampleRate : 0.0; }
    double offsetMs() const noexcept { return sampleRate > 0.0 ? 1000.0 * (double) offsetSamples / sampleRate : 0.0; }

    // "Microphone 100 ms late: aligned" (or "... early ...", and with a
    // clock drift "Microphone 100 ms late, its clock 50 ppm fast: aligned");
    // empty when the recordings were in line on one clock.
    std::string alignment() const;

    // "Lag 150 samples (3.13 ms), coherence 0.99", after the alignment when
    // there was one, or for several takes "2 takes, 512 frames, coherence
    // 0.99": what the window shows after training, as the tool's report does.
    std::string summary() const;

    // What the window shows of the verdict: the message of a refusal, the
    // alignment and message of a warning, the summary of a good pair.
    std::string text() const;
};

// What a training run accumulated, as the analyzer holds it: power and
// cross-spectrum sums over the counted frames (bins of frameSize-point frames
// windowed by `window`), the lag found, and the lag search's reach.
struct Sums
{
    const std::vector<double>& pickupPower;
    const std::vector<double>& micPower;
    const std::vector<double>& crossRe;
    const std::vector<double>& crossIm;
    const std::vector<float>& window;
    int frameSize = 0;
    int lagSamples = 0;
    int maxLag = 0;
    // The microphone's offset removed before the lag search, and how far that
    // search reached (samples; 0: no search beyond maxLag, as in live
    // training, where a host delivers its inputs aligned).
    long long offsetSamples = 0;
    long long alignmentReach = 0;
    bool inverted = false;
    int takes = 1;
    double driftPpm = 0.0;
};

// Judges a training run of `frames` counted frames at sampleRate.
Verdict judge (const Sums& sums, int frames, double sampleRate);

// Judges the analyzer's accumulated training run (frames counted frames at
// sampleRate, lag in analyzer.lagSamples). Call only while nothing is being
// accumulated.
template <typename Analyzer>
Verdict judge (const Analyzer& a, int frames, double sampleRate)
{
    // The cross spectrum as the match uses it (a stereo microphone's
    // channels combined).
    std::vector<double> crossRe, crossIm;
    a.combinedCross (crossRe, crossIm);
    return judge (Sums { a.pickupPowerSum, a.micPowerSum, crossRe, crossIm, a.frameWindow,
                         Analyzer::frameSize, a.lagSamples, Analyzer::maxLag, a.alignmentOffset, a.alignmentReach,
                         a.alignmentInverted, a.takes, a.alignmentDriftPpm },
                  frames, sampleRate);
}

// Magnitude-squared coherence |Spm|^2 / (Spp Smm) of bins with `binHz` Hz per
// bin, from power and cross-spectrum sums (or averages): averaged within each
// third-octave band between coherenceLowHz and coherenceHighHz, then over the
// bands. 0 when there is no power.
double meanCoherence (const std::vector<double>& pickupPower, const std::vector<double>& micPower,
                      const std::vector<double>& crossRe, const std::vector<double>& crossIm, double binHz);
} // namespace PairJudge
