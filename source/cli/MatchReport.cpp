/*
 * Measures in third-octave bands how far the pickup through an impulse response is from the
 * microphone, and turns a filled report into text or JSON. Per-band lists share one index, with
 * entry 0 for firstBand. estimateMicNoise fills the report's noise figures; its level changes have
 * to reach the meter through removeMicNoise before measure runs, or the differences refer to the
 * microphone as recorded. toText and toJson only read the report and leave out parts that are
 * empty.
 */
#include "MatchReport.h"

#include "PairJudge.h"
#include "ThirdOctaves.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Cli
{
namespace
{
// Bands -12..12 around 1 kHz: 63 Hz .. 16 kHz; the RMS leaves out the two
// outermost, where recordings (and their microphones) are least reliable.
constexpr int firstBand = -12, lastBand = 12;
// toText prints this range as the fixed words "80 Hz - 12.5 kHz", so a change here needs a change
// there.
constexpr int firstRmsBand = -11, lastRmsBand = 11;

// One entry for each band from firstBand to lastBand, 25 in all, with 1000 Hz for band 0 at index
// 12. These serve as labels; the levels are computed from the band numbers.
constexpr double nominalHz[] = { 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000,
                                 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000 };

// A format with a single conversion is fine: printf functions ignore surplus arguments, so b may
// go unused.
std::string format (const char* fmt, double a, double b = 0.0)
{
    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), fmt, a, b);
    return buffer;
}

std::string hzLabel (double hz)
{
    // %g drops trailing zeros: 800 gives "800", 1250 gives "1.25k" and 16000 gives "16k".
    return hz >= 1000.0 ? format ("%gk", hz / 1000.0) : format ("%g", hz);
}

double rounded (double v, double step)
{
    // Rounds to the nearest multiple of step: 3.14159 with step 0.001 becomes 3142 steps, so
    // 3.142.
    return std::round (v / step) * step;
}

std::string describe (const std::string& character, int length, double rate)
{
    return character + ", " + std::to_string (length) + " samples at " + format ("%g", rate) + " Hz";
}

bool nearFloor (const MatchReport& r, size_t band)
{
    // A list that is empty or too short counts as not flagged, so reports without a noise estimate
    // can be printed as well.
    return band < r.nearNoiseFloor.size() && r.nearNoiseFloor[band];
}

// One table of per-band figures, five bands a line; '*' marks a band where
// the microphone was near its noise floor.
std::string bandTable (const MatchReport& r, const std::vector<double>& db)
{
    std::string s;

    for (size_t i = 0; i < db.size() && i < r.bandHz.size(); ++i)
    {
        char cell[32];
        // An unmarked band gets a space in place of the star, so the columns stay aligned: 1250 Hz
        // at -3.27 dB gives " 1.25k  -3.3 ".
        std::snprintf (cell, sizeof (cell), "%6s %+5.1f%s", hzLabel (r.bandHz[i]).c_str(), db[i], nearFloor (r, i) ? "*" : " ");
        s += cell;
        // Breaks the line after indices 4, 9, 14 and so on, and after the last value, so a table
        // whose length is not a multiple of five still ends with a newline.
        s += (i % 5 == 4 || i + 1 == db.size()) ? "\n" : "  ";
    }

    return s;
}
} // namespace

// The microphone is reduced to band levels once, since it is the same for each response judged.
// The pickup keeps its full spectrum because measure has to filter it first. The band levels use
// the parameter rate: the member sampleRate is declared last and is not yet set at that point.
MatchMeter::MatchMeter (const std::vector<double>& pickupSpectrum, const std::vector<double>& micSpectrum, double rate)
    : pickupPower (pickupSpectrum),
      micBandsDb (ThirdOctaves::bandLevelsDb (micSpectrum, rate, firstBand, lastBand)),
      sampleRate (rate)
{
}

void estimateMicNoise (MatchReport& report, const std::vector<float>& plainMicPower,
                       const std::vector<float>& noiseFloor, const std::vector<float>& targetMicPower)
{
    namespace to = ThirdOctaves;
    const auto asDouble = [] (const std::vector<float>& v) { return std::vector<double> (v.begin(), v.end()); };
    const size_t bands = (size_t) (lastBand - firstBand + 1);
    // Both results are reset before the early return, so missing or mismatched spectra leave every
    // band unflagged and no level changes, whatever the report held before.
    report.nearNoiseFloor.assign (bands, false);
    report.micNoiseRemovedDb.clear();

    if (noiseFloor.empty() || noiseFloor.size() != plainMicPower.size() || targetMicPower.size() != plainMicPower.size())
        return;

    const auto plain = to::bandLevelsDb (asDouble (plainMicPower), report.sampleRate, firstBand, lastBand);
    const auto floor = to::bandLevelsDb (asDouble (noiseFloor), report.sampleRate, firstBand, lastBand);
    const auto target = to::bandLevelsDb (asDouble (targetMicPower), report.sampleRate, firstBand, lastBand);

    // Both levels are in dB, so their difference is the margin above the noise. With -50 against
    // -55 the margin is 5 and the band is flagged; a margin of exactly 6 is not.
    for (size_t i = 0; i < bands; ++i)
        report.nearNoiseFloor[i] = plain[i] - floor[i] < nearFloorDb;

    // Removing noise may only lower a level: a target of -63 against -60 gives -3, while a target
    // above the recorded level is held at 0. With the correction off the list stays empty.
    if (report.noiseCorrection)
        for (size_t i = 0; i < bands; ++i)
            report.micNoiseRemovedDb.push_back (std::min (target[i] - plain[i], 0.0));
}

