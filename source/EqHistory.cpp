/*
 * Keeps undo and redo as two stacks of whole-EQ snapshots, newest at the back. An edit is
 * bracketed by record before it and, where it may have been a no-op, dropIfUnchanged after it.
 * Undo and redo both go through step, which captures the present bands onto the opposite stack
 * before apply writes the popped snapshot into the parameters and settles the selection.
 */
#include "EqHistory.h"
#include "PluginProcessor.h"
#include "ui/ParameterEdits.h"

#include <algorithm>

EqHistory::Snapshot EqHistory::capture (VelorinProcessor& p)
{
    // Zero-filled, so a field without a parameter holds the same value in each capture and cannot
    // make two snapshots differ.
    Snapshot s {};

    for (int band = 0; band < numBands; ++band)
        for (int field = 0; field < numFields; ++field)
            if (auto* parameter = p.getBandParameter (band, VelorinProcessor::bandFieldKeys[(size_t) field]))
                s[(size_t) band][(size_t) field] = parameter->getValue();

    return s;
}

void EqHistory::apply (VelorinProcessor& p, const Snapshot& s)
{
    // The band the step brings back (or, failing that, the first it changes)
    // becomes the selection, so that the band panel shows what came back.
    int broughtBack = -1, changed = -1;
    const auto& keys = VelorinProcessor::bandFieldKeys;
    // Compared as juce::String because == on two const char* would compare addresses, not text.
    const auto activeField = (std::size_t) (std::find_if (keys.begin(), keys.end(), [] (const char* key) { return juce::String (key) == "active"; })
                                            - keys.begin());

    for (int band = 0; band < numBands; ++band)
    {
        // Read before the field loop, which may switch this band on or off.
        const auto* wasActive = p.getBandParameter (band, "active");
        const bool activeBefore = wasActive != nullptr && VelorinProcessor::isSwitchOn (wasActive->getValue());

        for (int field = 0; field < numFields; ++field)
        {
            const char* key = VelorinProcessor::bandFieldKeys[(size_t) field];
            auto* parameter = p.getBandParameter (band, key);
            const float value = s[(size_t) band][(size_t) field];

            if (parameter == nullptr || parameter->getValue() == value)
                continue;

            const juce::String name (key);

            if (name == "active" || name == "muted")
            {
                ParameterEdits::setBandSwitchInGesture (p, band, key, VelorinProcessor::isSwitchOn (value));
            }
            else
            {
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (value);
                parameter->endChangeGesture();
            }

            if (changed < 0)
                changed = band;
        }

        if (! activeBefore && broughtBack < 0 && VelorinProcessor::isSwitchOn (s[(size_t) band][activeField]))
            broughtBack = band;
    }

    if (broughtBack >= 0)
        p.selectedBand = broughtBack;
    else if (changed >= 0 && VelorinProcessor::isSwitchOn (s[(size_t) changed][activeField]))
        p.selectedBand = changed;

    // Checks the live parameter, so a selection left on a band this step switched off is cleared
    // too.
    if (p.selectedBand >= 0)
        if (auto* active = p.getBandParameter (p.selectedBand, "active"); active == nullptr || ! VelorinProcessor::isSwitchOn (active->getValue()))
            p.selectedBand = -1;
}

void EqHistory::record (VelorinProcessor& p)
{
    undoSteps.push_back (capture (p));

    if (undoSteps.size() > maxSteps)
        undoSteps.erase (undoSteps.begin());

    redoSteps.clear();
}

void EqHistory::dropIfUnchanged (VelorinProcessor& p)
{
    // The redo steps that record cleared stay gone even when the step is dropped.
    if (! undoSteps.empty() && undoSteps.back() == capture (p))
        undoSteps.pop_back();
}

bool EqHistory::undo (VelorinProcessor& p)
{
    return step (p, undoSteps, redoSteps);
}

bool EqHistory::redo (VelorinProcessor& p)
{
    return step (p, redoSteps, undoSteps);
}

bool EqHistory::step (VelorinProcessor& p, std::vector<Snapshot>& from, std::vector<Snapshot>& to)
{
    if (from.empty())
        return false;

    // Captured before apply overwrites the bands. One snapshot leaves a stack as one joins the
    // other, so no trimming is needed: 100 undo steps become 97 plus 3 redo after three undos.
    to.push_back (capture (p));
    const auto target = from.back();
    from.pop_back();
    apply (p, target);
    return true;
}
