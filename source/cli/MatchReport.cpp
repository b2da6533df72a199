#include "MatchReport.h"

#include "ThirdOctaves.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velorin::cli
{
namespace
{
// Bands -12..12 around 1 kHz: 63 Hz .. 16 kHz; the RMS leaves out the two
// outermost, where recordings (and their microphones) are least reliable.
constexpr int firstBand = -12, lastBand = 12;
constexpr int firstRmsBand = -11, lastRmsBand = 11;

constexpr double nominalHz[] = { 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000,
                                 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000 };

std::string format (const char* fmt, double a, double b = 0.0)
{
    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), fmt, a, b);
    return buffer;
}

std::string hzLabel (double hz)
{
    return hz >= 1000.0 ? format ("%gk", hz / 1000.0) : format ("%g", hz);
}

double rounded (double v, double step)
{
    return std::round (v / step) * step;
}
} // namespace

void estimateMicNoise (MatchReport& report, const std::vector<float>& plainMicPower,
                       const std::vector<float>& noiseFloor, const std::vector<float>& targetMicPower)
{
    namespace to = velorin::thirdoctaves;
    const auto asDouble = [] (const std::vector<float>& v) { return std::vector<double> (v.begin(), v.end()); };
    const size_t bands = (size_t) (lastBand - firstBand + 1);
    report.nearNoiseFloor.assign (bands, false);
    report.micNoiseRemovedDb.clear();

    if (noiseFloor.empty() || noiseFloor.size() != plainMicPower.size() || targetMicPower.size() != plainMicPower.size())
        return;

    const auto plain = to::bandLevelsDb (asDouble (plainMicPower), report.sampleRate, firstBand, lastBand);
    const auto floor = to::bandLevelsDb (asDouble (noiseFloor), report.sampleRate, firstBand, lastBand);
    const auto target = to::bandLevelsDb (asDouble (targetMicPower), report.sampleRate, firstBand, lastBand);

    for (size_t i = 0; i < bands; ++i)
        report.nearNoiseFloor[i] = plain[i] - floor[i] < nearFloorDb;

    if (report.noiseCorrection)
        for (size_t i = 0; i < bands; ++i)
            report.micNoiseRemovedDb.push_back (std::min (target[i] - plain[i], 0.0));
}

void measureMatch (MatchReport& report, const std::vector<float>& matchedPickup, const std::vector<float>& mic)
{
    namespace to = velorin::thirdoctaves;
    const auto out = to::bandLevelsDb (to::powerSpectrum (matchedPickup), report.sampleRate, firstBand, lastBand);
    auto ref = to::bandLevelsDb (to::powerSpectrum (mic), report.sampleRate, firstBand, lastBand);

    if (report.micNoiseRemovedDb.size() == ref.size())
        for (size_t i = 0; i < ref.size(); ++i)
            ref[i] += report.micNoiseRemovedDb[i];

    report.bandHz.assign (std::begin (nominalHz), std::end (nominalHz));
    report.bandDb.clear();
    double sum = 0.0;

    for (int k = firstBand; k <= lastBand; ++k)
    {
        const auto i = (size_t) (k - firstBand);
        const double d = out[i] - ref[i];
        report.bandDb.push_back (d);

        if (k >= firstRmsBand && k <= lastRmsBand)
            sum += d * d;
    }

    report.rmsDb = std::sqrt (sum / (double) (lastRmsBand - firstRmsBand + 1));
}

std::string toText (const MatchReport& r)
{
    std::string s;
    s += "Lag:         " + std::to_string (r.lagSamples) + " samples (" + format ("%.2f", r.lagMs()) + " ms)\n";
    s += "Frames used: " + std::to_string (r.framesUsed) + "\n";
    s += "Fit time:    " + format ("%.1f", r.fitSeconds) + " s\n";
    s += "Noise correction: " + std::string (r.noiseCorrection ? "on" : "off") + "\n";
    s += "Match (" + r.character + "), matched pickup minus microphone"
         + (r.micNoiseRemovedDb.empty() ? "" : " with its estimated noise removed") + " per third octave, dB:\n";
    bool anyNearFloor = false;

    for (size_t i = 0; i < r.bandDb.size(); ++i)
    {
        const bool near = i < r.nearNoiseFloor.size() && r.nearNoiseFloor[i];
        anyNearFloor = anyNearFloor || near;
        char cell[32];
        std::snprintf (cell, sizeof (cell), "%6s %+5.1f%s", hzLabel (r.bandHz[i]).c_str(), r.bandDb[i], near ? "*" : " ");
        s += cell;
        s += (i % 5 == 4 || i + 1 == r.bandDb.size()) ? "\n" : "  ";
    }

    if (anyNearFloor)
        s += "* the microphone was within " + format ("%.0f", nearFloorDb) + " dB of its noise floor in this band\n";

    s += "RMS 80 Hz - 12.5 kHz: " + format ("%.2f", r.rmsDb) + " dB\n";

    for (const auto& f : r.files)
        s += "Wrote " + f + "\n";

    return s;
}

std::string toJson (const MatchReport& r)
{
    auto* root = new juce::DynamicObject();
    const juce::var rootVar (root);
    root->setProperty ("lagSamples", r.lagSamples);
    root->setProperty ("lagMs", rounded (r.lagMs(), 0.001));
    root->setProperty ("framesUsed", r.framesUsed);
    root->setProperty ("fitSeconds", rounded (r.fitSeconds, 0.01));
    root->setProperty ("character", juce::String (r.character));

    juce::Array<juce::var> bands;
    for (size_t i = 0; i < r.bandDb.size(); ++i)
    {
        auto* band = new juce::DynamicObject();
        band->setProperty ("hz", r.bandHz[i]);
        band->setProperty ("db", rounded (r.bandDb[i], 0.01));
        band->setProperty ("nearNoiseFloor", i < r.nearNoiseFloor.size() && r.nearNoiseFloor[i]);
        if (i < r.micNoiseRemovedDb.size())
            band->setProperty ("micNoiseRemovedDb", rounded (r.micNoiseRemovedDb[i], 0.01));
        bands.add (juce::var (band));
    }
    root->setProperty ("bands", bands);
    root->setProperty ("rmsDb", rounded (r.rmsDb, 0.001));
    root->setProperty ("noiseCorrection", r.noiseCorrection);

    juce::Array<juce::var> files;
    for (const auto& f : r.files)
        files.add (juce::String (f));
    root->setProperty ("files", files);

    return juce::JSON::toString (rootVar, true).toStdString();
}
} // namespace velorin::cli
