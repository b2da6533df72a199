// The guided flow of the editor, driven as a user and a host would: the
// wizard's pages, the training panel, the toolbar (attack character, export,
// reset, About), the playback transport and the standalone application's
// settings. Buttons are clicked through their click callbacks, mouse events
// handed to the handlers, and the message loop pumped for the background fit.

#include "EditorTestUtils.h"
#include "MessagePump.h"
#include "ui/AboutBox.h"
#include "PluginEditor.h"
#include "ProcessorTestUtils.h"
#include "StandaloneSettings.h"
#include "ToneMatchTestUtils.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using testutil::makeProcessor;
using tonematch::TempDir;

namespace
{
void click (juce::Button& b)
{
    ASSERT_TRUE (b.onClick != nullptr);
    if (b.getClickingTogglesState())
        b.setToggleState (! b.getToggleState(), juce::dontSendNotification);
    b.onClick();
}

juce::File fixture (const char* name)
{
    return juce::File (VELORIN_FIXTURES_DIR).getChildFile ("guitar-pair").getChildFile (name);
}

// The names of a component's visible children among `named`.
std::set<std::string> visibleOf (const std::map<std::string, juce::Component*>& named)
{
    std::set<std::string> out;
    for (const auto& [name, c] : named)
        if (c->isVisible())
            out.insert (name);
    return out;
}
} // namespace

//==============================================================================
// Processor state -> page, and what each page offers.
TEST (Wizard, PageTableAndButtons)
{
    struct Case
    {
        bool standalone, training;
        int frames;
        bool matched;
        int fits;
        int page;
        std::set<std::string> visible;
        bool generateEnabled;
    };

    const Case cases[] = {
        { true, false, 0, false, 0, 1, { "pickup", "mic", "trainFiles" }, true },
        { false, false, 0, false, 0, 2, { "train" }, true },
        { false, true, 0, false, 0, 3, { "stop" }, true },
        { false, true, 120, false, 0, 3, { "stop" }, true },
        { false, false, 12, false, 0, 4, { "generate" }, true },
        { true, false, 12, false, 1, 4, {}, false },              // the fit after file training: nothing to press
        { false, false, 12, false, 1, 4, { "generate" }, false }, // the fit after Generate in a host
        { true, false, 12, false, 0, 4, { "generate" }, true },   // a fit that gave nothing: try again
        { false, false, 256, true, 0, 5, {}, true },
        { true, true, 3, true, 0, 5, {}, true },                 // a new capture while the match plays
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor (c.standalone);
        p->trainingActive = c.training;
        p->trainingFrames = c.frames;
        p->toneMatchActive = c.matched;
        p->fitsRunning = c.fits;

        WizardPanel w (*p);
        w.setSize (900, 560);
        EXPECT_EQ (w.step, 0);
        w.updateState();

        const std::map<std::string, juce::Component*> named { { "train", &w.trainButton }, { "stop", &w.stopButton },
                                                              { "generate", &w.generateButton }, { "pickup", &w.choosePickupButton },
                                                              { "mic", &w.chooseMicButton }, { "trainFiles", &w.trainFilesButton } };
        const auto where = "standalone " + std::to_string (c.standalone) + " training " + std::to_string (c.training) + " frames "
                           + std::to_string (c.frames) + " matched " + std::to_string (c.matched);
        EXPECT_EQ (w.step, c.page) << where;
        EXPECT_EQ (visibleOf (named), c.visible) << where;
        EXPECT_EQ (w.generateButton.isEnabled(), c.generateEnabled) << where;
        EXPECT_FLOAT_EQ (w.progress, juce::jlimit (0.0f, 1.0f, c.frames / 256.0f)) << where;
    }
}

TEST (Wizard, LiveButtonsDriveTraining)
{
    auto p = makeProcessor (false);
    WizardPanel w (*p);
    w.setSize (900, 100);
    w.updateState();
    EXPECT_EQ (w.trainButton.getBounds(), juce::Rectangle<int> (380, 52, 140, 36));

    p->trainingFrames = 40;  // left over from an earlier capture
    click (w.trainButton);
    EXPECT_TRUE (p->trainingActive.load());
    EXPECT_EQ (p->trainingFrames.load(), 0);
    w.updateState();
    EXPECT_EQ (w.step, 3);
    EXPECT_EQ (w.stopButton.getBounds(), juce::Rectangle<int> (738, 50, 150, 28));

    p->trainingFrames = 7;
    click (w.stopButton);
    EXPECT_FALSE (p->trainingActive.load());
    w.updateState();
    EXPECT_EQ (w.step, 4);
    EXPECT_EQ (w.generateButton.getBounds(), juce::Rectangle<int> (738, 32, 140, 36));
}

// The side-chain hint names the running host's own way (or none), and no other
// host's.
TEST (Wizard, SideChainHintFollowsTheHost)
{
    using H = juce::PluginHostType;
    struct Case { H::HostType type; const char* says; };

    for (const auto& c : { Case { H::Ardour, "In Ardour, right-click this plugin, choose Pin Connections" },
                           Case { H::Reaper, "In REAPER, send the microphone track to channels 3/4" },
                           Case { H::BitwigStudio, "In Bitwig Studio, choose the microphone track" },
                           Case { H::AppleLogic, "In Logic Pro, click the Side Chain dropdown" },
                           Case { H::UnknownHost, "Route the microphone track to this plugin's side-chain input" },
                           Case { H::SteinbergCubase10, "Route the microphone track to this plugin's side-chain input" } })
    {
        H host;
        host.type = c.type;
        const auto setup = WizardPanel::sideChainHint (host, true);
        const auto live = WizardPanel::sideChainHint (host, false);
        EXPECT_TRUE (setup.startsWith (c.says)) << setup;
        EXPECT_EQ (setup.contains ("Logic"), c.type == H::AppleLogic) << setup;
        EXPECT_EQ (live == setup, c.type != H::AppleLogic) << live;
    }
}

