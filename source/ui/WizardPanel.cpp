/*
 * Shows the page of the guided steps that fits the processor's state and turns button presses into
 * calls on the processor or on FileTraining. Most buttons change only processor state; the next
 * updateState reads it back through pageFor, keeps the result in step and lays the page out again.
 * resized places and shows the buttons of that page, while paint draws the text around them from
 * its own copy of the same geometry, so the two have to be changed together. Chosen recordings are
 * held as path strings, and a training attempt comes back as a Status whose message the file page
 * paints.
 */
#include "WizardPanel.h"
#include "FileTraining.h"
#include "LookAndFeel.h"
#include "PluginProcessor.h"

#include <algorithm>

namespace
{
// The wording of the buttons while nothing is chosen. showRememberedRecordings puts it back when
// the match in effect has no recording of that kind.
const char* const pickupButtonText = "Choose Pickup (DI) File...";
const char* const micButtonText = "Choose Microphone File...";

// Looks at the disk on each call, so a recording that is deleted after it was chosen counts as
// missing again. The absolute-path test stands before the File is built, because juce::File
// expects an absolute path; a folder fails existsAsFile.
bool isExistingFile (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}
} // namespace

WizardPanel::WizardPanel (VelorinProcessor& p) : processorRef (p)
{
    // addChildComponent leaves the buttons hidden; resized shows those of the current page. step
    // starts at setupRequired, which pageFor does not return, so the first updateState sees a
    // change and does the first layout.
    for (auto* b : { &trainButton, &stopButton, &generateButton, &choosePickupButton, &chooseMicButton, &trainFilesButton, &backButton, &addTakeButton })
        addChildComponent (*b);

    // The callbacks may capture this because the buttons are members and die with the panel. None
    // of them sets step: a started or stopped capture shows up as a new page at the next
    // updateState.
    trainButton.onClick = [this] { processorRef.startTraining(); };
    stopButton.onClick = [this] { processorRef.stopTraining(); };
    generateButton.onClick = [this] { processorRef.generateTransferFunction(); };
    choosePickupButton.onClick = [this] { chooseFile (true); };
    chooseMicButton.onClick = [this] { chooseFile (false); };
    trainFilesButton.onClick = [this] { trainFromFiles(); };
    // Clearing the flag is enough to go back: the button is shown only over an active match, and
    // without the flag pageFor then answers matchReady.
    backButton.onClick = [this] { processorRef.choosingRecordings = false; };
    addTakeButton.onClick = [this] { addTake(); };
}

WizardPanel::~WizardPanel() = default;

// The order of the tests is the order of priority. In the standalone application with a match
// active, no capture running and choosingRecordings set, the answer is chooseFiles (1), not
// matchReady (5). In a host with 300 frames captured, no match and no capture running, it is
// captured (4).
int WizardPanel::pageFor (const VelorinProcessor& p)
{
    const bool standalone = p.wrapperType == juce::AudioProcessor::wrapperType_Standalone;

    // choosingRecordings has no effect inside a host or during a capture, so a stale flag cannot
    // hide the page with the Stop button.
    if (standalone && p.choosingRecordings && ! p.trainingActive.load())
        return chooseFiles;

    // A match outranks a running capture, so the capturing page appears only while there is no
    // match yet.
    if (p.toneMatchActive.load())
        return matchReady;

    if (p.trainingActive.load())
        return capturing;

    // One frame is enough to offer Generate. A capture stopped with no frames falls through to the
    // start page.
    if (p.trainingFrames.load() >= 1)
        return captured;

    return standalone ? chooseFiles : liveStart;
}

// Runs on each editor tick. Layout is redone only when the page changes; whatever can change while
// the page stays is refreshed below, after resized, so that these settings have the last word over
// what resized made visible.
void WizardPanel::updateState()
{
    const int page = pageFor (processorRef);

    if (page != step)
    {
        // The remembered recordings are loaded on entering the page only. Doing it on each tick
        // would overwrite the files the user has just picked, and would wipe the message of a
        // refused pair.
        if (page == chooseFiles)
        {
            showRememberedRecordings();
            clearStatus();
        }

        // step has to be set before the call, because resized chooses buttons by it.
        step = page;
        resized();
    }

    // resized makes the same tests, but it runs on a page or size change; repeating them here lets
    // the buttons follow the match while the file page stays up.
    backButton.setVisible (step == chooseFiles && processorRef.toneMatchActive.load());
    addTakeButton.setVisible (step == chooseFiles && processorRef.toneMatchActive.load() && ! processorRef.getRememberedTakes().empty());
    addTakeButton.setEnabled (bothFilesChosen());
    progress = processorRef.getTrainingProgress();
    const bool fitting = processorRef.fitsRunning.load() >= 1;
    generateButton.setEnabled (! fitting);

    // The application generates by itself after training from files: while
    // that fit runs there is nothing to press (the button is for training live,
    // and for trying again after a fit that gave nothing).
    generateButton.setVisible (step == captured && ! (fitting && processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone));
    // paint reads the frame count, the fit's progress and the verdict straight from the processor,
    // so a repaint per tick is what keeps them moving.
    repaint();
}