void MatchMeter::removeMicNoise (const std::vector<double>& micNoiseRemovedDb)
{
    // An empty list, or one of another length, leaves the levels as recorded. The changes are
    // added in place, so a second call would apply them twice.
    if (micNoiseRemovedDb.size() == micBandsDb.size())
        for (size_t i = 0; i < micBandsDb.size(); ++i)
            micBandsDb[i] += micNoiseRemovedDb[i];
}

std::vector<double> MatchMeter::bandCentresHz()
{
    return { std::begin (nominalHz), std::end (nominalHz) };
}

void MatchMeter::measure (IrMatch& match, const std::vector<float>& ir, double irRate) const
{
    namespace to = ThirdOctaves;
    // The filter is applied to the fine spectrum before the bands are formed, since a response can
    // vary within a band.
    const auto out = to::bandLevelsDb (to::throughFilter (pickupPower, sampleRate, ir, irRate), sampleRate, firstBand, lastBand);

    match.bandDb.clear();
    double sum = 0.0;

    for (int k = firstBand; k <= lastBand; ++k)
    {
        const auto i = (size_t) (k - firstBand);
        // Positive where the pickup through the response is louder than the microphone.
        const double d = out[i] - micBandsDb[i];
        match.bandDb.push_back (d);

        if (k >= firstRmsBand && k <= lastRmsBand)
            sum += d * d;
    }

    // Divides by the 23 bands that were summed, not by all 25 in bandDb. No overall level offset
    // is taken out first: a response 2 dB too loud in every band gives an RMS of 2.
    match.rmsDb = std::sqrt (sum / (double) (lastRmsBand - firstRmsBand + 1));
}

std::string toText (const MatchReport& r)
{
    std::string s;

    for (size_t i = 0; i < r.takes.size(); ++i)
        s += "Take " + std::to_string (i + 1) + ":      " + r.takes[i].pickup + " / " + r.takes[i].mic + ": "
             + (r.takes[i].used ? "" : "left out: ") + r.takes[i].text + "\n";

    if (! r.alignment.empty())
        s += "Alignment:   " + r.alignment + "\n";

    // The time follows from the recordings' rate: 61 samples at 48 kHz print as 1.27 ms.
    s += "Lag:         " + std::to_string (r.lagSamples) + " samples (" + format ("%.2f", r.lagMs()) + " ms)\n";
    s += "Frames used: " + std::to_string (r.framesUsed) + "\n";
    s += "Coherence:   " + format ("%.2f", r.coherence) + " (" + format ("%g", PairJudge::coherenceLowHz) + " Hz - "
         + format ("%g", PairJudge::coherenceHighHz / 1000.0) + " kHz)\n";
    s += "Fit time:    " + format ("%.1f", r.fitSeconds) + " s\n";
    s += "Noise correction: " + std::string (r.noiseCorrection ? "on" : "off") + "\n";

    if (r.amountPercent != 100.0)
        s += "Match amount: " + format ("%g", r.amountPercent) + " % (the IRs and the render hold that much of the match)\n";
    // Decided by whether level changes exist, not by the noiseCorrection flag: with the correction
    // on but no usable noise estimate, the comparison was still with the microphone as recorded.
    const std::string microphone = r.micNoiseRemovedDb.empty() ? "microphone" : "microphone with its estimated noise removed";

    for (const auto& ir : r.irs)
    {
        s += "IR " + describe (ir.character, ir.lengthSamples, ir.sampleRate)
             + ": pickup through it minus " + microphone + " per third octave, dB:\n";
        s += bandTable (r, ir.bandDb);
        s += "RMS 80 Hz - 12.5 kHz: " + format ("%.2f", ir.rmsDb) + " dB\n";
    }

    if (std::find (r.nearNoiseFloor.begin(), r.nearNoiseFloor.end(), true) != r.nearNoiseFloor.end())
        s += "* the microphone was within " + format ("%.0f", nearFloorDb) + " dB of its noise floor in this band\n";

    if (! r.render.file.empty())
        s += "Render:      the pickup through the live match (" + describe (r.render.character, r.render.irLength, r.render.sampleRate) + ")\n";

    for (const auto& ir : r.irs)
        s += "Wrote " + ir.file + "\n";

    if (! r.render.file.empty())
        s += "Wrote " + r.render.file + "\n";

    if (! r.plotFile.empty())
        s += "Wrote " + r.plotFile + "\n";

    return s;
}