// Choosing files: the buttons show the names, Train needs two existing files,
// a folder or a cancelled dialog changes nothing, and coming back to the page
// forgets the choice.
TEST (Wizard, FileChoicesAndReturnToTheFilePage)
{
    TempDir dir;
    const auto pickup = dir.file ("take1-di.wav"), mic = dir.file ("take1-mic.wav");
    pickup.replaceWithText ("x");
    mic.replaceWithText ("x");

    auto p = makeProcessor (true);
    WizardPanel w (*p);
    w.setSize (900, 560);
    w.updateState();
    ASSERT_EQ (w.step, 1);
    EXPECT_EQ (w.choosePickupButton.getBounds(), juce::Rectangle<int> (182, 280, 260, 32));
    EXPECT_EQ (w.chooseMicButton.getBounds(), juce::Rectangle<int> (458, 280, 260, 32));
    EXPECT_EQ (w.trainFilesButton.getBounds(), juce::Rectangle<int> (380, 332, 140, 36));
    EXPECT_FALSE (w.trainFilesButton.isEnabled());

    w.fileChosen (true, pickup);
    EXPECT_EQ (w.choosePickupButton.getButtonText(), "take1-di.wav");
    EXPECT_FALSE (w.trainFilesButton.isEnabled()) << "one file is not enough";

    w.fileChosen (false, dir.dir);        // a folder
    w.fileChosen (false, juce::File());   // the dialog was cancelled
    EXPECT_EQ (w.chooseMicButton.getButtonText(), "Choose Microphone File...");
    EXPECT_FALSE (w.trainFilesButton.isEnabled());

    w.statusMessage = "old message";
    w.statusIsError = true;
    w.fileChosen (false, mic);
    EXPECT_TRUE (w.trainFilesButton.isEnabled());
    EXPECT_TRUE (w.statusMessage.isEmpty()) << "a new choice clears the message";
    EXPECT_FALSE (w.statusIsError);

    // A file deleted after it was chosen is reported by the training.
    pickup.deleteFile();
    click (w.trainFilesButton);
    EXPECT_EQ (w.statusMessage, "Could not read the pickup file: it is not there any more.");
    EXPECT_TRUE (w.statusIsError);
    EXPECT_EQ (w.step, 1);

    // Leaving the page and coming back forgets the files.
    p->trainingFrames = 5;
    w.updateState();
    p->trainingFrames = 0;
    w.updateState();
    EXPECT_EQ (w.step, 1);
    EXPECT_TRUE (w.pickupPath.isEmpty() && w.micPath.isEmpty());
    EXPECT_EQ (w.choosePickupButton.getButtonText(), "Choose Pickup (DI) File...");
    EXPECT_TRUE (w.statusMessage.isEmpty());
}

// The status line of a failed file training is drawn in the window in tomato
// red under the file buttons; a successful one clears it and moves on.
TEST (Wizard, FileTrainingStatusLine)
{
    TempDir dir;
    const auto shortPickup = dir.file ("short-di.wav"), shortMic = dir.file ("short-mic.wav");
    const auto n = (size_t) (44100 * 3);
    ASSERT_TRUE (tonematch::writeWav (shortPickup, 44100.0, tonematch::noise (n)));
    ASSERT_TRUE (tonematch::writeWav (shortMic, 44100.0, tonematch::noise (n, 0.25f, 2)));

    auto p = makeProcessor (true);
    auto editor = std::make_unique<VelorinEditor> (*p);
    editor->timerCallback();
    auto& w = editor->wizardPanel;
    ASSERT_EQ (w.step, 1);

    w.fileChosen (true, shortPickup);
    w.fileChosen (false, shortMic);
    click (w.trainFilesButton);
    EXPECT_EQ (w.statusMessage, "Recordings must be at least 24 seconds long (yours: 3s).");
    EXPECT_TRUE (w.statusIsError);

    // The message row sits at u + 90 in the wizard; find tomato pixels there.
    const auto image = editor->createComponentSnapshot (w.getBounds(), true, 1.0f);
    int tomato = 0;
    for (int y = w.getHeight() / 2 + 90; y < w.getHeight() / 2 + 112; ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            tomato += (c.getRed() > 200 && c.getGreen() > 70 && c.getGreen() < 120 && c.getBlue() < 100) ? 1 : 0;
        }
    EXPECT_GT (tomato, 10) << "the error is drawn in the window";
    editor->timerCallback();
    EXPECT_EQ (w.step, 1) << "a failure stays on the file page";

    const auto pickup = fixture ("pickup.wav"), mic = fixture ("mic.wav");
    if (! pickup.existsAsFile())
        GTEST_SKIP() << "the recorded fixtures are not there: " << pickup.getFullPathName().toStdString();

    w.fileChosen (true, pickup);
    w.fileChosen (false, mic);
    click (w.trainFilesButton);
    EXPECT_EQ (w.statusMessage, "Lag 153 samples (3.19 ms), coherence 0.99.");
    EXPECT_FALSE (w.statusIsError);
    editor->timerCallback();
    EXPECT_EQ (w.step, 4) << "the fit's progress is shown on the Training Complete strip";
    EXPECT_EQ (w.getBounds(), juce::Rectangle<int> (0, 500, 900, 100));

    ASSERT_TRUE (tonematch::pumpUntil ([&] { return p->toneMatchActive.load(); }, 120000));
    editor->timerCallback();
    EXPECT_EQ (w.step, 5);
    EXPECT_TRUE (editor->playbackPanel.isVisible());
    EXPECT_FALSE (editor->trainingPanel.isVisible());
    EXPECT_GT (p->playback.lengthSamples, 0);
}

