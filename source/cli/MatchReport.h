#pragma once

// The report `velorin match` prints: how the recordings were aligned, how much
// of them was used, how long the fit took and how close the match is.

#include <string>
#include <vector>

namespace velorin::cli
{
struct MatchReport
{
    int lagSamples = 0;             // microphone behind the pickup (negative: ahead)
    double sampleRate = 48000.0;    // of the recordings
    int framesUsed = 0;
    double fitSeconds = 0.0;
    std::string character;          // of the matched pickup measured here
    std::vector<double> bandHz;     // nominal third-octave centres, 63 Hz .. 16 kHz
    std::vector<double> bandDb;     // matched pickup minus microphone, per band
    double rmsDb = 0.0;             // RMS of bandDb over 80 Hz .. 12.5 kHz
    bool noiseCorrection = true;    // the match aimed at the microphone with its noise removed
    std::vector<double> micNoiseRemovedDb; // per band: the microphone's level change with its
                                           // estimated noise removed (<= 0); empty: compared as recorded
    std::vector<bool> nearNoiseFloor;      // per band: microphone within nearFloorDb of its noise floor
    std::vector<std::string> files; // written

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

// Fills bandHz, bandDb and rmsDb from the matched pickup (the processor's
// output for the pickup recording) and the microphone recording, both at
// sampleRate. The microphone's bands are lowered by micNoiseRemovedDb when it is
// filled.
void measureMatch (MatchReport& report, const std::vector<float>& matchedPickup, const std::vector<float>& mic);

// Human-readable, several lines.
std::string toText (const MatchReport& report);

// One JSON object on one line.
std::string toJson (const MatchReport& report);
} // namespace velorin::cli