std::string toJson (const MatchReport& r)
{
    auto* root = new juce::DynamicObject();
    // DynamicObject is reference counted. This var owns it, which keeps the raw pointer root valid
    // until the function returns and frees the tree afterwards.
    const juce::var rootVar (root);
    root->setProperty ("offsetSamples", (juce::int64) r.offsetSamples);
    root->setProperty ("offsetMs", rounded (1000.0 * (double) r.offsetSamples / r.sampleRate, 0.001));
    root->setProperty ("driftPpm", rounded (r.driftPpm, 0.01));
    root->setProperty ("lagSamples", r.lagSamples);

    if (! r.takes.empty())
    {
        juce::Array<juce::var> takes;

        for (const auto& t : r.takes)
        {
            auto* o = new juce::DynamicObject();
            const juce::var take (o);
            o->setProperty ("pickup", juce::String (t.pickup));
            o->setProperty ("mic", juce::String (t.mic));
            o->setProperty ("used", t.used);
            o->setProperty ("text", juce::String (t.text));
            o->setProperty ("offsetSamples", (juce::int64) t.offsetSamples);
            o->setProperty ("driftPpm", rounded (t.driftPpm, 0.01));
            o->setProperty ("lagSamples", t.lagSamples);
            o->setProperty ("coherence", rounded (t.coherence, 0.001));
            o->setProperty ("frames", t.frames);
            takes.add (take);
        }

        // Added after the loop because the var takes a copy of the array; takes appended later
        // would not show up in the output.
        root->setProperty ("takes", takes);
    }
    root->setProperty ("lagMs", rounded (r.lagMs(), 0.001));
    root->setProperty ("framesUsed", r.framesUsed);
    root->setProperty ("coherence", rounded (r.coherence, 0.001));
    root->setProperty ("fitSeconds", rounded (r.fitSeconds, 0.01));
    root->setProperty ("noiseCorrection", r.noiseCorrection);
    root->setProperty ("matchAmountPercent", r.amountPercent);

    juce::Array<juce::var> irs;
    for (const auto& ir : r.irs)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("character", juce::String (ir.character));
        o->setProperty ("file", juce::String (ir.file));
        o->setProperty ("lengthSamples", ir.lengthSamples);
        o->setProperty ("sampleRate", ir.sampleRate);

        juce::Array<juce::var> bands;
        for (size_t i = 0; i < ir.bandDb.size() && i < r.bandHz.size(); ++i)
        {
            auto* band = new juce::DynamicObject();
            band->setProperty ("hz", r.bandHz[i]);
            band->setProperty ("db", rounded (ir.bandDb[i], 0.01));
            band->setProperty ("nearNoiseFloor", nearFloor (r, i));
            // The key is left out, not written as 0, when no level change was estimated, so a
            // reader can tell the two cases apart.
            if (i < r.micNoiseRemovedDb.size())
                band->setProperty ("micNoiseRemovedDb", rounded (r.micNoiseRemovedDb[i], 0.01));
            bands.add (juce::var (band));
        }
        o->setProperty ("bands", bands);
        o->setProperty ("rmsDb", rounded (ir.rmsDb, 0.001));
        irs.add (juce::var (o));
    }
    root->setProperty ("irs", irs);

    if (! r.render.file.empty())
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("file", juce::String (r.render.file));
        o->setProperty ("character", juce::String (r.render.character));
        o->setProperty ("irLength", r.render.irLength);
        o->setProperty ("sampleRate", r.render.sampleRate);
        root->setProperty ("render", juce::var (o));
    }

    if (! r.plotFile.empty())
        root->setProperty ("plot", juce::String (r.plotFile));

    // Repeats every written path in one flat list, in the order of the "Wrote" lines of toText:
    // impulse responses, render, plot.
    juce::Array<juce::var> files;
    for (const auto& ir : r.irs)
        files.add (juce::String (ir.file));
    if (! r.render.file.empty())
        files.add (juce::String (r.render.file));
    if (! r.plotFile.empty())
        files.add (juce::String (r.plotFile));
    root->setProperty ("files", files);

    // The second argument asks for the whole object on a single line.
    return juce::JSON::toString (rootVar, true).toStdString();
}
} // namespace Cli