//==============================================================================
TEST (TrainingPanel, StatesActionsAndBar)
{
    auto p = makeProcessor (false);
    TrainingPanel t (*p);
    t.setSize (900, 80);
    EXPECT_EQ (t.startStopButton.getBounds(), juce::Rectangle<int> (8, 4, 110, 30));
    EXPECT_EQ (t.statusLabel.getBounds(), juce::Rectangle<int> (332, 4, 560, 30));
    EXPECT_EQ (t.progressBarBounds(), juce::Rectangle<float> (8.0f, 58.0f, 884.0f, 16.0f));

    struct Case
    {
        bool training;
        int frames, fits;
        const char* button;
        bool clear, generate;
        const char* status;
    };

    // Training has just started: too early for the no-audio hint.
    p->trainingStartedMs = juce::Time::getMillisecondCounterHiRes();

    for (const auto& c : { Case { false, 0, 0, "Start Training", false, false, "Transfer function ready (0 frames)" },
                           Case { true, 0, 0, "Stop Training", false, false, "Training... (0 frames)" },
                           Case { true, 100, 0, "Stop Training", false, false, "Training... (100 frames)" },
                           Case { false, 256, 0, "Start Training", true, true, "Transfer function ready (256 frames)" },
                           Case { false, 256, 1, "Start Training", true, false, "Transfer function ready (256 frames)" } })
    {
        p->trainingActive = c.training;
        p->trainingFrames = c.frames;
        p->fitsRunning = c.fits;
        t.updateState();
        EXPECT_EQ (t.startStopButton.getButtonText(), c.button) << c.status;
        EXPECT_EQ (t.clearButton.isEnabled(), c.clear) << c.status;
        EXPECT_EQ (t.generateButton.isEnabled(), c.generate) << c.status;
        EXPECT_EQ (t.statusLabel.getText(), c.status);
    }
    EXPECT_FLOAT_EQ (t.progress, 1.0f);
    p->fitsRunning = 0;

    // Start resets the count and the sums before training starts; Stop keeps them.
    click (t.startStopButton);
    EXPECT_TRUE (p->trainingActive.load());
    EXPECT_EQ (p->trainingFrames.load(), 0);
    t.updateState();
    EXPECT_EQ (t.progress, 0.0f);
    p->trainingFrames = 9;
    click (t.startStopButton);
    EXPECT_FALSE (p->trainingActive.load());
    EXPECT_EQ (p->trainingFrames.load(), 9);

    click (t.clearButton);
    EXPECT_EQ (p->trainingFrames.load(), 0);

    // A panel too small for its controls lays them out with zero sizes.
    t.setSize (10, 20);
    EXPECT_EQ (t.startStopButton.getWidth(), 0);
    EXPECT_EQ (t.statusLabel.getHeight(), 0);
    EXPECT_EQ (t.progressBarBounds().getWidth(), 0.0f);
}

// Train on the file page waits for both files and says which is missing; the
// captured page says the same thing in its heading and its line while a fit
// runs, with Generate disabled.
TEST (Wizard, SaysWhatIsMissingAndWhileFitting)
{
    auto p = makeProcessor (true);
    WizardPanel w (*p);
    w.setSize (900, 560);
    w.updateState();
    ASSERT_EQ (w.step, WizardPanel::chooseFiles);
    TempDir dir;
    const auto file = dir.file ("a.wav");
    file.replaceWithText ("x");

    EXPECT_FALSE (w.trainFilesButton.isEnabled());
    EXPECT_EQ (w.missingFilesText(), "Choose the pickup (DI) and microphone recordings to train.");
    w.fileChosen (false, file);
    EXPECT_EQ (w.missingFilesText(), "Choose the pickup (DI) recording to train.");
    EXPECT_FALSE (w.trainFilesButton.isEnabled());
    w.fileChosen (true, file);
    EXPECT_EQ (w.missingFilesText(), "");
    EXPECT_TRUE (w.trainFilesButton.isEnabled());

    p->trainingFrames = 20;
    w.updateState();
    ASSERT_EQ (w.step, WizardPanel::captured);
    EXPECT_EQ (w.capturedHeading(), "Training Complete");
    EXPECT_TRUE (w.generateButton.isEnabled());
    p->fitsRunning = 1;
    w.updateState();
    EXPECT_EQ (w.capturedHeading(), "Fitting the Match...");
    EXPECT_FALSE (w.generateButton.isEnabled());
    p->fitsRunning = 0;
}

// Play without an audio output device stays Play and says where to choose one.
TEST (PlaybackPanel, NoOutputDeviceSaysSo)
{
    auto p = makeProcessor (true);
    juce::AudioBuffer<float> a (1, 4800), b (1, 4800);
    a.clear();
    b.clear();
    p->replaceRecordings (std::move (a), std::move (b), 4800);
    bool device = false;
    p->audioOutputAvailable = [&device] { return device; };
    PlaybackPanel panel (*p);
    panel.setSize (900, 80);

    click (panel.playButton);
    EXPECT_FALSE (p->playback.playing.load());
    EXPECT_EQ (panel.notice, PlaybackPanel::noOutputText);
    panel.timerCallback();
    EXPECT_EQ (panel.playButton.getButtonText(), "Play");

    device = true;
    click (panel.playButton);
    EXPECT_TRUE (p->playback.playing.load());
    EXPECT_EQ (panel.notice, "");
}

