/*
 * Paints the picture of a finished match into an image in memory and saves an image as a PNG.
 * draw() works from back to front: the header, then the spectrum view with its curves, then the
 * legend underneath. The index of an impulse response in irs picks its dash pattern in the view
 * and again in the legend, so both must walk irs in the same order. The difference values are
 * plotted as stored, while smoothedResponse computes each response curve from the samples at
 * drawing time.
 */
#include "MatchPlot.h"

#include "MatchTarget.h"
#include "ThirdOctaves.h"
#include "ui/LookAndFeel.h"
#include "ui/SpectrumDisplay.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Cli
{
namespace
{
using LF = VelorinLookAndFeel;

// The line style of the n-th impulse response written (its response and its
// per-band difference alike): solid, dashed, dotted.
std::vector<float> dashesFor (size_t n)
{
    // The numbers alternate between drawn and skipped lengths: { 7, 4 } draws 7 pixels and leaves
    // 4 blank. An empty list stands for a solid line. Every index from 2 up gets the dots, so a
    // fourth response would look like the third.
    switch (n)
    {
        case 0: return {};
        case 1: return { 7.0f, 4.0f };
        default: return { 2.0f, 3.0f };
    }
}

juce::String number (const char* format, double value)
{
    // The format must consume exactly one double. snprintf cuts the text at 31 characters, so an
    // oversized figure is shortened and cannot overrun the buffer.
    char buffer[32];
    std::snprintf (buffer, sizeof (buffer), format, value);
    return buffer;
}

// Where a legend entry's sample of its line goes, and how it is drawn.
struct LegendEntry
{
    enum class Kind { spectrum, line, points, none } kind;   // none: a note without a sample
    juce::Colour colour;
    std::vector<float> dashes;
    juce::String text;
};

void drawLegendSample (juce::Graphics& g, const LegendEntry& e, juce::Rectangle<float> r)
{
    const float y = r.getCentreY();

    if (e.kind == LegendEntry::Kind::spectrum)
    {
        // A little of the fill under the line, as in the view.
        g.setColour (e.colour.withAlpha ((juce::uint8) 0x13));
        // withTop moves the upper edge and keeps the bottom, so the fill covers only the lower
        // half of the sample, beneath the line.
        g.fillRect (r.withTop (y));
        g.setColour (e.colour.withAlpha ((juce::uint8) 0x80));
        g.drawLine (r.getX(), y, r.getRight(), y, 1.5f);
        return;
    }

    juce::Path line;
    line.startNewSubPath (r.getX(), y);
    line.lineTo (r.getRight(), y);
    // These widths repeat the ones draw() gives the curves, 1.0 for the per-band difference and
    // 1.5 for the response; change them together.
    const juce::PathStrokeType stroke (e.kind == LegendEntry::Kind::points ? 1.0f : 1.5f);
    g.setColour (e.colour);

    if (e.dashes.empty())
    {
        g.strokePath (line, stroke);
    }
    else
    {
        // createDashedStroke returns the outline of the finished dashes, with the line width
        // already applied, so the result is filled and not stroked again.
        juce::Path dashed;
        stroke.createDashedStroke (dashed, line, e.dashes.data(), (int) e.dashes.size());
        g.fillPath (dashed);
    }

    if (e.kind == LegendEntry::Kind::points)
        for (const float x : { r.getX() + 4.0f, r.getRight() - 4.0f })
            g.fillEllipse (x - 3.0f, y - 3.0f, 6.0f, 6.0f);
}
} // namespace

void smoothedResponse (const std::vector<float>& ir, double rate, std::vector<float>& frequencyHz, std::vector<float>& levelDb)
{
    // Cleared before the check below, so that an empty response or an unusable rate leaves two
    // empty lists and no points from an earlier call.
    frequencyHz.clear();
    levelDb.clear();

    // Written as a negated comparison so that a NaN rate is refused too; rate <= 0.0 would let it
    // through.
    if (ir.empty() || ! (rate > 0.0))
        return;

    // At least 16384 points, and four times the response, so that the
    // semitone windows hold several points down to 20 Hz.
    const auto power = ThirdOctaves::powerResponse (ir, std::max ((size_t) 16384, 4 * ir.size()));
    // The bins run from 0 Hz to half the rate, both included, so the transform length is twice the
    // count less one. With 8193 bins it is 16384, and at 48 kHz the points lie about 2.93 Hz
    // apart.
    const auto size = (double) (power.size() - 1) * 2;

    const auto smoothed = MatchTarget::semitoneSmoothed (power);

    for (size_t k = 0; k < smoothed.size(); ++k)
    {
        frequencyHz.push_back ((float) ((double) k * rate / size));
        // Factor 10, not 20, because the values are powers. The lower limit turns a zero bin into
        // -300 dB, where log10 would give minus infinity.
        levelDb.push_back (10.0f * std::log10 (std::max (smoothed[k], 1.0e-30f)));
    }
}

juce::Image MatchPlot::draw() const
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (LF::bgDark);

    // Header: what was matched.
    g.setColour (LF::bgMid);
    // The view starts at row 56, so the header fills rows 0 to 54 and the separating line takes
    // row 55.
    g.fillRect (0, 0, width, viewArea().getY() - 1);
    g.setColour (LF::gridColor);
    g.fillRect (0, viewArea().getY() - 1, width, 1);

    g.setFont (velorinFont (16.0f, true));
    g.setColour (LF::accent);
    g.drawText ("Velorin match", 12, 6, 140, 22, juce::Justification::centredLeft, true);
    g.setFont (velorinFont (13.0f));
    g.setColour (LF::textBright);
    g.drawText ("pickup " + juce::String (pickupName) + juce::String (juce::CharPointer_UTF8 ("  \xe2\x86\x92  microphone ")) + juce::String (micName),
                150, 6, width - 162, 22, juce::Justification::centredLeft, true);

    g.setFont (velorinFont (11.0f));
    g.setColour (LF::textDim);
    g.drawText (number ("%g Hz, ", spectraRate) + juce::String (framesUsed) + " frames, coherence " + number ("%.2f", coherence)
                    + ". Spectra drawn as the editor draws them (level - 40 dB); every other curve in dB on the level axis.",
                12, 30, width - 24, 18, juce::Justification::centredLeft, true);

    // The spectrum view, drawn exactly as the editor draws it.
    const auto area = viewArea();
    {
        // Restores the origin and the clip region at the end of this block; the legend below is
        // placed in coordinates of the whole picture.
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (area.getPosition());
        // Follows setOrigin because the rectangle is given in the view's own coordinates. It keeps
        // curves that leave the axes out of the header and the legend.
        g.reduceClipRegion (0, 0, area.getWidth(), area.getHeight());
        const SpectrumAxes ax { (float) area.getWidth(), (float) area.getHeight() };

        SpectrumDrawing::drawGrid (g, ax);

        // The pairs hold pointers, so the power spectra are not copied just to be looped over.
        for (const auto& [power, colour] : { std::pair { &pickupPower, LF::pickupColor }, std::pair { &micPower, LF::micColor } })
        {
            const auto smoothed = MatchTarget::semitoneSmoothed (*power);
            SpectrumDrawing::drawSpectrum (g, ax, smoothed.data(), (int) smoothed.size(), spectraRate, colour);
        }

        SpectrumDrawing::drawTransferFunction (g, ax, transferHz, transferDb);

        for (size_t i = 0; i < irs.size(); ++i)
        {
            std::vector<float> hz, db;
            // Each response is evaluated at its own rate and comes with its own frequencies, so
            // files of different rates share one axis.
            smoothedResponse (irs[i].samples, irs[i].sampleRate, hz, db);
            SpectrumDrawing::drawLevelCurve (g, ax, hz.data(), db.data(), hz.size(), LF::eqCurveColor, 1.5f, dashesFor (i));
        }

        // A loop of its own, so that the difference curves and their dots lie on top of all
        // responses, not only those drawn before them.
        for (size_t i = 0; i < irs.size(); ++i)
        {
            // Limits the curve to bands that have both a frequency and a value, which keeps the
            // iterator ranges below valid when the lists differ in length.
            const size_t n = std::min (bandHz.size(), irs[i].bandDb.size());
            const std::vector<float> hz (bandHz.begin(), bandHz.begin() + (std::ptrdiff_t) n);
            const std::vector<float> db (irs[i].bandDb.begin(), irs[i].bandDb.begin() + (std::ptrdiff_t) n);
            SpectrumDrawing::drawLevelCurve (g, ax, hz.data(), db.data(), n, LF::nodeColor, 1.0f, dashesFor (i));

            g.setColour (LF::nodeColor);
            for (size_t b = 0; b < n; ++b)
                g.fillEllipse (ax.xForFreq (hz[b]) - 3.0f, ax.yForDb (db[b]) - 3.0f, 6.0f, 6.0f);
        }
    }

    // Legend: the spectra, the transfer function, then one row for each file
    // written (its response, its per-band difference).
    std::vector<LegendEntry> entries;
    entries.push_back ({ LegendEntry::Kind::spectrum, LF::pickupColor, {},
                         "Pickup (DI) " + juce::String (pickupName) + ", averaged over the training" });
    entries.push_back ({ LegendEntry::Kind::spectrum, LF::micColor, {},
                         "Microphone " + juce::String (micName) + (noiseCorrection ? ", its estimated noise removed" : "") });
    entries.push_back ({ LegendEntry::Kind::line, LF::transferColor.withAlpha ((juce::uint8) 0xcc), {},
                         "Transfer function: microphone over pickup" });
    // The fourth fixed entry completes the second legend row. An even number is needed here, or
    // each file's response and difference would no longer share a row.
    entries.push_back ({ LegendEntry::Kind::none, {}, {},
                         "Difference: pickup through the file minus microphone" });

    for (size_t i = 0; i < irs.size(); ++i)
    {
        const auto& ir = irs[i];
        entries.push_back ({ LegendEntry::Kind::line, LF::eqCurveColor, dashesFor (i),
                             "Response of " + juce::String (ir.fileName) + " (" + juce::String (ir.character) + ", "
                                 + juce::String (ir.samples.size()) + " at " + number ("%g", ir.sampleRate / 1000.0) + " kHz)" });
        entries.push_back ({ LegendEntry::Kind::points, LF::nodeColor, dashesFor (i),
                             "Difference for " + juce::String (ir.fileName) + " per third octave, RMS " + number ("%.2f", ir.rmsDb) + " dB" });
    }

    const int legendTop = area.getBottom() + 10, rowHeight = 22, columnWidth = width / 2;
    g.setFont (velorinFont (12.0f));

    for (size_t i = 0; i < entries.size(); ++i)
    {
        // Entries fill two columns row by row. Entry 5, the first file's difference, lands in
        // column 1 of row 2, at x = 462 and y = 466 + 44 = 510. Six rows fit above the bottom edge
        // at 600: the two fixed ones and four files.
        const int x = 12 + (int) (i % 2) * columnWidth, y = legendTop + (int) (i / 2) * rowHeight;
        const bool note = entries[i].kind == LegendEntry::Kind::none;

        if (! note)
            drawLegendSample (g, entries[i], { (float) x, (float) y + 3.0f, 30.0f, (float) rowHeight - 6.0f });

        g.setColour (note ? LF::textDim : LF::textBright);
        g.drawText (entries[i].text, x + 38, y, columnWidth - 50, rowHeight, juce::Justification::centredLeft, true);
    }

    return image;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // FileOutputStream appends to an existing file, so the old picture has to go first. deleteFile
    // also returns true when there was no file.
    if (! file.deleteFile())
        return false;

    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    // The flush comes before the status is read, so that an error in writing the last buffered
    // bytes also counts as failure.
    return stream.openedOk() && png.writeImageToStream (image, stream) && (stream.flush(), stream.getStatus().wasOk());
}
} // namespace Cli