// Replaces both choices, also with an empty path where nothing is remembered; a default juce::File
// stands for that case. The button shows the bare file name while the full path is kept for
// training.
void WizardPanel::showRememberedRecordings()
{
    const auto pickup = processorRef.getRememberedRecording (true), mic = processorRef.getRememberedRecording (false);
    pickupPath = pickup == juce::File() ? juce::String() : pickup.getFullPathName();
    micPath = mic == juce::File() ? juce::String() : mic.getFullPathName();
    choosePickupButton.setButtonText (pickupPath.isEmpty() ? juce::String (pickupButtonText) : pickup.getFileName());
    chooseMicButton.setButtonText (micPath.isEmpty() ? juce::String (micButtonText) : mic.getFileName());
}

bool WizardPanel::bothFilesChosen() const
{
    return isExistingFile (pickupPath) && isExistingFile (micPath);
}

juce::String WizardPanel::capturedHeading() const
{
    // While the fit runs the heading says so too (and Generate waits).
    return processorRef.fitsRunning.load() < 1 ? "Training Complete" : "Fitting the Match...";
}

// Uses the same disk test as the Train button, so the text and the button agree: with a valid
// pickup file and a microphone file that has since gone, it asks for the microphone recording.
juce::String WizardPanel::missingFilesText() const
{
    const bool pickup = isExistingFile (pickupPath), mic = isExistingFile (micPath);

    if (pickup && mic)
        return {};

    if (pickup)
        return "Choose the microphone recording to train.";

    return mic ? "Choose the pickup (DI) recording to train." : "Choose the pickup (DI) and microphone recordings to train.";
}

// Returns as soon as the dialog is open; the answer arrives later in fileChosen. isPickup is
// captured by value so that the answer goes to the recording the dialog was opened for.
void WizardPanel::chooseFile (bool isPickup)
{
    // The chooser must outlive this call, since an asynchronous dialog ends when its FileChooser
    // is destroyed. Assigning a new one therefore also drops a dialog that is still open.
    chooser = std::make_unique<juce::FileChooser> (isPickup ? "Select Pickup (DI) Recording" : "Select Microphone Recording",
                                                   juce::File(), "*.wav;*.aiff;*.aif;*.flac;*.ogg");

    // The chooser is owned by this panel and destroyed with it, which closes
    // the dialog without calling back; a SafePointer guards the panel anyway,
    // should the framework deliver a result while the panel is being deleted.
    juce::Component::SafePointer<WizardPanel> safeThis (this);
    // Without the flag for multiple items there is at most one result. Cancelling delivers an
    // empty File, which fileChosen ignores.
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safeThis, isPickup] (const juce::FileChooser& fc) {
                              if (auto* panel = safeThis.getComponent())
                                  panel->fileChosen (isPickup, fc.getResult());
                          });
}

void WizardPanel::fileChosen (bool isPickup, const juce::File& file)
{
    if (! file.existsAsFile())
        return;

    (isPickup ? pickupPath : micPath) = file.getFullPathName();
    (isPickup ? choosePickupButton : chooseMicButton).setButtonText (file.getFileName());
    // Choosing a file changes no page, so resized does not run and the button has to be enabled
    // here.
    trainFilesButton.setEnabled (bothFilesChosen());
    // An earlier message was about the earlier pair and would otherwise hide the hint on what is
    // still missing.
    clearStatus();
    repaint();
}

// A path that is not absolute is handed over as an empty File. Whatever FileTraining answers goes
// through showStatus, which decides whether the page is left.
void WizardPanel::trainFromFiles()
{
    // An empty path must not become the current directory's file.
    const auto fileOf = [] (const juce::String& path) { return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File(); };
    showStatus (FileTraining::trainFromFiles (processorRef, fileOf (pickupPath), fileOf (micPath)));
}