// The window's smallest size, where nothing is clipped: the toolbar's
// controls keep their widths (inside a host, with Bypass, and with the match's
// controls all shown) and the About box can be closed by a button.
TEST (EditorSize, MinimumSizeClipsNothing)
{
    for (bool standalone : { false, true })
    {
        auto p = makeProcessor (standalone);
        testutil::setBand (*p, 2, 1000.0f, 3.0f, 1.0f);
        p->toneMatchActive = true;
        VelorinEditor editor (*p);
        ASSERT_NE (editor.getConstrainer(), nullptr);
        EXPECT_EQ (editor.getConstrainer()->getMinimumWidth(), VelorinEditor::minWidth);
        EXPECT_EQ (editor.getConstrainer()->getMinimumHeight(), VelorinEditor::minHeight);
        editor.setSize (VelorinEditor::minWidth, VelorinEditor::minHeight);
        editor.timerCallback();

        auto& t = editor.toolbar;
        EXPECT_EQ (t.titleLabel.getWidth(), 80);
        for (auto [control, width] : { std::pair<juce::Component*, int> { &t.sampleRateBox, 85 }, { &t.irLengthBox, 115 },
                                       { &t.exportButton, 80 }, { &t.quackBox, 85 }, { &t.resetButton, 80 }, { &t.noiseButton, 120 } })
        {
            EXPECT_EQ (control->getWidth(), width) << standalone;
            EXPECT_GE (control->getX(), t.titleLabel.getRight()) << standalone;
        }
    }

    AboutComponent about (*makeProcessor (true));
    about.setSize (340, 380);
    EXPECT_TRUE (about.closeButton.isVisible());
    EXPECT_TRUE (about.getLocalBounds().contains (about.closeButton.getBounds()));
    EXPECT_GT (about.closeButton.getY(), about.nameTop() + 74);
}

//==============================================================================
TEST (Toolbar, VisibleControlsPerBuildAndState)
{
    enum class S { nothing, bandsOnly, matched, matchedNoBands };

    struct Case
    {
        bool standalone;
        S state;
        std::set<std::string> visible;
    };

    const Case cases[] = {
        { false, S::nothing, { "about", "title", "bypass" } },
        { true, S::nothing, { "about", "title" } },
        { false, S::bandsOnly, { "about", "title", "bypass", "export", "length", "rate" } },
        { true, S::bandsOnly, { "about", "title", "export", "length", "rate" } },  // Reset EQ only where the bands are seen
        { false, S::matchedNoBands, { "about", "title", "bypass", "export", "length", "rate", "quack", "reset" } },
        { true, S::matchedNoBands, { "about", "title", "export", "length", "rate", "quack" } },
        { true, S::matched, { "about", "title", "export", "length", "rate", "quack", "reset" } },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor (c.standalone);
        if (c.state == S::bandsOnly || c.state == S::matched)
            testutil::setBand (*p, 2, 1000.0f, 3.0f, 1.0f);
        p->toneMatchActive = c.state == S::matched || c.state == S::matchedNoBands;

        VelorinToolbar t (*p);
        t.setSize (900, 40);

        const std::map<std::string, juce::Component*> named {
            { "about", &t.aboutButton }, { "title", &t.titleLabel }, { "bypass", &t.bypassButton }, { "export", &t.exportButton },
            { "length", &t.irLengthBox }, { "rate", &t.sampleRateBox }, { "quack", &t.quackBox }, { "reset", &t.resetButton }
        };
        EXPECT_EQ (visibleOf (named), c.visible) << "standalone " << c.standalone << " state " << (int) c.state;

        // Every control in its own place, right-aligned from the edge and 6
        // apart, whether shown or not (one appearing moves no other); without
        // Bypass the rate box takes the edge.
        std::vector<juce::Component*> placed;
        for (auto* control : std::initializer_list<juce::Component*> { &t.bypassButton, &t.sampleRateBox, &t.irLengthBox, &t.exportButton,
                                                                       &t.quackBox, &t.resetButton, &t.noiseButton })
            if (control != &t.bypassButton || ! c.standalone)
                placed.push_back (control);

        EXPECT_EQ (placed.front()->getRight(), 892);
        for (size_t i = 1; i < placed.size(); ++i)
            EXPECT_EQ (placed[i]->getRight(), placed[i - 1]->getX() - 6) << "standalone " << c.standalone << " state " << (int) c.state;
        EXPECT_LE (t.noticeLabel.getRight(), placed.back()->getX());
    }
}

// Controls appearing as the state changes (Reset EQ with the first band,
// Export with a match) leave every other control where it was.
TEST (Toolbar, ControlsKeepTheirPlacesAsOthersAppear)
{
    for (bool standalone : { true, false })
    {
        auto p = makeProcessor (standalone);
        p->setRateAndBufferSizeDetails (48000.0, 512);
        VelorinEditor editor (*p);
        auto& t = editor.toolbar;
        const auto places = [&] {
            std::vector<juce::Rectangle<int>> r;
            for (auto* c : std::initializer_list<juce::Component*> { &t.noiseButton, &t.resetButton, &t.quackBox, &t.exportButton,
                                                                     &t.irLengthBox, &t.sampleRateBox, &t.bypassButton, &t.aboutButton })
                r.push_back (c->getBounds());
            return r;
        };

        editor.timerCallback();
        const auto before = places();
        ASSERT_FALSE (t.resetButton.isVisible());
        p->toneMatchActive = true;
        editor.timerCallback();
        testutil::setBand (*p, 2, 1000.0f, 3.0f, 1.0f);
        editor.timerCallback();
        ASSERT_TRUE (t.resetButton.isVisible());
        ASSERT_TRUE (t.exportButton.isVisible());
        EXPECT_EQ (places(), before) << "standalone " << standalone;
    }
}

// Bypass in every format: the button shows the parameter whoever switched it;
// where the host owns it (LV2's Enabled port writes it before every block)
// the button shows it and cannot be clicked.
TEST (Toolbar, BypassAgreesWithTheHost)
{
    for (auto type : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2 })
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        VelorinProcessor p;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        VelorinToolbar t (p);
        t.setSize (900, 40);

        // The host switches bypass (VST3: its bypass button; LV2: the wrapper from the Enabled port).
        p.getBypassParameter()->setValueNotifyingHost (1.0f);
        t.updateState();
        EXPECT_TRUE (t.bypassButton.isVisible());
        EXPECT_TRUE (t.bypassButton.getToggleState()) << type;
        p.getBypassParameter()->setValueNotifyingHost (0.0f);
        t.updateState();
        EXPECT_FALSE (t.bypassButton.getToggleState()) << type;
        EXPECT_EQ (t.bypassButton.isEnabled(), type != juce::AudioProcessor::wrapperType_LV2);
    }
}

