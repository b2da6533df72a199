/*
 * Draws the EQ's response curve with one node for each active band, and turns mouse gestures on
 * the nodes into parameter changes. Drawing and hit testing share nodePosition, so a node is
 * grabbed where it is seen. A drag opens its gestures in mouseDown and closes them in mouseUp;
 * double-click, wheel and menu edits are complete within one call. Each edit records the EQ
 * history before it touches a parameter. The selection lives in the processor's selectedBand,
 * which the band control panel polls.
 */
#include "EQCurveEditor.h"
#include "LookAndFeel.h"
#include "ParameterEdits.h"
#include "PluginProcessor.h"
#include "SpectrumDisplay.h"

#include <algorithm>
#include <cmath>

//==============================================================================
static_assert (EqResponse::lowestDb == SpectrumAxes::bottomDb, "the EQ curve bottoms out at the view's lower edge");

namespace
{
// Built from the current size at each call, so no stored axes can go stale after a resize.
SpectrumAxes axesOf (const juce::Component& c) noexcept
{
    return { (float) c.getWidth(), (float) c.getHeight() };
}

} // namespace

juce::String EQCurveEditor::nodeLabel (const BandParameters& band)
{
    // A gain outside the view leaves the node pinned to the edge by nodePosition, where its height
    // no longer tells the value, so the label adds it.
    const auto freq = ValueText::frequency (band.freq);
    return band.gain > SpectrumAxes::topDb || band.gain < SpectrumAxes::bottomDb ? freq + "  " + ValueText::gain (band.gain) : freq;
}

juce::Point<float> EQCurveEditor::nodePosition (const BandParameters& band) const
{
    const auto ax = axesOf (*this);
    // The height is clamped to the view, so a band with more gain than the view shows still has a
    // node to see and grab.
    return { ax.xForFreq (band.freq), juce::jlimit (0.0f, ax.height, ax.yForDb (band.gain)) };
}

// Switches the band off and leaves its other parameters as they are, which is why mouseDoubleClick
// sets them again when it reuses the slot. Static, so that the control panel deletes in the same
// way.
void EQCurveEditor::deleteBand (VelorinProcessor& p, int band)
{
    if (p.getBandParameter (band, "active") == nullptr)
        return;

    p.eqHistory.record (p);
    ParameterEdits::setBandSwitchInGesture (p, band, "active", false);

    if (p.selectedBand == band)
        p.selectedBand = -1;
}

EQCurveEditor::EQCurveEditor (VelorinProcessor& p) : processorRef (p)
{
    setOpaque (false);

    // Shown asynchronously: mouseDown returns before the user has chosen, and the choice comes in
    // through the callback.
    showMenu = [] (juce::PopupMenu menu, std::function<void (int)> onChoice) {
        menu.showMenuAsync (juce::PopupMenu::Options(), std::move (onChoice));
    };
}

EQCurveEditor::~EQCurveEditor() = default;

float EQCurveEditor::curveSampleRate() const
{
    const double rate = processorRef.getSampleRate();
    // The processor's rate is 0 until it has been prepared to play; the stored EQ rate lets the
    // curve be drawn before that.
    return (float) (rate > 0.0 ? rate : processorRef.eqSampleRate);
}

// Gives the index of the band whose node is nearest to the point, or -1 when none is closer than
// hitRadius. The comparison is strict, so of two nodes at the same distance the first in the list
// wins. The result is the band's own index, not its place in the list of active bands.
int EQCurveEditor::bandAt (float x, float y) const
{
    int best = -1;
    float bestDistance = hitRadius;

    for (const auto& band : processorRef.getActiveBandsFromParams())
    {
        const auto node = nodePosition (band);
        const float distance = std::hypot (x - node.x, y - node.y);

        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = band.index;
        }
    }

    return best;
}

void EQCurveEditor::applyMenuChoice (int band, int choice)
{
    auto& p = processorRef;

    switch (choice)
    {
        case 1:
            deleteBand (p, band);
            break;

        case 2:
            // Looked up before the history is recorded, since the new state is the opposite of the
            // present one and a missing parameter has none.
            if (auto* muted = p.getBandParameter (band, "muted"))
            {
                p.eqHistory.record (p);
                ParameterEdits::setBandSwitchInGesture (p, band, "muted", ! VelorinProcessor::isSwitchOn (muted->getValue()));
            }
            break;

        case 3:
            p.eqHistory.record (p);
            ParameterEdits::setValueInGesture (p.getBandParameter (band, "q"), 1.0f);
            // Q may have been 1.0 already, and then there is no step to keep. Muting needs no such
            // check, as it flips the switch.
            p.eqHistory.dropIfUnchanged (p);
            break;

        // A menu closed without a choice reports 0 and ends up here.
        default:
            break;
    }
}

