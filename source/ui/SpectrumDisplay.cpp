/*
 * Paints a level over frequency view: the grid, a pair of power spectra, and the response curves
 * of the tone match. Each SpectrumDisplay::paint takes a new analyzer frame if there is one, picks
 * live or training spectra, then draws the curves that HeardCurves computes, first the match's
 * part and then the EQ on top. The SpectrumDrawing functions do the drawing and map through
 * SpectrumAxes, so they share one scale. Smoothed spectra and match curves are kept between paints
 * and recomputed only when their source changes.
 */
#include "SpectrumDisplay.h"
#include "ThirdOctaves.h"
#include "EqBiquad.h"
#include "LookAndFeel.h"
#include "MatchTarget.h"
#include "PluginProcessor.h"

#include <algorithm>

namespace SpectrumDrawing
{
void drawGrid (juce::Graphics& g, const SpectrumAxes& ax)
{
    using LF = VelorinLookAndFeel;
    // Cut to whole pixels, so that grid lines are filled as crisp rectangles one pixel thick.
    const int w = (int) ax.width, h = (int) ax.height;

    g.setColour (LF::bgDark);
    g.fillRect (0, 0, w, h);

    g.setFont (velorinFont (10.0f));

    static constexpr float gridFreqs[] = { 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f };

    for (const float f : gridFreqs)
    {
        const int xi = (int) ax.xForFreq (f);

        if (h > 0)
        {
            g.setColour (LF::gridColor);
            g.fillRect (xi, 0, 1, h);
        }

        // From 1000 Hz up the label counts in thousands: 5000 becomes "5k".
        const auto text = f < 1000.0f ? juce::String ((int) f) : juce::String ((int) (f / 1000.0f)) + "k";
        g.setColour (LF::textDim);
        g.drawText (text, xi - 15, h - 14, 30, 12, juce::Justification::centred, true);
    }

    // Ten lines over 54 dB. In a view 540 high a decibel is 10 pixels, so the lines lie 60 apart
    // and 0 dB falls at y 180. The outermost two carry no label.
    for (int d = -36; d <= 18; d += 6)
    {
        const int yi = (int) ax.yForDb ((float) d);

        if (w > 0)
        {
            g.setColour (LF::gridColor);
            g.fillRect (0, yi, w, 1);
        }

        // Every line inside the view is labelled, just above the line, so that
        // a curve along the line (a flat EQ at 0 dB) does not cross its label.
        if (d > -36 && d < 18)
        {
            g.setColour (LF::textDim);
            g.drawText (juce::String (d) + " dB", 2, yi - 13, 40, 12, juce::Justification::centredLeft, true);
        }
    }

    if (w > 0)
    {
        g.setColour (LF::gridColor.brighter (0.3f));
        // Drawn again over the plain 0 dB line: with 18 of the 54 dB above it, 0 dB lies exactly
        // one third down.
        g.fillRect (0, h / 3, w, 1);
    }
}

void drawSpectrum (juce::Graphics& g, const SpectrumAxes& ax, const float* power, int numBins, double sampleRate,
                   juce::Colour colour)
{
    const int w = (int) ax.width;
    const float h = ax.height;

    if (w < 1 || numBins < 2)
        return;

    const double points = 2.0 * (double) (numBins - 1);   // the transform's size
    juce::Path path;
    bool started = false;

    for (int i = 0; i < w; ++i)
    {
        const float f = ax.freqAtX ((float) i);
        // Converts the column's frequency to a bin. With 4097 bins the transform has 8192 points,
        // so 1000 Hz at 48000 Hz gives 170.67 and reads bin 170. An unknown rate gives -1, which
        // the range test below rejects for all columns.
        const double binPosition = sampleRate > 0.0 ? (double) f * points / sampleRate : -1.0;

        // Leaves out bin 0, the constant part, and columns beyond the last bin, as happens when
        // half the sample rate lies below 20 kHz.
        if (! (binPosition >= 1.0 && binPosition < (double) numBins))
            continue;

        const auto k = (size_t) binPosition;
        const float p = power[k];   // not a number counts as silence
        // A power of 10000 gives 40 - 40 = 0 dB. The negated comparison also catches not-a-number,
        // and keeps zero away from the logarithm.
        const float d = ! (p > 1.0e-10f) ? -36.0f : 10.0f * std::log10 (p) - 40.0f;
        const float y = d < -36.0f ? h : ax.yForDb (std::min (d, 18.0f));

        if (started)
            path.lineTo ((float) i, y);
        else
            path.startNewSubPath ((float) i, y);

        started = true;
    }

    if (! started)
        return;

    // The fill is a copy closed down to the bottom corners. The line is stroked from the open
    // path, so it gets no edge along the bottom or the sides.
    juce::Path fill (path);
    fill.lineTo ((float) w, h);
    fill.lineTo (0.0f, h);
    fill.closeSubPath();
    g.setColour (colour.withAlpha ((juce::uint8) 0x13));
    g.fillPath (fill);

    g.setColour (colour.withAlpha ((juce::uint8) 0x80));
    g.strokePath (path, juce::PathStrokeType (1.5f));
}

void drawClipMarks (juce::Graphics& g, const SpectrumAxes& ax, const float* frequencyHz, const float* levelDb, size_t count,
                    juce::Colour colour)
{
    const int w = (int) ax.width, h = (int) ax.height;

    if (w < 1 || h < 1)
        return;

    // Marks one finished stretch. The bar is at least 2 pixels wide, so a stretch of a single
    // point still shows, and the label is centred under or over it but shifted to stay inside the
    // view.
    const auto mark = [&] (float x0, float x1, float extremeDb, bool above) {
        const float y = above ? 0.0f : (float) h - clipBarHeight;
        g.setColour (colour);
        g.fillRect (juce::Rectangle<float> (x0, y, std::max (x1 - x0, 2.0f), clipBarHeight));

        const auto text = (extremeDb > 0.0f ? "+" : "") + juce::String (juce::roundToInt (extremeDb)) + " dB";
        g.setFont (velorinFont (11.0f, true));
        const int textW = (int) std::ceil (g.getCurrentFont().getStringWidthFloat (text)) + 4;
        const int left = std::max (0, std::min ((int) ((x0 + x1) / 2.0f) - textW / 2, w - textW));
        const int top = above ? (int) clipBarHeight + 1 : h - (int) clipBarHeight - 14;
        g.drawText (text, left, top, textW, 13, juce::Justification::centred, false);
    };

    int side = 0;   // +1 above the view, -1 below it, 0 inside
    float runStart = 0.0f, lastX = 0.0f, extremeDb = 0.0f;

    // Runs one step past the last point. That extra step counts as inside the view, so a stretch
    // that reaches the end of the curve is closed and marked as well.
    for (size_t i = 0; i <= count; ++i)
    {
        int now = 0;
        float x = lastX, d = 0.0f;

        if (i < count)
        {
            const float f = frequencyHz[i];

            // Points outside 20 Hz to 20 kHz, or not a number, are passed over without ending the
            // current stretch.
            if (! (f >= SpectrumAxes::minFreq && f <= SpectrumAxes::maxFreq))
                continue;

            x = ax.xForFreq (f);
            d = levelDb[i];
            now = d > SpectrumAxes::topDb ? 1 : (d < SpectrumAxes::bottomDb ? -1 : 0);
        }

        // Closes the old stretch before a new one may open, so a jump from above the view straight
        // to below it gives two marks. For levels 17, 20, 23, 19 and 10 the mark is made at the
        // 10: it spans the second to the fourth point and reads "+23 dB".
        if (now != side && side != 0)
            mark (runStart, lastX, extremeDb, side > 0);

        if (now != 0 && now != side)
        {
            runStart = x;
            extremeDb = d;
        }
        else if (now != 0 && (now > 0 ? d > extremeDb : d < extremeDb))
        {
            // Within a stretch the extreme is the highest level above the view, or the lowest
            // below it.
            extremeDb = d;
        }

        side = now;
        lastX = x;
    }
}

void drawLevelCurve (juce::Graphics& g, const SpectrumAxes& ax, const float* frequencyHz, const float* levelDb,
                     size_t count, juce::Colour colour, float thickness, const std::vector<float>& dashes)
{
    juce::Path path;
    bool started = false;

    for (size_t i = 0; i < count; ++i)
    {
        const float f = frequencyHz[i];

        // The same range test as in drawClipMarks, so the line and its marks come from the same
        // points. xForFreq would otherwise clamp outside points onto the edges.
        if (! (f >= SpectrumAxes::minFreq && f <= SpectrumAxes::maxFreq))
            continue;

        const float x = ax.xForFreq (f), y = ax.yForDb (levelDb[i]);

        if (started)
            path.lineTo (x, y);
        else
            path.startNewSubPath (x, y);

        started = true;
    }

    if (! started)
        return;

    g.setColour (colour);
    const juce::PathStrokeType stroke (thickness);
    // The marks are opaque even for a faint curve. They go first, so the curve lies over them, and
    // they change the colour, which is why it is set again afterwards.
    drawClipMarks (g, ax, frequencyHz, levelDb, count, colour.withAlpha (1.0f));
    g.setColour (colour);

    if (dashes.empty())
    {
        g.strokePath (path, stroke);
        return;
    }

    juce::Path dashed;
    // createDashedStroke yields the outline of the dashes, which is then filled, not stroked. It
    // needs an even number of lengths, on and off in turn.
    stroke.createDashedStroke (dashed, path, dashes.data(), (int) dashes.size());
    g.fillPath (dashed);
}

void drawTransferFunction (juce::Graphics& g, const SpectrumAxes& ax, const std::vector<float>& frequencyHz,
                           const std::vector<float>& magnitudeDb)
{
    // The shorter of the two vectors sets the count, so neither is read past its end.
    drawLevelCurve (g, ax, frequencyHz.data(), magnitudeDb.data(), std::min (frequencyHz.size(), magnitudeDb.size()),
                    VelorinLookAndFeel::transferColor.withAlpha ((juce::uint8) 0xcc), 2.0f);
}
} // namespace SpectrumDrawing