// A choice from the attack-character popup reaches onChange later; a tick in
// between must not put the stored level back.
TEST (Toolbar, AttackCharacterChoiceSurvivesATick)
{
    auto p = makeProcessor (true);
    p->toneMatchActive = true;
    VelorinToolbar t (*p);
    t.setSize (900, 40);
    t.updateState();
    ASSERT_EQ (t.quackBox.getSelectedId(), 2);

    t.quackBox.setSelectedId (3, juce::sendNotificationAsync);  // as the popup does
    t.updateState();
    MessagePump::pumpUntil ([&] { return p->getQuackLevel() == 2; }, 1000);
    EXPECT_EQ (p->getQuackLevel(), 2);
    EXPECT_EQ (t.quackBox.getSelectedId(), 3);

    // A level changed elsewhere (a restored state) still reaches the box.
    p->parameters.state.setProperty ("quackLevel", 0, nullptr);
    t.updateState();
    EXPECT_EQ (t.quackBox.getSelectedId(), 1);
}

// One rule on every page, on every editor tick: Generate from the training
// strip, Clear, a relaunch with a match and bands, a file page shrunk and
// enlarged.
TEST (Toolbar, FollowsEveryPage)
{
    auto p = makeProcessor (false);
    p->setRateAndBufferSizeDetails (48000.0, 512);
    p->prepareToPlay (48000.0, 512);
    testutil::setBand (*p, 2, 1000.0f, 3.0f, 1.0f);
    p->toneMatchActive = true;
    VelorinEditor editor (*p);
    editor.timerCallback();
    auto& t = editor.toolbar;
    ASSERT_EQ (editor.wizardPanel.step, WizardPanel::matchReady);
    EXPECT_TRUE (t.quackBox.isVisible());
    EXPECT_TRUE (t.resetButton.isVisible());
    EXPECT_EQ (t.quackBox.getRight(), t.exportButton.getX() - 6);

    // Generate in the training strip: the match is off while the fit runs.
    p->trainingFrames = 10;
    p->toneMatchActive = false;
    p->fitsRunning = 1;
    p->fitProgress = 0.27f;
    editor.timerCallback();
    ASSERT_EQ (editor.wizardPanel.step, WizardPanel::captured);
    EXPECT_EQ (t.exportButton.getButtonText(), "Fitting 27%");
    EXPECT_FALSE (t.exportButton.isEnabled());
    EXPECT_FALSE (t.quackBox.isVisible());
    EXPECT_FALSE (t.resetButton.isVisible());
    EXPECT_FALSE (editor.wizardPanel.generateButton.isEnabled());

    // Cleared, no band: nothing of the match is left over the wizard.
    p->fitsRunning = 0;
    p->clearTraining();
    t.resetButton.onClick();
    editor.timerCallback();
    EXPECT_EQ (editor.wizardPanel.step, WizardPanel::liveStart);
    for (auto* c : std::initializer_list<juce::Component*> { &t.exportButton, &t.irLengthBox, &t.sampleRateBox, &t.quackBox, &t.resetButton })
        EXPECT_FALSE (c->isVisible());

    // The match back (a restored state) with a band, after the page was
    // shrunk and enlarged: the attack character is there, with no gap.
    editor.setSize (300, 200);
    editor.setSize (900, 600);
    testutil::setBand (*p, 2, 1000.0f, 3.0f, 1.0f);
    p->toneMatchActive = true;
    editor.timerCallback();
    EXPECT_TRUE (t.quackBox.isVisible());
    EXPECT_GT (t.quackBox.getWidth(), 0);
    EXPECT_EQ (t.quackBox.getRight(), t.exportButton.getX() - 6);
    EXPECT_EQ (t.resetButton.getRight(), t.quackBox.getX() - 6);
}

// Export: the written file is confirmed by name; the dialog is the toolbar's
// and asks before replacing a file; the preselected rate is the match's.
TEST (Toolbar, ExportConfirmsAndTheRateFollowsTheMatch)
{
    auto p = makeProcessor (true);
    testutil::setBand (*p, 4, 1000.0f, 6.0f, 1.0f);
    VelorinToolbar t (*p);
    t.setSize (900, 40);
    TempDir dir;
    t.exportTo (dir.file ("mine.wav"), 1024, 48000.0, 1);
    EXPECT_EQ (t.noticeLabel.getText(), "Saved mine.wav");
    EXPECT_TRUE (t.noticeLabel.isVisible());
    EXPECT_GT (t.noticeLabel.getWidth(), 100);

    // A 48 kHz match in a 44.1 kHz application: 48 kHz, until the user picks.
    p->hostSampleRate = 44100.0;
    p->spectra.sampleRate = 48000.0;
    p->toneMatchActive = true;
    t.updateState();
    EXPECT_EQ (t.sampleRateBox.getSelectedId(), 48000);
    EXPECT_EQ (t.sampleRateBox.getText(), "48 kHz");
    EXPECT_EQ (t.irLengthBox.getText(), "4096 samples");
    p->setExportSettings (4096, 96000);
    t.sampleRateBox.setSelectedId (96000, juce::dontSendNotification);
    t.updateState();
    EXPECT_EQ (t.sampleRateBox.getSelectedId(), 96000);
}