void EQCurveEditor::mouseDown (const juce::MouseEvent& e)
{
    const float x = e.position.x, y = e.position.y;

    if (e.mods.isRightButtonDown())
    {
        const int band = bandAt (x, y);

        if (band < 0)
            return;

        juce::PopupMenu menu;
        menu.addItem (1, "Delete Band");
        menu.addItem (2, "Mute/Unmute");
        menu.addItem (3, "Reset Q to 1.0");

        // The choice arrives later; if this editor has been closed by then, the
        // safe pointer is null and the choice is dropped.
        showMenu (menu, [safeThis = juce::Component::SafePointer<EQCurveEditor> (this), band] (int choice) {
            if (auto* self = safeThis.getComponent())
                self->applyMenuChoice (band, choice);
        });
        return;
    }

    dragBand = bandAt (x, y);

    if (dragBand < 0)
        return;

    // The press selects the band and records the history once, so the whole drag is one step. Both
    // gestures stay open until mouseUp, which finds the same band in dragBand.
    dragging = true;
    processorRef.selectedBand = dragBand;
    processorRef.eqHistory.record (processorRef);
    ParameterEdits::beginGesture (processorRef.getBandParameter (dragBand, "freq"));
    ParameterEdits::beginGesture (processorRef.getBandParameter (dragBand, "gain"));
}

namespace
{
// Frequency and gain at a pointer position, clamped to the parameters' ranges.
std::pair<float, float> pointerToBand (const SpectrumAxes& ax, juce::Point<float> pos) noexcept
{
    return { juce::jlimit (20.0f, 20000.0f, ax.freqAtX (pos.x)), juce::jlimit (-24.0f, 24.0f, ax.dbAtY (pos.y)) };
}
} // namespace

void EQCurveEditor::mouseDrag (const juce::MouseEvent& e)
{
    // Drag events also follow a right-click or a press on empty space, where no gesture was
    // opened.
    if (! dragging || dragBand < 0 || getWidth() < 1 || getHeight() < 1)
        return;

    const auto [f, g] = pointerToBand (axesOf (*this), e.position);
    ParameterEdits::setValue (processorRef.getBandParameter (dragBand, "freq"), f);
    ParameterEdits::setValue (processorRef.getBandParameter (dragBand, "gain"), g);
}

void EQCurveEditor::mouseUp (const juce::MouseEvent&)
{
    // The release of a press that hit no node comes here too; gestures are ended just where
    // mouseDown began them.
    if (dragging && dragBand >= 0)
    {
        ParameterEdits::endGesture (processorRef.getBandParameter (dragBand, "freq"));
        ParameterEdits::endGesture (processorRef.getBandParameter (dragBand, "gain"));
        processorRef.eqHistory.dropIfUnchanged (processorRef);  // a click without a move
    }

    dragging = false;
    dragBand = -1;
}

void EQCurveEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (getWidth() < 1 || getHeight() < 1)
        return;

    // A double-click on a node is two presses on that node: it stays selected,
    // and no band is stacked on top of it.
    if (bandAt (e.position.x, e.position.y) >= 0)
        return;

    auto& p = processorRef;
    int band = -1;

    // Takes the lowest slot that is switched off; the test of `band` in the loop condition stops
    // the search there.
    for (int b = 0; b < VelorinProcessor::numBands && band < 0; ++b)
        if (auto* active = p.getBandParameter (b, "active"); active != nullptr && ! VelorinProcessor::isSwitchOn (active->getValue()))
            band = b;

    if (band < 0)
    {
        // Tells the user and leaves before anything is recorded or changed.
        showNotice (allBandsInUseText);
        return;
    }

    notice.clear();
    const auto [f, g] = pointerToBand (axesOf (*this), e.position);
    // The order matters: the first three entries are set by position below.
    juce::RangedAudioParameter* params[] = { p.getBandParameter (band, "freq"), p.getBandParameter (band, "gain"),
                                             p.getBandParameter (band, "q"), p.getBandParameter (band, "muted"),
                                             p.getBandParameter (band, "active") };

    // One record ahead of all five changes makes adding a band a single step.
    p.eqHistory.record (p);

    for (auto* param : params)
        ParameterEdits::beginGesture (param);

    // A slot reused after a delete may still hold the old band's mute: a new
    // band is heard.
    ParameterEdits::setValue (params[0], f);
    ParameterEdits::setValue (params[1], g);
    ParameterEdits::setValue (params[2], 1.0f);
    ParameterEdits::setBandSwitch (p, band, "muted", false);
    // Switched on last, when frequency, gain, Q and mute already hold the new band's values.
    ParameterEdits::setBandSwitch (p, band, "active", true);

    for (auto* param : params)
        ParameterEdits::endGesture (param);

    p.selectedBand = band;
}