SpectrumDisplay::SpectrumDisplay (VelorinProcessor& p) : processorRef (p)
{
    // Every pixel is painted (background first), so the framework need not
    // paint what lies behind.
    setOpaque (true);
}

SpectrumDisplay::~SpectrumDisplay() = default;

void SpectrumDisplay::paint (juce::Graphics& g)
{
    using LF = VelorinLookAndFeel;
    const auto ax = axes();

    // The analyzer owns the ring; this keeps the last frame when none is new.
    const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;

    if (processorRef.analyzer.readDisplayFrame (pickupSpectrum.data(), micSpectrum.data()))
    {
        // Skips bin 0 and uses the same threshold as drawSpectrum, so signal here means a bin that
        // drawSpectrum does not treat as silence.
        const auto hasSignal = [] (const std::array<float, numBins>& power) {
            return std::any_of (power.begin() + 1, power.end(), [] (float p) { return p > 1.0e-10f; });
        };

        if (hasSignal (pickupSpectrum) || hasSignal (micSpectrum))
            lastLiveSignal = now;
    }

    SpectrumDrawing::drawGrid (g, ax);

    // While something plays the live spectra show it; otherwise, with a match,
    // the pickup and microphone as training heard them (averaged over the
    // training and smoothed as the transfer function is, so that the gap
    // between them is the transfer curve).
    const auto& trained = processorRef.spectra;
    // (Also while the first match is fitted: the spectra are the training's.)
    const bool matchOrFit = processorRef.toneMatchActive.load() || processorRef.fitsRunning.load() >= 1;
    // Live spectra stay for one second after the last signal, so short pauses do not make the view
    // flip. lastLiveSignal starts far in the past, so without any signal the training spectra show
    // at once. The size checks matter because drawSpectrum is told to read numBins values.
    showingTrainingSpectra = matchOrFit && now - lastLiveSignal > liveHoldSeconds
                             && trained.pickupPower.size() == (size_t) numBins && trained.micPower.size() == (size_t) numBins
                             && trained.sampleRate > 0.0;

    if (showingTrainingSpectra)
    {
        // The arrays' addresses serve as the key, which saves smoothing both spectra again at
        // every repaint.
        if (smoothedFrom != std::make_pair (trained.pickupPower.data(), trained.micPower.data()))
        {
            smoothedPickup = MatchTarget::semitoneSmoothed (trained.pickupPower);
            smoothedMic = MatchTarget::semitoneSmoothed (trained.micPower);
            smoothedFrom = { trained.pickupPower.data(), trained.micPower.data() };
        }

        SpectrumDrawing::drawSpectrum (g, ax, smoothedPickup.data(), numBins, trained.sampleRate, LF::pickupColor);
        SpectrumDrawing::drawSpectrum (g, ax, smoothedMic.data(), numBins, trained.sampleRate, LF::micColor);

        g.setColour (LF::textDim);
        g.setFont (velorinFont (11.0f));
        g.drawText (trainingSpectraCaption, getWidth() - 338, 20, 330, 14, juce::Justification::centredRight, true);
    }
    else
    {
        drawSpectrum (g, pickupSpectrum, LF::pickupColor);
        drawSpectrum (g, micSpectrum, LF::micColor);
    }

    // The responses are written on the message thread only, like this paint;
    // the atomic flags say whether a match is current or being fitted.
    const bool haveResponses = processorRef.toneMatchActive.load() && ! processorRef.fittedIRs.irs[0].empty();

    if (haveResponses)
    {
        const int level = processorRef.getQuackLevel();
        const float amount = processorRef.getMatchAmount();

        // The match's curves depend on the responses, the amount and the chosen character, so a
        // change in any of them recomputes all three characters.
        if (curvesFrom != processorRef.fittedIRs.irs[0].data() || curvesAmount != amount || curvesLevel != level)
        {
            curves = HeardCurves::ofMatch (processorRef);
            curvesFrom = processorRef.fittedIRs.irs[0].data();
            curvesAmount = amount;
            curvesLevel = level;
        }

        // Outside the cached part, so an EQ change shows at the next paint without computing the
        // match's responses again. It must follow ofMatch, whose chosen curve it builds on.
        curves.addEq (processorRef);
        const auto n = curves.frequencyHz.size();
        const auto* hz = curves.frequencyHz.data();

        // The other two characters faint, the chosen one bold, and what the
        // pickup goes through (the chosen one and the EQ) dashed over it.
        for (int c = 0; c < 3; ++c)
            if (c != curves.chosen)
                SpectrumDrawing::drawLevelCurve (g, ax, hz, curves.characterDb[(size_t) c].data(), n,
                                                 LF::transferColor.withAlpha ((juce::uint8) 0x55), 1.0f);

        SpectrumDrawing::drawLevelCurve (g, ax, hz, curves.characterDb[(size_t) curves.chosen].data(), n,
                                         LF::transferColor.withAlpha ((juce::uint8) 0xcc), 2.0f);
        SpectrumDrawing::drawLevelCurve (g, ax, hz, curves.combinedDb.data(), n, LF::textBright.withAlpha ((juce::uint8) 0xbb),
                                         1.5f, { 6.0f, 4.0f });
    }
    else
    {
        // Clears the curves so that they describe what was drawn, and drops the key so that the
        // next match is computed afresh.
        curves = {};
        curvesFrom = nullptr;

        // While the first match is fitted: the transfer function it aims at.
        if (matchOrFit)
            SpectrumDrawing::drawTransferFunction (g, ax, processorRef.transferFunction.frequencyHz,
                                                   processorRef.transferFunction.magnitudeDb);
    }
}

