#pragma once

#include <juce_core/juce_core.h>

class VelorinProcessor;

// Training the match from two recordings of the same performance (pickup and
// microphone), for the standalone application where there is no side-chain.
// Message thread only; runs synchronously.
namespace FileTraining
{
// Minimum length of the shorter recording: exactly 256 analysis frames.
constexpr juce::int64 minimumLength = 8192 + 255 * 4096;  // 1052672

// At most about this many frames are used to estimate the lag.
constexpr int coarseFrameBudget = 200;

// The outcome shown in the wizard's status line: empty and not an error on
// success.
struct Status
{
    juce::String message;
    bool isError = false;
    juce::File file;    // the file the message is about, when it is about one of the two
};

// Checks and reads the two files, aligns them, accumulates their spectra in the
// processor's analyzer and installs them as the playback recordings (at the
// host rate). Does not derive the transfer function or start a fit. On a
// failure the processor is left as it was, except that after the no-frames
// failure the analyzer has been reset (holding the lag) and its analysis rate
// is the files' rate.
Status loadRecordings (VelorinProcessor& processor, const juce::File& pickupFile, const juce::File& micFile);

// loadRecordings followed, on success, by remembering the two files with the
// state and generateTransferFunction(), which starts the background fit. The
// wizard's Train action for recorded files.
Status trainFromFiles (VelorinProcessor& processor, const juce::File& pickupFile, const juce::File& micFile);

// Checks and reads the two files as loadRecordings does and installs them as
// the playback recordings, without analysing them: the recordings of a match
// restored with the state. On a failure nothing changes.
Status loadForPlayback (VelorinProcessor& processor, const juce::File& pickupFile, const juce::File& micFile);
} // namespace FileTraining