void EQCurveEditor::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const int band = bandAt (e.position.x, e.position.y);
    auto* q = band >= 0 ? processorRef.getBandParameter (band, "q") : nullptr;

    if (q == nullptr)
    {
        // Away from the nodes the wheel is not ours; the base class hands the event on to the
        // parent component.
        juce::Component::mouseWheelMove (e, wheel);
        return;
    }

    // Undoes a reversed scrolling direction set in the system, so that the same wheel movement
    // changes Q the same way.
    const float delta = wheel.isReversed ? -wheel.deltaY : wheel.deltaY;

    if (delta == 0.0f)
        return;

    // A wheel step (deltaY about 0.1 to 0.25) changes Q by a few percent; the
    // range of the parameter (0.1 to 10) holds the limits.
    const float current = q->convertFrom0to1 (q->getValue());
    // Multiplying makes equal turns equal ratios: a delta of 0.1 takes a Q of 2.0 to about 2.14,
    // and -0.1 takes it back. Snapping also keeps the result inside the range.
    const float next = q->getNormalisableRange().snapToLegalValue (current * std::pow (2.0f, delta));

    const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;

    // Steps on one band that follow each other closely belong to one turn and share a history
    // entry. The time is renewed at each step, so a pause ends the turn and its total length does
    // not.
    if (band != wheelBand || now - lastWheelTime > wheelTurnSeconds)
        processorRef.eqHistory.record (processorRef);

    wheelBand = band;
    lastWheelTime = now;
    processorRef.selectedBand = band;
    ParameterEdits::setValueInGesture (q, next);
    processorRef.eqHistory.dropIfUnchanged (processorRef);   // a turn against a limit changes nothing
}

void EQCurveEditor::paint (juce::Graphics& g)
{
    using LF = VelorinLookAndFeel;
    const int w = getWidth();
    const auto ax = axesOf (*this);

    {
        const auto bands = processorRef.getActiveBandsFromParams();

        if (! bands.empty() && w >= 1)
        {
            const EqResponse response (bands, curveSampleRate());
            juce::Path curve;
            // A path stores a marker and two coordinates for each point, so w points take 3 * w
            // numbers.
            curve.preallocateSpace (3 * w + 3);

            for (int i = 0; i < w; ++i)
            {
                // One point for each pixel column: x becomes a frequency, the response gives its
                // level, and the level becomes a height.
                const float y = ax.yForDb (response.levelDb (ax.freqAtX ((float) i)));

                if (i == 0)
                    curve.startNewSubPath ((float) i, y);
                else
                    curve.lineTo ((float) i, y);
            }

            g.setColour (LF::eqCurveColor.withAlpha ((juce::uint8) 0xcc));
            g.strokePath (curve, juce::PathStrokeType (2.0f));
        }
    }

    // A word on what a gesture could not do, for a few seconds.
    if (notice.isNotEmpty() && juce::Time::getMillisecondCounterHiRes() >= noticeUntil)
        notice.clear();

    if (notice.isNotEmpty())
    {
        const auto area = noticeBounds();
        g.setColour (LF::bgMid.withAlpha (0.9f));
        g.fillRoundedRectangle (area.toFloat(), 4.0f);
        g.setColour (LF::textBright);
        g.setFont (velorinFont (13.0f));
        g.drawFittedText (notice, area.reduced (6, 0), juce::Justification::centred, 1, 1.0f);
    }

    g.setFont (velorinFont (labelFontHeight));

    for (const auto& band : processorRef.getActiveBandsFromParams())
    {
        // The selected node is drawn 1.3 times as large. labelBounds uses the same two radii to
        // keep its distance, so change them together.
        const float r = band.index == processorRef.selectedBand ? 10.4f : 8.0f;
        const auto node = nodePosition (band);
        const float x = node.x, y = node.y;

        g.setColour (band.muted ? LF::textDim : LF::nodeColor);
        g.fillEllipse (x - r, y - r, 2.0f * r, 2.0f * r);
        g.setColour (LF::bgDark);
        g.fillEllipse (x - 0.4f * r, y - 0.4f * r, 0.8f * r, 0.8f * r);

        g.setColour (LF::textBright);
        g.drawText (nodeLabel (band), labelBounds (band), juce::Justification::centred, false);
    }
}

void EQCurveEditor::showNotice (const juce::String& text)
{
    notice = text;
    // Compared by paint, which clears the notice at the first repaint after this time.
    noticeUntil = juce::Time::getMillisecondCounterHiRes() + noticeSeconds * 1000.0;
    repaint();
}

juce::Rectangle<int> EQCurveEditor::noticeBounds() const
{
    // The top 30 pixels less the margins: in a view 800 wide, a box 680 by 18 at (60, 6).
    return getLocalBounds().removeFromTop (30).reduced (60, 6);
}

juce::Rectangle<int> EQCurveEditor::labelBounds (const BandParameters& band) const
{
    const float r = band.index == processorRef.selectedBand ? 10.4f : 8.0f;
    const auto node = nodePosition (band);
    const int xi = (int) node.x, yi = (int) node.y;

    // Above the node, or below it where the top edge would cut it; centred on
    // the node but moved inside the view where its edge would cut it.
    const int top = (float) yi - r - 14.0f >= 0.0f ? (int) ((float) yi - r - 14.0f) : (int) ((float) yi + r + 2.0f);
    const int width = (int) std::ceil (velorinFont (labelFontHeight).getStringWidthFloat (nodeLabel (band))) + 4;
    // In a view narrower than the label the left edge wins, so the start of the text stays
    // visible.
    const int left = std::max (0, std::min (xi - width / 2, getWidth() - width));
    return { left, top, width, 12 };
}
