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
    std::vector<std::string> files; // written

    double lagMs() const { return 1000.0 * lagSamples / sampleRate; }
};

// Fills bandHz, bandDb and rmsDb from the matched pickup (the processor's
// output for the pickup recording) and the microphone recording, both at
// sampleRate.
void measureMatch (MatchReport& report, const std::vector<float>& matchedPickup, const std::vector<float>& mic);

// Human-readable, several lines.
std::string toText (const MatchReport& report);

// One JSON object on one line.
std::string toJson (const MatchReport& report);
} // namespace velorin::cli
