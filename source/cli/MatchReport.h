#pragma once

// The report `velorin match` prints: how the recordings were aligned, how much
// of them was used and how much they have in common, how long the fit took
// and, for every impulse response written, how close the pickup through it
// comes to the microphone.

#include <string>
#include <vector>

namespace Cli
{
// One written impulse response, judged by its own samples at its own rate.
struct IrMatch
{
    std::string character;          // "direct", "natural" or "roomy"
    std::string file;
    int lengthSamples = 0;
    double sampleRate = 0.0;
    std::vector<double> bandDb;     // pickup through the IR minus microphone, per band of MatchReport::bandHz
    double rmsDb = 0.0;             // RMS of bandDb over 80 Hz .. 12.5 kHz
};

// The pickup as it sounds with the match, when --render was given.
struct Render
{
    std::string file;               // empty: no render
    std::string character;
    int irLength = 0;               // the live match it went through
    double sampleRate = 0.0;
};

// One take of several: its files and its own verdict, or why it was left out.
struct TakeLine
{
    std::string pickup, mic;
    bool used = true;
    std::string text;               // the take's verdict in the window's words, or why it was left out
    long long offsetSamples = 0;
    double driftPpm = 0.0;
    int lagSamples = 0;
    double coherence = 0.0;
    int frames = 0;
};

struct MatchReport
{
    int lagSamples = 0;             // microphone behind the pickup (negative: ahead)
    long long offsetSamples = 0;    // the microphone's offset aligned before the lag (positive: late)
    double driftPpm = 0.0;          // the microphone's clock against the pickup's, corrected
    std::string alignment;          // PairJudge::Verdict::alignment(); empty when in line
    std::vector<TakeLine> takes;    // several takes only
    double sampleRate = 48000.0;    // of the recordings
    int framesUsed = 0;
    double coherence = 0.0;         // PairJudge::meanCoherence of the training run, 0..1
    double fitSeconds = 0.0;        // every fit of the run
    std::vector<double> bandHz;     // nominal third-octave centres, 63 Hz .. 16 kHz
    std::vector<IrMatch> irs;       // in the order written
    Render render;
    std::string plotFile;           // the --plot picture; empty: none
    bool noiseCorrection = true;    // the match aimed at the microphone with its noise removed
    double amountPercent = 100.0;   // the match amount the IRs and the render were made at
    std::vector<double> micNoiseRemovedDb; // per band: the microphone's level change with its
                                           // estimated noise removed (<= 0); empty: compared as recorded
    std::vector<bool> nearNoiseFloor;      // per band: microphone within nearFloorDb of its noise floor

    double lagMs() const { return 1000.0 * lagSamples / sampleRate; }
};

// A band's microphone counts as near its noise floor within this margin.
constexpr double nearFloorDb = 6.0;

// Fills nearNoiseFloor and, when noiseCorrection is set, micNoiseRemovedDb
// from the analyzer's averaged microphone power as recorded, its estimated
// noise floor and the corrected power the match aimed at (coarse bins of the
// recordings' rate; empty floor: nothing is known, nothing is flagged).
void estimateMicNoise (MatchReport& report, const std::vector<float>& plainMicPower,
                       const std::vector<float>& noiseFloor, const std::vector<float>& targetMicPower);

// Sets bandHz and the recordings' levels that every IR is judged against:
// the averaged power spectra of the pickup and the microphone recordings at
// report.sampleRate.
class MatchMeter
{
public:
    // From the power spectra (ThirdOctaves::powerSpectrum) of the pickup and
    // the microphone recordings.
    MatchMeter (const std::vector<double>& pickupPower, const std::vector<double>& micPower, double sampleRate);

    // Compares against the microphone with its estimated noise removed: its
    // band levels change by micNoiseRemovedDb (estimateMicNoise) when that is
    // filled.
    void removeMicNoise (const std::vector<double>& micNoiseRemovedDb);

    // Judges `ir` (at irRate) by the pickup's spectrum through its frequency
    // response against the microphone's; fills bandDb and rmsDb.
    void measure (IrMatch& match, const std::vector<float>& ir, double irRate) const;

    static std::vector<double> bandCentresHz();

private:
    std::vector<double> pickupPower, micBandsDb;
    double sampleRate;
};

// Human-readable, several lines.
std::string toText (const MatchReport& report);

// One JSON object on one line.
std::string toJson (const MatchReport& report);
} // namespace Cli
