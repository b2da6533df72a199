#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class VelorinProcessor;

namespace FileTraining { struct Status; }

// The guided steps before a match exists: choosing two recordings and training
// from them (standalone application), or training live from the side-chain
// (inside a host), stopping and generating the match. The editor lays itself
// out by `step`, which updateState derives from the processor on every editor
// tick.
class WizardPanel : public juce::Component
{
public:
    enum Page
    {
        setupRequired = 0,
        chooseFiles = 1,
        liveStart = 2,
        capturing = 3,
        captured = 4,
        matchReady = 5
    };

    explicit WizardPanel (VelorinProcessor& p);
    ~WizardPanel() override;

    // Recomputes `step` from the processor's training and match state.
    void updateState();

    // Opens the file dialog for one of the two recordings (asynchronous).
    void chooseFile (bool isPickup);

    // Takes a file the dialog returned, as its completion does: an existing
    // file (not a folder) becomes the pickup or microphone choice; anything
    // else (a cancelled dialog, a folder) changes nothing.
    void fileChosen (bool isPickup, const juce::File& file);

    // The Train action of the recorded-files page, and "Add another take".
    void trainFromFiles();
    void addTake();

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The page for the processor's current state (1 to 5).
    static int pageFor (const VelorinProcessor& p);

    // How the running host routes a track to the side-chain, for the setup page
    // (setupPage) or the live training page: Logic Pro, Ardour, REAPER and
    // Bitwig Studio by name, any other host in general terms.
    static juce::String sideChainHint (const juce::PluginHostType& host, bool setupPage);

    // After noAudioSeconds of live training without a frame: which input has
    // brought no sound (the pickup, or the side-chain while the pickup plays)
    // and how to route it; empty otherwise.
    static constexpr double noAudioSeconds = 3.0;
    static juce::String noAudioHint (const VelorinProcessor& p, const juce::PluginHostType& host);

    VelorinProcessor& processorRef;
    int step = 0;
    juce::TextButton trainButton { "Train" };
    juce::TextButton stopButton { "Stop" };
    juce::TextButton generateButton { "Generate" };
    juce::TextButton choosePickupButton { "Choose Pickup (DI) File..." };
    juce::TextButton chooseMicButton { "Choose Microphone File..." };
    juce::TextButton trainFilesButton { "Train" };
    // On the file page over a match in effect: back to the main view, the
    // match and its recordings as they were.
    juce::TextButton backButton { "Back to the Match" };
    // On the file page over a match trained from files: trains the chosen
    // pair as one more take with the match's own.
    juce::TextButton addTakeButton { "Add another take" };
    juce::String pickupPath;
    juce::String micPath;
    juce::String statusMessage;
    bool statusIsError = false;
    bool statusIsWarning = false;   // trained, with a warning
    void clearStatus();
    std::unique_ptr<juce::FileChooser> chooser;
    float progress = 0.0f;
    const juce::PluginHostType host;

    // What the recorded-files page still needs before Train can run, shown
    // under the disabled button; empty once both files are chosen.
    juce::String missingFilesText() const;

    // The heading of the captured page: "Training Complete", or while a fit
    // runs "Fitting the Match...".
    juce::String capturedHeading() const;

private:
    bool bothFilesChosen() const;
    void showStatus (const FileTraining::Status& status);

    // The file choices shown on entering the file page: the recordings of
    // the match in effect, or none.
    void showRememberedRecordings();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WizardPanel)
};