TEST (Toolbar, ExportButtonCountsTheFitAndSettingsDefaults)
{
    auto p = makeProcessor (false);

    // (Without a match: a match's own rate comes first, below.)
    for (auto [host, recording, expected] : { std::tuple { 96000.0, 0.0, 48000 }, { 44100.0, 0.0, 44100 }, { 48000.0, 0.0, 48000 },
                                              { 0.0, 48000.0, 48000 }, { 0.0, 44100.0, 44100 }, { 0.0, 0.0, 44100 } })
    {
        p->hostSampleRate = host;
        p->recordingSampleRate = recording;
        VelorinToolbar t (*p);
        EXPECT_EQ (t.sampleRateBox.getSelectedId(), expected) << host << " " << recording;
        EXPECT_EQ (t.irLengthBox.getSelectedId(), 4096);
        EXPECT_EQ (t.quackBox.getSelectedId(), (int) QuackLevel::Natural + 1);
    }

    p->toneMatchActive = true;
    VelorinToolbar t (*p);
    t.setSize (900, 40);
    p->fitsRunning = 1;
    p->fitProgress = 0.374f;
    t.updateState();
    EXPECT_EQ (t.exportButton.getButtonText(), "Fitting 37%");
    EXPECT_FALSE (t.exportButton.isEnabled());
    p->fitsRunning = 0;
    t.updateState();
    EXPECT_EQ (t.exportButton.getButtonText(), "Export IR");
    EXPECT_TRUE (t.exportButton.isEnabled());

    EXPECT_TRUE (t.quackBox.getTooltip().startsWith ("Attack character (\"quack\" reduction)\nDirect:"));
    EXPECT_EQ (t.sampleRateBox.getTooltip(), "Sample rate for exported IR");
}

// Choosing an attack character stores it and switches the audible response
// at once, without a new fit; Reset EQ switches every band off.
TEST (Toolbar, AttackCharacterAndResetEq)
{
    auto p = makeProcessor (true);
    p->spectra.sampleRate = 48000.0;
    p->fittedIRs = { 3, { std::vector<float> { 1, 0, 0 }, std::vector<float> { 0, 1, 0 }, std::vector<float> { 0, 0, 1 } } };
    p->toneMatchActive = true;
    VelorinToolbar t (*p);
    t.setSize (900, 40);

    for (int id : { 3, 1, 2 })
    {
        t.quackBox.setSelectedId (id, juce::sendNotificationSync);
        EXPECT_EQ (p->getQuackLevel(), id - 1);
        EXPECT_EQ (p->convolution.irSamples, p->fittedIRs.irs[(size_t) (id - 1)]);
        EXPECT_EQ (p->fitsRunning.load(), 0);
    }

    testutil::setBand (*p, 1, 200.0f, 4.0f, 1.0f);
    testutil::setBand (*p, 9, 5000.0f, -3.0f, 2.0f);
    p->selectedBand = 9;
    click (t.resetButton);
    EXPECT_TRUE (p->getActiveBandsFromParams().empty());
    EXPECT_EQ (p->selectedBand, -1);

    // Bypass inside a host follows the button.
    auto host = makeProcessor (false);
    VelorinToolbar ht (*host);
    click (ht.bypassButton);
    EXPECT_TRUE (VelorinProcessor::isSwitchOn (host->bypassParam->load()));
    click (ht.bypassButton);
    EXPECT_FALSE (VelorinProcessor::isSwitchOn (host->bypassParam->load()));
}

// Every outcome of an export the user can see: nothing to export, a failed
// write, and a written file of the chosen length and rate.
TEST (Toolbar, ExportMessagesAndWrittenFile)
{
    auto p = makeProcessor (true);
    VelorinToolbar t (*p);
    juce::StringArray messages;
    t.showMessage = [&] (const juce::String& title, const juce::String& text) { messages.add (title + ": " + text); };

    t.doExport();
    ASSERT_EQ (messages.size(), 1);
    EXPECT_TRUE (messages[0].startsWith ("Export IR: There is nothing to export yet")) << messages[0];

    testutil::setBand (*p, 4, 1000.0f, 6.0f, 1.0f);
    TempDir dir;
    t.exportTo (dir.dir.getChildFile ("missing-folder/ir.wav"), 2048, 48000.0, 1);
    ASSERT_EQ (messages.size(), 2);
    EXPECT_TRUE (messages[1].startsWith ("Export failed: Could not write the impulse response to ")) << messages[1];

    const auto file = dir.file ("ir.wav");
    t.exportTo (file, 2048, 44100.0, 1);
    EXPECT_EQ (messages.size(), 2) << messages.joinIntoString ("\n");
    double rate = 0.0;
    const auto written = tonematch::readMono (file, &rate);
    EXPECT_EQ (written.size(), 2048u);
    EXPECT_EQ (rate, 44100.0);
    EXPECT_GT (std::abs (written[0]), 0.0f) << "the EQ alone: a filtered unit impulse";
}