// Works on a local copy of the remembered takes, so the processor's own list is not touched here.
// With two takes remembered, the chosen pair becomes the third and all three are passed to the
// training.
void WizardPanel::addTake()
{
    auto takes = processorRef.getRememberedTakes();
    const auto fileOf = [] (const juce::String& path) { return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File(); };
    takes.push_back ({ fileOf (pickupPath), fileOf (micPath) });
    showStatus (FileTraining::trainFromTakes (processorRef, takes));
}

void WizardPanel::showStatus (const FileTraining::Status& status)
{
    statusMessage = status.message;
    statusIsError = status.isError;
    statusIsWarning = status.isWarning;

    // A refused pair leaves the page, the choices and the match in effect as
    // they were; a trained one is what the main view shows next.
    if (! status.isError)
        processorRef.choosingRecordings = false;

    repaint();
}

// Lays out the page in step alone. It runs on a size change and, called by updateState, on a page
// change.
void WizardPanel::resized()
{
    const int W = getWidth(), H = getHeight();
    // The area inside a margin of 12 at each side and 8 at top and bottom, held at zero so that a
    // component without a size yet gives no negative widths.
    const int AW = std::max (W - 24, 0), AH = std::max (H - 16, 0);

    // Hiding all buttons first means each case names only those it shows, and none is left over
    // from the page before.
    for (auto* b : { &trainButton, &stopButton, &generateButton, &choosePickupButton, &chooseMicButton, &trainFilesButton, &backButton, &addTakeButton })
        b->setVisible (false);

    switch (step)
    {
        case chooseFiles:
        {
            // Everything hangs on the centre: the two choosers run from cx - 268 to cx - 8 and
            // from cx + 8 to cx + 268, a gap of 16. Train ends at cx + 70, so the add-take button
            // at cx + 80 clears it by 10.
            const int cx = W / 2, cy = H / 2;
            choosePickupButton.setBounds (cx - 268, cy, 260, 32);
            chooseMicButton.setBounds (cx + 8, cy, 260, 32);
            trainFilesButton.setBounds (cx - 70, cy + 52, 140, 36);
            trainFilesButton.setEnabled (bothFilesChosen());

            for (auto* b : { &choosePickupButton, &chooseMicButton, &trainFilesButton })
                b->setVisible (true);

            backButton.setBounds (12, 12, 160, 30);
            backButton.setVisible (processorRef.toneMatchActive.load());
            addTakeButton.setBounds (cx + 80, cy + 52, 170, 36);
            addTakeButton.setVisible (processorRef.toneMatchActive.load() && ! processorRef.getRememberedTakes().empty());
            break;
        }

        case liveStart:
        {
            const int c = std::min (H, 60);
            // Centred in a strip of at most 60 at the bottom. For H = 400: c = 60, and y = 400 -
            // 60 + 10 + (40 - 36) / 2 = 352.
            trainButton.setBounds ((W - 140) / 2, H - c + 10 + (std::max (c - 20, 0) - 36) / 2, 140, 36);
            trainButton.setVisible (true);
            break;
        }

        case capturing:
        {
            const int w = std::min (AW, 150);
            // Right-aligned to the margin: for W = 600, AW is 576 and w is 150, so x = 438 and the
            // right edge is 588. paint keeps its text and bar out of the last 160 of that width.
            stopButton.setBounds (12 + AW - w, 2 + std::min (AH, 48), w, 28);
            stopButton.setVisible (true);
            break;
        }

        case captured:
        {
            const int r = std::min (AW, 160);
            // Centred in a column of at most 160 at the right. For W = 600 and H = 100, r is 160
            // and AH is 84, which gives x = 438 and y = 32.
            generateButton.setBounds (12 + AW - r + (r - 140) / 2, 8 + (AH - 36) / 2, 140, 36);
            generateButton.setVisible (true);
            break;
        }

        default:
            break;
    }
}

// Does not repaint by itself; both callers do so afterwards.
void WizardPanel::clearStatus()
{
    statusMessage.clear();
    statusIsError = false;
    statusIsWarning = false;
}

// Only Logic Pro has a different wording for the two pages; for the other hosts setupPage makes no
// difference.
juce::String WizardPanel::sideChainHint (const juce::PluginHostType& h, bool setupPage)
{
    if (h.isLogic())
        return setupPage ? "In Logic Pro, click the Side Chain dropdown at the top-right of this plugin window."
                         : "In Logic Pro, use the Side Chain dropdown at the top-right of this plugin window.";

    if (h.isArdour())
        return "In Ardour, right-click this plugin, choose Pin Connections and connect the microphone track.";

    if (h.isReaper())
        return "In REAPER, send the microphone track to channels 3/4 of this track; they feed the side-chain.";

    if (h.isBitwigStudio())
        return "In Bitwig Studio, choose the microphone track in the Sidechain selector of this device.";

    return "Route the microphone track to this plugin's side-chain input in your host.";
}

