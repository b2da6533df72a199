#pragma once

#include <array>
#include <cstddef>
#include <vector>

class VelorinProcessor;

// Undo and redo of the EQ edits made in the editor (a band added, moved,
// changed, muted or deleted, Reset EQ). Each edit records the bands as they
// were before it; undo puts them back and keeps the undone state for redo.
// The history lives with the processor for the editor's sake and is not saved
// with the state. Message thread only.
class EqHistory
{
public:
    static constexpr int numBands = 16, numFields = 5;
    static constexpr std::size_t maxSteps = 100;

    // Every band field's normalised value, in the order of the processor's
    // band field keys.
    using Snapshot = std::array<std::array<float, numFields>, numBands>;

    // Before an edit: remembers the bands as they are and forgets what could
    // be redone.
    void record (VelorinProcessor& p);

    // After an edit that may have changed nothing (a click on a node without
    // a drag): drops the step just recorded when the bands are as it holds.
    void dropIfUnchanged (VelorinProcessor& p);

    // Puts the bands back as they were before the last edit (or as they were
    // before the last undo); false when there is nothing to undo (redo).
    bool undo (VelorinProcessor& p);
    bool redo (VelorinProcessor& p);

    bool canUndo() const noexcept { return ! undoSteps.empty(); }
    bool canRedo() const noexcept { return ! redoSteps.empty(); }

    static Snapshot capture (VelorinProcessor& p);

    // Writes the bands of `s` into the parameters, each change in its own
    // gesture; a band that is no longer active loses the selection.
    static void apply (VelorinProcessor& p, const Snapshot& s);

private:
    // Takes the newest snapshot of `from` into effect, keeping the bands as
    // they were on `to`: undo and redo are this step in opposite directions.
    bool step (VelorinProcessor& p, std::vector<Snapshot>& from, std::vector<Snapshot>& to);

    std::vector<Snapshot> undoSteps, redoSteps;
};