//==============================================================================
HeardCurves HeardCurves::ofMatch (const VelorinProcessor& p, int points)
{
    HeardCurves c;
    // Set before the early return, so even an empty result carries the chosen character.
    c.chosen = p.getQuackLevel();
    const double rate = p.spectra.sampleRate;

    if (p.fittedIRs.irs[0].empty() || ! (rate > 0.0) || points < 2)
        return c;

    // Equal steps in the logarithm: the first point is 20 Hz and the last 20 kHz, and with 480
    // points each lies about 1.45 percent above the one before.
    c.frequencyHz.resize ((size_t) points);
    for (int i = 0; i < points; ++i)
        c.frequencyHz[(size_t) i] = SpectrumAxes::minFreq
                                    * std::pow (SpectrumAxes::maxFreq / SpectrumAxes::minFreq, (float) i / (float) (points - 1));

    for (int level = 0; level < 3; ++level)
    {
        // On a grid of 65536 points or finer, read between grid points
        // linearly in power: the responses are far smoother than that.
        const auto power = ThirdOctaves::powerResponse (p.responseAtAmount (level), 65536);
        // The power response runs from 0 Hz to half the rate, both included. With 32769 values at
        // 48000 Hz the spacing is 48000 / 65536, about 0.73 Hz.
        const double gridHz = rate / (double) (2 * (power.size() - 1));
        auto& db = c.characterDb[(size_t) level];
        db.resize ((size_t) points);

        for (int i = 0; i < points; ++i)
        {
            const double position = c.frequencyHz[(size_t) i] / gridHz;
            // Held one below the last index so that k + 1 exists. With the weight limited to 1, a
            // frequency above half the rate reads the last value. At 0.73 Hz spacing, 1000 Hz is
            // position 1365.33: two thirds of value 1365 and one third of 1366.
            const auto k = std::min ((size_t) position, power.size() - 2);
            const double f = std::min (1.0, position - (double) k);
            const double v = (1.0 - f) * power[k] + f * power[k + 1];
            // Power, hence 10 times the logarithm. Zero becomes -300 dB, a finite level far below
            // the view, where the logarithm would give minus infinity and an unusable coordinate.
            db[(size_t) i] = v > 0.0 ? (float) (10.0 * std::log10 (v)) : -300.0f;
        }
    }

    return c;
}