// Stays empty until the waiting time is over: for a capture started at 10000 ms, the call at 12900
// ms returns nothing and the one at 13000 ms goes on to the tests. The pickup is tested first,
// since the text about the side-chain presumes that the pickup plays. With both heard there is no
// hint, even without a frame.
juce::String WizardPanel::noAudioHint (const VelorinProcessor& p, const juce::PluginHostType& h)
{
    if (! p.trainingActive.load() || p.trainingFrames.load() > 0
        || juce::Time::getMillisecondCounterHiRes() - p.trainingStartedMs < noAudioSeconds * 1000.0)
        return {};

    if (! p.trainingHeardPickup.load())
        return "No pickup signal is arriving: start playback in your host, with this plugin on the pickup (DI) track.";

    if (! p.trainingHeardMic.load())
        return "No microphone signal reaches the side-chain while the pickup plays. " + sideChainHint (h, false);

    return {};
}

void WizardPanel::paint (juce::Graphics& g)
{
    using LF = VelorinLookAndFeel;
    const int W = getWidth(), H = getHeight();

    g.fillAll (LF::bgDark);

    // The vertical centre, from which the rows of the full-height pages are offset. They sit at
    // fixed distances, so the block stays centred while the window grows.
    const float u = (float) H / 2.0f;
    const float w = (float) std::max (W - 80, 0);

    struct Row
    {
        juce::Colour colour;
        float size;
        bool bold;
        juce::String text;
        float y, height;
    };

    // Draws each row on one line across the full text width, cut with an ellipsis where it does
    // not fit.
    const auto drawRows = [&] (std::initializer_list<Row> rows) {
        for (const auto& r : rows)
        {
            g.setColour (r.colour);
            g.setFont (velorinFont (r.size, r.bold));
            g.drawText (r.text, juce::Rectangle<float> (40.0f, r.y, w, r.height), juce::Justification::centredTop, true);
        }
    };

    switch (step)
    {
        // Seen only before the first updateState, as pageFor returns the pages from 1 up.
        case setupRequired:
            drawRows ({ { LF::accent, 28.0f, true, "Setup Required", u - 60, 36 },
                        { LF::textBright, 16.0f, false, "1.  Add this plugin to your instrument pickup (DI) track.", u - 8, 26 },
                        { LF::textBright, 16.0f, false, "2.  Set the sidechain input to the track with the microphone recording.", u + 22, 26 },
                        { LF::textDim, 13.0f, false, sideChainHint (host, true), u + 66, 22 } });
            break;

        case chooseFiles:
            // The limits for offset, length difference and playback come from FileTraining's
            // constants and follow them; the minimum length is plain text and has to be edited by
            // hand.
            drawRows ({ { LF::accent, 28.0f, true, "Load Recordings", u - 160, 36 },
                        { LF::textBright, 15.0f, false, "Record the same performance simultaneously with your pickup (DI) and a microphone.", u - 112, 24 },
                        { LF::textBright, 15.0f, false, "Record both at once: they may start up to " + juce::String (FileTraining::alignmentReachSeconds, 0)
                                                         + " s apart and differ in length by up to " + juce::String (FileTraining::lengthToleranceSeconds, 1) + " s.", u - 86, 24 },
                        { LF::textDim, 13.0f, false, "Minimum length: 256 analysis frames (24 s at 44.1 kHz, 22 s at 48 kHz).  Supported formats: WAV, AIFF, FLAC, OGG.", u - 56, 22 },
                        { LF::textDim, 13.0f, false, "Recordings up to " + juce::String (juce::roundToInt (FileTraining::longestPlaybackSeconds / 60.0))
                                                         + " minutes are kept for playback; longer ones still train.", u - 34, 22 } });

            // The status and the hint on missing files share one place, and the status wins. An
            // error colour goes before a warning colour if both flags are set.
            if (statusMessage.isNotEmpty())
            {
                g.setColour (statusIsError ? LF::verdictColour (true, false) : statusIsWarning ? LF::verdictColour (false, true) : LF::accent);
                g.setFont (velorinFont (13.0f));
                g.drawFittedText (statusMessage, juce::Rectangle<int> (12, u + 90, std::max (W - 24, 0), 40), juce::Justification::centredTop, 3, 0.9f);
            }
            else if (const auto missing = missingFilesText(); missing.isNotEmpty())
            {
                drawRows ({ { LF::textDim, 13.0f, false, missing, u + 90, 22 } });
            }
            break;

        case liveStart:
            drawRows ({ { LF::accent, 28.0f, true, "Ready to Train", u - 100, 36 },
                        { LF::textBright, 16.0f, false, "1.  Set the Side Chain input to the track with the microphone recording.", u - 48, 26 },
                        { LF::textBright, 16.0f, false, "2.  Position the playhead where both tracks have the same audio.", u - 18, 26 },
                        { LF::textBright, 16.0f, false, "3.  Start playback in your DAW.", u + 12, 26 },
                        { LF::textBright, 16.0f, false, "4.  Click Train below to begin capturing the tone difference.", u + 42, 26 },
                        { LF::textDim, 13.0f, false, sideChainHint (host, false), u + 86, 22 } });
            break;

        case capturing:
        case captured:
        {
            // For W = 600 and H = 100: gw = 576, h0 = 84, a = 24, o = 32, h1 = 60 and t = 20. The
            // heading takes 24 from y = 8, and the second line follows at 32. The min and max
            // calls shrink the parts in turn when the height runs out.
            const int gw = std::max (W - 24, 0), h0 = std::max (H - 16, 0), a = std::min (h0, 24);
            const int o = a + 8, h1 = h0 - a, t = std::min (h1, 20);
            const int frames = processorRef.trainingFrames.load();

            g.setColour (LF::gridColor);
            g.drawLine (0.0f, 0.0f, (float) W, 0.0f, 1.0f);

            const auto left = [&] (juce::Colour colour, float size, bool bold, const juce::String& text, int y, int height) {
                g.setColour (colour);
                g.setFont (velorinFont (size, bold));
                g.drawText (text, juce::Rectangle<int> (12, y, gw, height), juce::Justification::centredLeft, true);
            };

            if (step == capturing)
            {
                left (LF::accent, 16.0f, true, "Training...", 8, a);

                // Nothing arriving: which input, and how to route it.
                if (const auto hint = noAudioHint (processorRef, host); hint.isNotEmpty())
                {
                    // The hint takes the place of the frame count and the bar; the break below
                    // leaves the whole switch.
                    g.setColour (LF::verdictColour (false, true));
                    g.setFont (velorinFont (12.0f));
                    g.drawFittedText (hint, juce::Rectangle<int> (12, o, gw - std::min (gw, 160), std::max (h1, 0)), juce::Justification::centredLeft, 2, 0.8f);
                    break;
                }

                left (LF::textBright, 13.0f, false, juce::String (frames) + " / " + juce::String (VelorinProcessor::trainingFrameLimit) + " frames", o, t);

                const int gap = std::min (h1 - t, 4);
                // In the example above the bar starts at y = 32 + 20 + 4 = 56, is 416 wide and 16
                // high. progress is the value of the last updateState, whereas the frame count is
                // read at paint time.
                const juce::Rectangle<float> bar (12.0f, (float) (o + t + gap), (float) (gw - std::min (gw, 160)),
                                                  (float) std::max (std::min (h1 - t - gap, 16), 0));
                LF::paintProgressBar (g, bar, progress, LF::bgMid);
            }
            else
            {
                left (LF::accent, 16.0f, true, capturedHeading(), 8, a);
                const auto& verdict = processorRef.trainingVerdict;
                const bool fitting = processorRef.fitsRunning.load() >= 1;

                // The verdict is shown only when no fit runs, something has been judged (frames
                // above 0) and the result is not good. Otherwise the line reports the fit, 0.37 as
                // 37%, or invites the user to generate.
                if (! fitting && verdict.frames > 0 && verdict.kind != PairJudge::Kind::good)
                {
                    // Why the last Generate made no match, or why it may be poor.
                    g.setColour (LF::verdictColour (verdict.refused(), true));
                    g.setFont (velorinFont (12.0f));
                    g.drawFittedText (verdict.message, juce::Rectangle<int> (12, o, gw - std::min (gw, 160), h1), juce::Justification::centredLeft, 2, 0.8f);
                }
                else
                {
                    left (LF::textBright, 13.0f, false,
                          fitting ? "Fitting the impulse response... " + juce::String (juce::roundToInt (processorRef.fitProgress.load() * 100.0f)) + "%"
                                  : juce::String (frames) + " frames captured.  Click Generate to create the tone-matching filter.",
                          o, t);
                }
            }
            break;
        }

        default:
            break;
    }
}