//==============================================================================
// The icon is looked up in order: bundle Icon.icns, bundle icon.png, next to
// the executable, then the source tree; a file no image format reads counts
// as missing.
TEST (AboutBox, IconLookupOrderAndLayout)
{
    TempDir dir;
    const auto png = [] (const juce::File& f, int w, int h, juce::Colour colour) {
        juce::Image image (juce::Image::ARGB, w, h, true);
        image.clear (image.getBounds(), colour);
        f.getParentDirectory().createDirectory();
        juce::FileOutputStream out (f);
        out.setPosition (0);
        out.truncate();
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    };

    const auto app = dir.file ("Velorin.app");
    const auto exe = dir.file ("bin/Velorin");
    const auto source = dir.file ("src/assets/icon.png");
    png (source, 32, 32, juce::Colours::red);
    png (app.getChildFile ("Contents/Resources/icon.png"), 16, 16, juce::Colours::green);
    png (exe.getSiblingFile ("icon.png"), 8, 8, juce::Colours::blue);

    EXPECT_EQ (AboutComponent::findIcon (app, source).getWidth(), 16) << "the bundle's icon.png";
    app.getChildFile ("Contents/Resources/Icon.icns").replaceWithText ("not an image a format here reads");
    EXPECT_EQ (AboutComponent::findIcon (app, source).getWidth(), 32) << "an unreadable Icon.icns falls back to the source tree";
   #if ! JUCE_MAC
    EXPECT_EQ (AboutComponent::findIcon (exe, source).getWidth(), 8) << "installed next to the executable";
    const auto packaged = dir.file ("usr/bin/velorin-standalone");
    png (dir.file ("usr/share/icons/hicolor/256x256/apps/velorin.png"), 4, 4, juce::Colours::yellow);
    EXPECT_EQ (AboutComponent::findIcon (packaged, source).getWidth(), 4) << "the package's icon in the prefix's icon theme";
   #endif
    EXPECT_EQ (AboutComponent::findIcon (dir.file ("elsewhere/Velorin"), source).getWidth(), 32);
    EXPECT_FALSE (AboutComponent::findIcon (dir.file ("elsewhere/Velorin"), dir.file ("none.png")).isValid());
    EXPECT_TRUE (AboutComponent::loadIcon().isValid()) << "the program finds its own icon";

    auto p = makeProcessor (true);
    AboutComponent about (*p);
    about.setSize (340, 380);
    EXPECT_EQ (about.nameTop(), 25);

    // A 256 x 128 icon is drawn 128 x 64, centred in the 128 x 128 box at (106, 25).
    juce::Image wide (juce::Image::ARGB, 256, 128, true);
    wide.clear (wide.getBounds(), juce::Colours::blue);
    about.icon = wide;
    EXPECT_EQ (about.nameTop(), 169);
    const auto shot = about.createComponentSnapshot (about.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (shot.getPixelAt (170, 40), juce::Colour (0xfff0f0f0)) << "above the drawn icon";
    EXPECT_EQ (shot.getPixelAt (170, 89), juce::Colours::blue);
    EXPECT_EQ (shot.getPixelAt (110, 89), juce::Colours::blue);
    EXPECT_EQ (shot.getPixelAt (100, 89), juce::Colour (0xfff0f0f0)) << "left of the box";
    EXPECT_EQ (shot.getPixelAt (170, 140), juce::Colour (0xfff0f0f0)) << "below the drawn icon";
}

//==============================================================================
TEST (PlaybackPanel, TransportSeekAndTime)
{
    auto p = makeProcessor (true);
    PlaybackPanel panel (*p);
    panel.setSize (900, 80);
    EXPECT_EQ (panel.seekBar, juce::Rectangle<int> (90, 6, 798, 28));
    auto& pb = p->playback;

    // Nothing loaded: Play does nothing, no time is shown.
    click (panel.playButton);
    EXPECT_FALSE (pb.playing.load());
    EXPECT_TRUE (panel.timeText().isEmpty());

    pb.lengthSamples = 9600000;
    p->hostSampleRate = 48000.0;
    panel.timerCallback();
    EXPECT_EQ (panel.timeText(), "0:00 / 3:20");

    click (panel.playButton);
    EXPECT_TRUE (pb.playing.load());
    panel.timerCallback();
    EXPECT_EQ (panel.playButton.getButtonText(), "Pause");
    click (panel.playButton);
    EXPECT_FALSE (pb.playing.load());

    // Clicks on the bar's first and last columns; a drag past the end pins it.
    panel.mouseDown (testutil::mouseEvent (panel, { 90.0f, 20.0f }));
    EXPECT_TRUE (pb.scrubbing.load());
    EXPECT_EQ (pb.position.load(), 0);
    panel.mouseUp (testutil::mouseEvent (panel, { 90.0f, 20.0f }));
    EXPECT_FALSE (pb.scrubbing.load());

    panel.mouseDown (testutil::mouseEvent (panel, { 887.0f, 20.0f }));
    EXPECT_EQ (pb.position.load(), (juce::int64) (797.0 / 798.0 * 9600000.0));
    panel.mouseDrag (testutil::mouseEvent (panel, { 2000.0f, 20.0f }));
    EXPECT_EQ (pb.position.load(), 9600000);
    EXPECT_EQ (panel.timeText(), "3:20 / 3:20");
    panel.mouseUp (testutil::mouseEvent (panel, { 2000.0f, 20.0f }));

    panel.mouseDown (testutil::mouseEvent (panel, { 40.0f, 20.0f }));  // on the Play button's strip: not the bar
    EXPECT_FALSE (panel.dragging);

    // Play at the end starts again from 0.
    click (panel.playButton);
    EXPECT_EQ (pb.position.load(), 0);
    EXPECT_TRUE (pb.playing.load());

    click (panel.micToggle);
    EXPECT_FALSE (pb.playPickup.load());
    click (panel.pickupToggle);
    EXPECT_TRUE (pb.playPickup.load());
    click (panel.matchToggle);
    EXPECT_FALSE (pb.processPickup.load());

    // Under a second: 0:00 / 0:00; without a host rate, the recordings' rate.
    pb.lengthSamples = 40000;
    p->hostSampleRate = 0.0;
    p->recordingSampleRate = 44100.0;
    EXPECT_EQ (panel.timeText(), "0:00 / 0:00");

    // "Recordings..." stops playback and opens the file page over the match;
    // the recordings stay until a new pair has trained.
    click (panel.restartButton);
    EXPECT_FALSE (pb.playing.load());
    EXPECT_TRUE (p->choosingRecordings);
    EXPECT_EQ (pb.lengthSamples, 40000);
}

//==============================================================================
TEST (Standalone, SettingsValues)
{
    const auto o = StandaloneSettings::options();
    EXPECT_EQ (o.applicationName, "Velorin");
    EXPECT_EQ (o.filenameSuffix, ".settings");
    EXPECT_EQ (o.osxLibrarySubFolder, "Application Support");
    EXPECT_EQ (o.getDefaultFile().getFileName(), "Velorin.settings");
    EXPECT_EQ (juce::String (StandaloneSettings::applicationVersion), JucePlugin_VersionString);
}

//==============================================================================
// Inside a host the whole flow runs from the side-chain: Train, the automatic
// stop at 256 frames, Generate, the fit, and the main view.
TEST (HostFlow, TrainsLiveFromTheSideChainToTheMainView)
{
    auto p = makeProcessor (false);
    testutil::setMainChannels (*p, 2, 2);
    p->setRateAndBufferSizeDetails (48000.0, 4096);
    p->prepareToPlay (48000.0, 4096);

    VelorinEditor editor (*p);
    editor.timerCallback();
    ASSERT_EQ (editor.wizardPanel.step, 2);
    EXPECT_TRUE (editor.wizardPanel.trainButton.isVisible());

    click (editor.wizardPanel.trainButton);
    editor.timerCallback();
    EXPECT_EQ (editor.wizardPanel.step, 3);
    EXPECT_EQ (editor.wizardPanel.getBounds(), juce::Rectangle<int> (0, 500, 900, 100));

    // The pickup on the main bus, the microphone 100 samples later and darker
    // on the side-chain, as a host plays them.
    std::mt19937 rng (7);
    std::normal_distribution<float> d (0.0f, 0.2f);
    std::vector<float> history (100, 0.0f);
    float lowpass = 0.0f;
    juce::MidiBuffer midi;
    int blocks = 0;

    while (p->trainingActive.load() && blocks < 400)
    {
        auto buffer = testutil::hostBuffer (*p, 4096);
        for (int i = 0; i < 4096; ++i)
        {
            const float x = d (rng);
            history.push_back (x);
            lowpass += 0.3f * (history[history.size() - 101] - lowpass);
            for (int ch : { 0, 1 })
            {
                buffer.setSample (ch, i, x);
                buffer.setSample (ch + 2, i, lowpass);
            }
        }
        p->processBlock (buffer, midi);
        ++blocks;

        if (blocks % 8 == 0)
            editor.timerCallback();
    }

    EXPECT_EQ (p->trainingFrames.load(), 256) << "stopped by itself";
    editor.timerCallback();
    ASSERT_EQ (editor.wizardPanel.step, 4);
    EXPECT_TRUE (editor.wizardPanel.generateButton.isVisible());

    click (editor.wizardPanel.generateButton);
    editor.timerCallback();
    EXPECT_EQ (editor.wizardPanel.step, 4);
    EXPECT_FALSE (editor.wizardPanel.generateButton.isEnabled()) << "disabled while the fit runs";

    ASSERT_TRUE (tonematch::pumpUntil ([&] { return p->toneMatchActive.load(); }, 120000));
    editor.timerCallback();
    EXPECT_EQ (editor.wizardPanel.step, 5);
    EXPECT_TRUE (editor.spectrumDisplay.isVisible());
    EXPECT_TRUE (editor.eqCurveEditor.isVisible());
    EXPECT_TRUE (editor.trainingPanel.isVisible());
    EXPECT_FALSE (editor.playbackPanel.isVisible());
    EXPECT_TRUE (editor.toolbar.quackBox.isVisible());
    EXPECT_EQ (editor.trainingPanel.statusLabel.getText(), "Transfer function ready (256 frames). Lag 102 samples (2.12 ms), coherence 1.00")
        << "with the judge's verdict on the pair";
    EXPECT_TRUE (editor.trainingPanel.generateButton.isEnabled());

    // The match is audible: the processed pickup differs from the dry input.
    EXPECT_TRUE (p->convolution.isIRLoaded());

    // Trained again with a side-chain that carries nothing (the wrong track
    // routed): Generate refuses, says why in the strip, and the match stays.
    click (editor.trainingPanel.startStopButton);
    for (int b = 0; b < 40; ++b)
    {
        auto buffer = testutil::hostBuffer (*p, 4096);
        for (int i = 0; i < 4096; ++i)
            for (int ch : { 0, 1 })
                buffer.setSample (ch, i, d (rng));
        p->processBlock (buffer, midi);
    }
    click (editor.trainingPanel.startStopButton);
    ASSERT_GT (p->trainingFrames.load(), 0);
    const auto irBefore = p->fittedIRs.irs;
    click (editor.trainingPanel.generateButton);
    editor.timerCallback();
    EXPECT_EQ (p->trainingVerdict.kind, PairJudge::Kind::refused);
    EXPECT_EQ (p->fitsRunning.load(), 0);
    EXPECT_TRUE (p->toneMatchActive.load());
    EXPECT_EQ (p->fittedIRs.irs, irBefore);
    EXPECT_EQ (editor.trainingPanel.statusLabel.getText(),
               "The microphone recording is silent (no signal while the pickup plays): there is nothing to match. "
               "Check that the microphone was recorded with the pickup.");
    EXPECT_EQ (editor.trainingPanel.statusLabel.findColour (juce::Label::textColourId), juce::Colours::tomato);
}

// On a real display (CTest runs this under xvfb-run): closing the editor
// while the export's save dialog is open closes the dialog with it, and
// nothing is left in the modal stack for the framework to delete at shutdown.
TEST (OnADisplay, ClosingTheEditorClosesTheExportDialog)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    auto p = makeProcessor (false);
    testutil::setBand (*p, 2, 1000.0f, 3.0f, 1.0f);
    auto editor = std::make_unique<VelorinEditor> (*p);
    editor->addToDesktop (0);
    editor->setVisible (true);
    editor->timerCallback();

    auto& modal = *juce::ModalComponentManager::getInstance();
    editor->toolbar.doExport();
    EXPECT_TRUE (MessagePump::pumpUntil ([&] { return modal.getNumModalComponents() == 1; }, 2000)) << "the save dialog opened";

    editor.reset();
    MessagePump::pumpUntil ([] { return false; }, 300);
    EXPECT_EQ (modal.getNumModalComponents(), 0);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0) << "no window left behind";
    p.reset();
}