void HeardCurves::addEq (const VelorinProcessor& p)
{
    const EqResponse eq (p.getActiveBandsFromParams(), (float) p.eqSampleRate);
    // The index is clamped because chosen comes from outside this struct. An empty curve leaves
    // combinedDb empty too.
    const auto& chosenDb = characterDb[(size_t) juce::jlimit (0, 2, chosen)];
    combinedDb.resize (chosenDb.size());

    for (size_t i = 0; i < chosenDb.size(); ++i)
    {
        // A magnitude is an amplitude, hence 20 times the logarithm, and adding decibels applies
        // one response after the other: -3 dB with an EQ magnitude of 2 gives about +3 dB.
        const double m = eq.magnitude (frequencyHz[i]);
        combinedDb[i] = chosenDb[i] + (m > 0.0 ? (float) (20.0 * std::log10 (m)) : -300.0f);
    }
}

void SpectrumDisplay::drawSpectrum (juce::Graphics& g, const std::array<float, numBins>& spectrum, juce::Colour colour)
{
    // Live frames use the processor's current rate, unlike the training spectra, which carry their
    // own. While that rate is 0 nothing is drawn.
    SpectrumDrawing::drawSpectrum (g, axes(), spectrum.data(), numBins, processorRef.getSampleRate(), colour);
}
