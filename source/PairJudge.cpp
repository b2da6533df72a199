/*
 * Turns the summed spectra of a pickup and microphone pair into a verdict: refused, usable with a
 * warning, or good. judge() copies the alignment figures, measures both levels and the mean
 * coherence, then runs its tests in a fixed order, refusals before warnings, and returns at the
 * first that applies. The spectra are sums over frames, not averages, so the levels divide by the
 * frame count while it cancels out of the coherence. The Verdict methods only put the stored
 * fields into words.
 */
#include "PairJudge.h"

#include "ThirdOctaves.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

namespace PairJudge
{
namespace
{
// The pattern may use up to three floating-point conversions and nothing else, so integers are
// cast to double and printed with %.0f. Arguments the pattern does not use are ignored. Text
// beyond 255 characters is cut off.
std::string format (const char* pattern, double a, double b = 0.0, double c = 0.0)
{
    char text[256];
    std::snprintf (text, sizeof (text), pattern, a, b, c);
    return text;
}

std::string levelText (double db)
{
    // Catches the -300 that levelDb returns for zero power, which would otherwise be printed as a
    // real level.
    return db <= -200.0 ? std::string ("no signal") : format ("%.1f dBFS", db);
}

// The mean square of the frames behind a power sum: one-sided power over the
// frames, by Parseval's relation undone for the transform's size and the
// window's energy.
double levelDb (const std::vector<double>& powerSum, int frames, const std::vector<float>& window, int frameSize)
{
    double windowEnergy = 0.0;
    for (float w : window)
        windowEnergy += (double) w * w;

    const size_t bins = powerSum.size();
    double sum = 0.0;
    // The first and last bins (zero and half the sample rate) occur once in the full transform,
    // the others twice as mirrored pairs. An 8-point transform has 5 bins here, weighted 1, 2, 2,
    // 2, 1, which add up to 8.
    for (size_t k = 0; k < bins; ++k)
        sum += (k == 0 || k + 1 == bins ? 1.0 : 2.0) * powerSum[k];

    const double meanSquare = sum / ((double) frames * (double) frameSize * windowEnergy);
    return meanSquare > 1.0e-30 ? 10.0 * std::log10 (meanSquare) : -300.0;
}

// Whether the microphone's power is the pickup's times one factor across the
// coherence band (the pickup's own signal, at most at another level).
bool sameSignal (const std::vector<double>& pickup, const std::vector<double>& mic, double binHz)
{
    double lo = 1.0e300, hi = -1.0e300;

    for (auto k = (size_t) std::ceil (coherenceLowHz / binHz); k < pickup.size() && k < mic.size() && (double) k * binHz <= coherenceHighHz; ++k)
    {
        // A bin without power on either side has no level ratio in dB, so it rules the pair out
        // instead of being skipped.
        if (! (pickup[k] > 0.0) || ! (mic[k] > 0.0))
            return false;

        const double db = 10.0 * std::log10 (mic[k] / pickup[k]);
        lo = std::min (lo, db);
        hi = std::max (hi, db);
    }

    // Only the spread counts, not the offset: a microphone 6 dB below the pickup in every bin
    // gives a spread of 0. When no bin lies in the band, hi stays below lo and the answer is
    // false.
    return hi >= lo && hi - lo <= sameSignalDb;
}
} // namespace

std::string Verdict::alignment() const
{
    if (offsetSamples == 0 && driftPpm == 0.0)
        return {};

    std::string text = "Microphone";

    if (offsetSamples != 0)
        text += format (offsetSamples > 0 ? " %.0f ms late" : " %.0f ms early", std::abs (offsetMs()));

    // The word carries the sign, the number its size. An offset of 12 ms with a drift of -3 gives
    // "Microphone 12 ms late, its clock 3.0 ppm slow: aligned".
    if (driftPpm != 0.0)
        text += (offsetSamples != 0 ? ", its clock" : " clock") + format (driftPpm > 0.0 ? " %.1f ppm fast" : " %.1f ppm slow", std::abs (driftPpm));

    return text + ": aligned";
}

std::string Verdict::summary() const
{
    if (takes > 1)
        return format ("%.0f takes, %.0f frames, coherence %.2f", (double) takes, (double) frames, coherence);

    const auto lag = format ("Lag %.0f samples (%.2f ms), coherence %.2f", (double) lagSamples, lagMs(), coherence);
    return offsetSamples == 0 && driftPpm == 0.0 ? lag : alignment() + ". " + lag;
}

std::string Verdict::text() const
{
    if (kind == Kind::good)
        return summary();

    // The alignment is put in front only for a warning on a single take that was actually shifted
    // or had drift. A refusal stands alone, as does a warning covering several takes.
    return kind == Kind::refused || (offsetSamples == 0 && driftPpm == 0.0) || takes > 1 ? message : alignment() + ". " + message;
}

double meanCoherence (const std::vector<double>& pp, const std::vector<double>& mm,
                      const std::vector<double>& re, const std::vector<double>& im, double binHz)
{
    const size_t n = std::min ({ pp.size(), mm.size(), re.size(), im.size() });
    double sum = 0.0;
    int bands = 0;

    for (int k = -12; k <= 12; ++k)
    {
        const double centre = ThirdOctaves::bandCentre (k);

        // The 1% margin keeps bands whose exact centre falls just outside a limit: against 100 Hz,
        // a centre of 99.2 Hz still counts.
        if (centre < coherenceLowHz * 0.99 || centre > coherenceHighHz * 1.01)
            continue;

        const double lo = centre * std::pow (2.0, -1.0 / 6.0), hi = centre * std::pow (2.0, 1.0 / 6.0);
        double bandSum = 0.0;
        int bins = 0;

        for (size_t b = (size_t) std::ceil (lo / binHz); b < n && (double) b * binHz < hi; ++b)
        {
            const double denominator = pp[b] * mm[b];
            // The cap at 1 absorbs rounding, and a bin without power counts as 0. The sums must
            // span several frames to mean anything: over a single frame this ratio is 1 wherever
            // there is power, however unrelated the signals.
            bandSum += denominator > 0.0 ? std::min (1.0, (re[b] * re[b] + im[b] * im[b]) / denominator) : 0.0;
            ++bins;
        }

        // Bands weigh the same however many bins they hold, so the wide high bands do not
        // dominate. A band too narrow to hold a bin adds 0 but is still counted: 0.9, 0.9 and an
        // empty band average 0.6.
        sum += bins > 0 ? bandSum / bins : 0.0;
        ++bands;
    }

    return bands > 0 ? sum / bands : 0.0;
}

Verdict judge (const Sums& a, int frames, double sampleRate)
{
    Verdict v;
    v.frames = frames;
    v.sampleRate = sampleRate;
    v.lagSamples = a.lagSamples;
    v.offsetSamples = a.offsetSamples;
    v.inverted = a.inverted;
    v.driftPpm = a.driftPpm;
    v.takes = std::max (a.takes, 1);

    const auto refuse = [&v] (Side side, std::string message) {
        v.kind = Kind::refused;
        v.side = side;
        v.message = std::move (message);
        return v;
    };

    // Training uses only frames in which the pickup plays: none at all means a
    // silent pickup.
    if (frames <= 0 || ! (sampleRate > 0.0))
        return refuse (Side::pickup, "The pickup recording is silent: there is nothing to match. "
                                     "Check that it is the pickup (DI) recording and that it holds the performance.");

    // Must stay below the check on frames, because levelDb divides by it.
    v.pickupDb = levelDb (a.pickupPower, frames, a.window, a.frameSize);
    v.micDb = levelDb (a.micPower, frames, a.window, a.frameSize);
    const double binHz = sampleRate / a.frameSize;
    v.coherence = meanCoherence (a.pickupPower, a.micPower, a.crossRe, a.crossIm, binHz);

    if (v.pickupDb < silentDb)
        return refuse (Side::pickup, "The pickup recording is silent (" + levelText (v.pickupDb)
                                         + " while playing): there is nothing to match. Check that it holds the performance.");

    if (v.micDb < silentDb)
        return refuse (Side::microphone, "The microphone recording is silent (" + levelText (v.micDb)
                                             + " while the pickup plays): there is nothing to match. "
                                               "Check that the microphone was recorded with the pickup.");

    // Recorded files are aligned over a few seconds; live training only
    // corrects the small lag of a microphone that reaches the host in time.
    const auto lineUp = a.alignmentReach > 0
                            ? "Check that the pickup and the microphone are of the same take and start within "
                                  + format ("%.0f s of each other.", (double) a.alignmentReach / sampleRate)
                            : "Check that the pickup and the microphone are of the same take and line up within "
                                  + format ("%.0f ms: live training aligns them no further.", 1000.0 * a.maxLag / sampleRate);

    if (v.coherence < minimumCoherence)
        return refuse (Side::neither, format ("The recordings have too little in common to match: coherence %.2f between 100 Hz and 5 kHz, "
                                              "at least %.2f is needed. ", v.coherence, minimumCoherence)
                                          + lineUp);

    // Warnings: the match is made, the message says why it may be poor. The
    // first that applies is given.
    v.kind = Kind::warning;

    if (v.coherence < goodCoherence)
    {
        v.message = format ("The recordings have little in common (coherence %.2f between 100 Hz and 5 kHz; "
                            "a pair of the same take gives %.2f or more), so the match may be poor. ", v.coherence, goodCoherence)
                    + lineUp;
        return v;
    }

    // A lag found on a pair with this much in common is sure. After an
    // alignment the lag is what is left of the offset, and says nothing of
    // which recording is which.
    if (v.offsetSamples == 0 && v.lagMs() < -swappedLeadMs)
    {
        v.message = format ("The microphone is %.2f ms ahead of the pickup, so the two recordings look swapped "
                            "(a microphone hears the instrument after its pickup): the match may be inverted. "
                            "Check which recording is which.", -v.lagMs());
        return v;
    }


    // High coherence alone does not show a copy, since a filtered version of the pickup is
    // coherent too; the level ratio must also be constant. The comparison uses powers, which
    // ignore polarity, so an inverted copy is reported here and not by the polarity test below.
    if (v.coherence >= sameSignalCoherence && sameSignal (a.pickupPower, a.micPower, binHz))
    {
        v.side = Side::microphone;
        v.message = "The microphone recording holds the pickup's own signal, so the match is flat: there is no tone to match. "
                    "Choose the microphone's recording of the same take.";
        return v;
    }

    if (v.inverted)
    {
        v.side = Side::microphone;
        v.message = "The microphone is in opposite polarity to the pickup: the match's tone is unaffected, but blended with "
                    "the matched pickup it would cancel. Invert the microphone's polarity before blending the two.";
        return v;
    }

    // The pickup comes first, so it alone is named when both are quiet. The names decay to const
    // char*, which gives both tuples the same type, as the braced list requires.
    for (const auto& [side, db, name] : { std::tuple { Side::pickup, v.pickupDb, "pickup" }, std::tuple { Side::microphone, v.micDb, "microphone" } })
    {
        if (db < quietDb)
        {
            v.side = side;
            v.message = std::string ("The ") + name + " recording is very quiet (" + levelText (db)
                        + " while the pickup plays), so the match may follow its noise. Record it at a higher level.";
            return v;
        }
    }

    // Reached only when no warning applied, so this replaces the warning kind set earlier. No
    // message is written, as text() shows summary() for a good pair.
    v.kind = Kind::good;
    return v;
}
} // namespace PairJudge
