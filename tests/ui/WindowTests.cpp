// What a new user meets in the window: the focus ring, the toolbar's places,
// the playback strip's layout, refits that keep the view, and the words the
// window has for what it cannot do. Scenes are built headlessly where the
// components' API shows the behaviour; the focus ring needs a display.

#include "EditorTestUtils.h"
#include "MessagePump.h"
#include "PluginEditor.h"
#include "ui/AboutBox.h"
#include "ProcessorTestUtils.h"
#include "ToneMatchTestUtils.h"

#include <gtest/gtest.h>

using LF = VelorinLookAndFeel;
using testutil::makeProcessor;
using testutil::mouseEvent;

namespace
{
juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Whether the accent colour is drawn in the ring's place around `control`:
// on the row through its middle, within 3 pixels left of it and right of it.
bool ringAround (juce::Component& control)
{
    auto& panel = *control.getParentComponent();
    const auto image = snapshot (panel);
    const auto b = control.getBounds();
    const int y = b.getCentreY();

    const auto accentWithin = [&] (int from, int to) {
        for (int x = from; x <= to; ++x)
            if (image.getPixelAt (x, y).getRed() > 180 && image.getPixelAt (x, y).getGreen() < 110)
                return true;
        return false;
    };

    return accentWithin (b.getX() - 3, b.getX() - 1) && accentWithin (b.getRight(), b.getRight() + 2);
}
} // namespace

//==============================================================================
// Tab moves the focus from panel to panel: the ring follows the control into
// each panel and is drawn around it, not where the first control was.
TEST (OnADisplay, FocusRingIsDrawnAroundTheFocusedControlInEveryPanel)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    auto p = makeProcessor (true);
    auto editor = std::make_unique<VelorinEditor> (*p);
    editor->addToDesktop (0);
    editor->setVisible (true);
    editor->timerCallback();
    ASSERT_EQ (editor->wizardPanel.step, WizardPanel::chooseFiles);
    editor->showFocus = true;

    // (No message loop runs in between: the display's own focus events would
    // come and go with the virtual display's timing.)
    const auto focus = [&] (juce::Component& c) {
        c.grabKeyboardFocus();
        editor->timerCallback();
        EXPECT_TRUE (c.hasKeyboardFocus (false));
    };

    focus (editor->toolbar.aboutButton);
    EXPECT_TRUE (ringAround (editor->toolbar.aboutButton));

    for (auto* button : { &editor->wizardPanel.choosePickupButton, &editor->wizardPanel.chooseMicButton })
    {
        focus (*button);
        EXPECT_TRUE (ringAround (*button)) << button->getButtonText();
    }

    // The main view: the band panel's and the playback panel's controls.
    testutil::setBand (*p, 3, 1000.0f, 3.0f, 1.0f);
    p->selectedBand = 3;
    p->toneMatchActive = true;
    editor->timerCallback();
    editor->bandControlPanel.updateControls();
    ASSERT_EQ (editor->wizardPanel.step, WizardPanel::matchReady);

    for (juce::Button* button : { (juce::Button*) &editor->bandControlPanel.muteButton, (juce::Button*) &editor->bandControlPanel.deleteButton,
                                  (juce::Button*) &editor->playbackPanel.playButton, (juce::Button*) &editor->playbackPanel.restartButton,
                                  (juce::Button*) &editor->toolbar.exportButton })
    {
        focus (*button);
        EXPECT_TRUE (ringAround (*button)) << button->getButtonText();
    }

    editor.reset();
}

//==============================================================================
// The training verdict in the playback strip: a warning is a sentence or two
// and gets a row of its own, where it is laid out whole (words wrapped whole,
// nothing cut) clear of the time and of every control, at every width from
// the window's smallest up; a good pair's short summary stays on the second
// row, clear of the time.
TEST (PlaybackStrip, VerdictIsWholeAndClearOfTheTimeAtEverySize)
{
    auto p = makeProcessor (true);
    juce::AudioBuffer<float> a (1, 48000 * 40), b (1, 48000 * 40);
    a.clear();
    b.clear();
    p->replaceRecordings (std::move (a), std::move (b), 48000 * 40);
    p->hostSampleRate = 48000.0;

    PairJudge::Verdict swapped;
    swapped.kind = PairJudge::Kind::warning;
    swapped.frames = 200;
    swapped.sampleRate = 48000.0;
    swapped.lagSamples = -153;
    swapped.message = "The microphone is 3.19 ms ahead of the pickup, so the two recordings look swapped "
                      "(a microphone hears the instrument after its pickup): the match may be inverted. "
                      "Check which recording is which.";
    PairJudge::Verdict same = swapped;
    same.message = "The microphone recording holds the pickup's own signal, so the match is flat: there is no tone to match. "
                   "Choose the microphone's recording of the same take.";
    PairJudge::Verdict good = swapped;
    good.kind = PairJudge::Kind::good;
    good.message.clear();
    good.lagSamples = 153;
    good.coherence = 0.99;

    for (const auto* verdict : { &swapped, &same, &good })
        for (int width : { VelorinEditor::minWidth, 900, 1400 })
        {
            SCOPED_TRACE (verdict->text() + " at width " + std::to_string (width));
            p->trainingVerdict = *verdict;
            PlaybackPanel panel (*p);
            panel.setSize (width, panel.preferredHeight());
            panel.timerCallback();

            const bool ownRow = verdict->kind != PairJudge::Kind::good;
            EXPECT_EQ (panel.preferredHeight(), PlaybackPanel::rowsHeight + (ownRow ? PlaybackPanel::warningRowHeight : 0));
            const auto area = panel.verdictArea;
            ASSERT_FALSE (area.isEmpty());
            EXPECT_TRUE (panel.getLocalBounds().contains (area));
            EXPECT_FALSE (area.intersects (panel.timeTextBounds())) << "the verdict over \"" << panel.timeText() << "\"";
            EXPECT_FALSE (area.intersects (panel.seekBar));
            for (auto* c : panel.getChildren())
                EXPECT_FALSE (area.intersects (c->getBounds())) << c->getName();

            // Whole: the lines cover the text, each starts at a word, and
            // together they fit the area's height (and width).
            const juce::String text (verdict->text());
            const auto layout = panel.verdictLayout();
            ASSERT_GT (layout.getNumLines(), 0);
            EXPECT_LE (layout.getHeight(), (float) area.getHeight());
            EXPECT_EQ (layout.getLine (layout.getNumLines() - 1).stringRange.getEnd(), text.length()) << "nothing cut off";
            for (int i = 0; i < layout.getNumLines(); ++i)
            {
                const auto& line = layout.getLine (i);
                const int start = line.stringRange.getStart();
                EXPECT_TRUE (start == 0 || text[start - 1] == ' ') << "line " << i << " starts inside a word: " << text.substring (start).toStdString();
                EXPECT_LE (line.getLineBoundsX().getEnd(), (float) area.getWidth() + 0.5f);
            }
            if (! ownRow)
                EXPECT_EQ (layout.getNumLines(), 1) << "a good pair's summary is one line";
        }

    // In the window at its smallest: the strip has the warning's row, at the bottom.
    p->trainingVerdict = swapped;
    p->toneMatchActive = true;
    VelorinEditor editor (*p);
    editor.setSize (VelorinEditor::minWidth, VelorinEditor::minHeight);
    editor.timerCallback();
    EXPECT_EQ (editor.playbackPanel.getHeight(), PlaybackPanel::rowsHeight + PlaybackPanel::warningRowHeight);
    EXPECT_EQ (editor.playbackPanel.getBottom(), VelorinEditor::minHeight);
    EXPECT_EQ (editor.bandControlPanel.getBottom(), editor.playbackPanel.getY());

    // A new training run with a good pair gives the row back on the next tick.
    p->trainingVerdict = good;
    editor.timerCallback();
    EXPECT_EQ (editor.playbackPanel.getHeight(), PlaybackPanel::rowsHeight);
    EXPECT_EQ (editor.spectrumDisplay.getBottom(), editor.bandControlPanel.getY());
}

// Which recording plays is a choice of one: two joined buttons, the chosen one
// lit; a click on the lit one keeps it. The match's switch says what it does.
TEST (PlaybackStrip, RecordingChoiceLooksAndActsAsAChoiceOfOne)
{
    auto p = makeProcessor (true);
    LF lf;
    PlaybackPanel panel (*p);
    panel.setLookAndFeel (&lf);
    panel.setSize (900, PlaybackPanel::rowsHeight);
    auto& pb = p->playback;

    EXPECT_EQ (panel.pickupToggle.getRight(), panel.micToggle.getX()) << "joined";
    EXPECT_EQ (panel.pickupToggle.getRadioGroupId(), panel.micToggle.getRadioGroupId());

    const auto faceOf = [&] (juce::Button& b) {
        return snapshot (panel).getPixelAt (b.getX() + 6, b.getY() + 5);
    };
    EXPECT_EQ (faceOf (panel.pickupToggle), LF::accent) << "the chosen recording is lit";
    EXPECT_EQ (faceOf (panel.micToggle), LF::bgMid);

    // Real clicks, delivered as messages.
    for (auto [button, pickup] : { std::pair { &panel.micToggle, false }, { &panel.micToggle, false }, { &panel.pickupToggle, true },
                                   { &panel.pickupToggle, true } })
    {
        button->triggerClick();
        MessagePump::pumpUntil ([] { return false; }, 30);
        EXPECT_EQ (pb.playPickup.load(), pickup);
        EXPECT_EQ (panel.pickupToggle.getToggleState(), pickup);
        EXPECT_EQ (panel.micToggle.getToggleState(), ! pickup);
    }
    EXPECT_GT (faceOf (panel.pickupToggle).getRed(), 200) << "lit (it may still be drawn pressed)";
    EXPECT_LT (faceOf (panel.micToggle).getRed(), 80);

    // The match's switch is named for what it does, and explains itself.
    EXPECT_NE (panel.matchToggle.getButtonText(), "Velorin");
    EXPECT_TRUE (panel.matchToggle.getTooltip().containsIgnoreCase ("match"));
    panel.setLookAndFeel (nullptr);
}

//==============================================================================
namespace
{
// Pixels of `image` inside `area` close to textBright (node labels).
int brightPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto c = image.getPixelAt (x, y); c.getRed() > 150 && c.getGreen() > 150 && c.getBlue() > 150)
                ++n;
    return n;
}

// The same text drawn on its own, as the curve editor draws a node label.
int brightPixelsOfText (const juce::String& text)
{
    juce::Image image (juce::Image::ARGB, 200, 12, true);
    juce::Graphics g (image);
    g.setColour (LF::textBright);
    g.setFont (velorinFont (EQCurveEditor::labelFontHeight));
    g.drawText (text, image.getBounds(), juce::Justification::centred, false);
    return brightPixels (image, image.getBounds());
}
} // namespace

// Node labels at the view's edges (20 Hz, 20 kHz) are drawn whole, moved
// inside the view; in the middle they stay centred over their node.
TEST (CurveLabels, NodeLabelsAreWholeAtTheEdges)
{
    auto p = makeProcessor (false);
    p->setRateAndBufferSizeDetails (48000.0, 512);
    EQCurveEditor editor (*p);
    editor.setSize (900, 400);

    // Low in the view, far from the flat part of the curve (0 dB).
    for (auto [freq, name] : { std::pair { 20.0f, "20 Hz" }, { 20000.0f, "20 kHz" }, { 1000.0f, "1 kHz" } })
    {
        SCOPED_TRACE (name);
        testutil::setBand (*p, 0, freq, -28.0f, 1.0f, true, true);   // muted: the curve stays flat at 0 dB
        const auto band = p->getActiveBandsFromParams()[0];
        const auto label = editor.labelBounds (band);
        EXPECT_TRUE (editor.getLocalBounds().contains (label));

        const auto image = snapshot (editor);
        const auto row = juce::Rectangle<int> (0, label.getY(), 900, label.getHeight());
        const int whole = brightPixelsOfText (EQCurveEditor::nodeLabel (band));
        ASSERT_GT (whole, 20);
        EXPECT_NEAR (brightPixels (image, row), whole, whole * 0.15) << "the whole text is drawn";

        if (freq == 1000.0f)
            EXPECT_NEAR (label.getCentreX(), editor.nodePosition (band).x, 1.0f) << "centred over its node";
    }
}

// The level labels sit just above their lines: the EQ's flat line at 0 dB
// runs under the "0 dB" label, not through it.
TEST (CurveLabels, FlatEqLineLeavesTheZeroDbLabelReadable)
{
    auto p = makeProcessor (true);
    p->setRateAndBufferSizeDetails (48000.0, 512);
    p->toneMatchActive = true;
    VelorinEditor editor (*p);
    editor.timerCallback();
    auto& display = editor.spectrumDisplay;
    const int y0 = display.getY() + (int) SpectrumAxes { (float) display.getWidth(), (float) display.getHeight() }.yForDb (0.0f);
    const juce::Rectangle<int> labelArea (2, y0 - 14, 40, 29);

    // The label's own pixels: the view without any EQ curve, against the
    // same view with none of the grid's texts (an empty window colour).
    const auto withoutCurve = editor.createComponentSnapshot (labelArea, true, 1.0f);

    testutil::setBand (*p, 0, 5000.0f, 0.0f, 1.0f, true, true);   // muted: a flat line at 0 dB
    const auto withCurve = editor.createComponentSnapshot (labelArea, true, 1.0f);

    int textPixels = 0, covered = 0;
    for (int y = 0; y < labelArea.getHeight(); ++y)
        for (int x = 0; x < labelArea.getWidth(); ++x)
        {
            const auto c = withoutCurve.getPixelAt (x, y);
            if (std::abs (c.getRed() - LF::textDim.getRed()) < 40 && c.getRed() > LF::gridColor.brighter (0.3f).getRed() + 10)
            {
                ++textPixels;
                covered += withCurve.getPixelAt (x, y) != c ? 1 : 0;
            }
        }
    EXPECT_GT (textPixels, 15) << "the label is drawn";
    EXPECT_EQ (covered, 0) << "the EQ line crosses the 0 dB label";
}

// Every level line inside the view has its label, down to the floor lines
// near -30 dB.
TEST (CurveLabels, EveryLevelLineIsLabelled)
{
    auto p = makeProcessor (false);
    SpectrumDisplay display (*p);
    display.setSize (900, 400);
    const auto image = snapshot (display);
    const SpectrumAxes ax { 900.0f, 400.0f };

    for (int d = -30; d <= 12; d += 6)
    {
        const int yi = (int) ax.yForDb ((float) d);
        int text = 0;
        for (int y = yi - 12; y < yi; ++y)
            for (int x = 2; x < 42; ++x)
                text += image.getPixelAt (x, y).getRed() > LF::gridColor.getRed() + 20 ? 1 : 0;
        EXPECT_GT (text, 10) << d << " dB";
    }
}

//==============================================================================
namespace
{
// A standalone processor with a match made from a held training run: a noise
// pickup and a darker, slightly noisy microphone fed through the analyzer as
// file training does. Waits for the fit.
std::unique_ptr<VelorinProcessor> trainedProcessor()
{
    auto p = makeProcessor (true);
    p->setRateAndBufferSizeDetails (48000.0, 512);
    p->prepareToPlay (48000.0, 512);

    const size_t n = (size_t) FFTAnalyzer::frameSize + 120 * (size_t) FFTAnalyzer::hopSize;
    const auto pickup = tonematch::noise (n, 0.2f, 11);
    const auto hiss = tonematch::noise (n, 0.01f, 12);
    std::vector<float> mic (n);
    float lowpass = 0.0f;
    for (size_t i = 0; i < n; ++i)
    {
        lowpass += 0.3f * (pickup[i] - lowpass);
        mic[i] = lowpass + hiss[i];
    }

    auto& a = p->analyzer;
    a.resetAccumulators();
    a.lagLocked = true;
    int count = 0;
    for (size_t t = 0; t + FFTAnalyzer::frameSize <= n; t += FFTAnalyzer::hopSize)
    {
        a.transformFrame (pickup.data() + t, a.pickupFrameSpectrum.data(), a.frameFFT);
        a.transformFrame (mic.data() + t, a.micFrameSpectrum.data(), a.frameFFT);
        a.accumulateFrame();
        ++count;
    }
    p->trainingFrames = count;
    p->recordingSampleRate = 48000.0;
    p->generateTransferFunction();
    EXPECT_TRUE (tonematch::pumpUntil ([&] { return p->toneMatchActive.load(); }, 120000));
    return p;
}
} // namespace

// Switching noise correction with a match makes the match again at once,
// while the view keeps the match, its curve and the panels (and the match
// stays audible) until the new one replaces it; the switch's tooltip says so.
TEST (NoiseCorrectionSwitch, RefitKeepsTheViewAndTheMatch)
{
    auto p = trainedProcessor();
    ASSERT_TRUE (p->toneMatchActive.load());
    ASSERT_TRUE (p->isNoiseCorrectionOn());
    VelorinEditor editor (*p);
    editor.timerCallback();
    ASSERT_EQ (editor.wizardPanel.step, WizardPanel::matchReady);

    auto& noise = editor.toolbar.noiseButton;
    EXPECT_TRUE (noise.getTooltip().replace ("\n", " ").contains ("the current match plays until the new one is ready")) << noise.getTooltip();
    EXPECT_FALSE (noise.getTooltip().contains ("Applies to the next match"));

    const auto micBefore = p->spectra.micPower;
    const auto irsBefore = p->fittedIRs.irs;
    noise.setToggleState (false, juce::dontSendNotification);
    noise.onClick();
    EXPECT_FALSE (p->isNoiseCorrectionOn());
    ASSERT_GE (p->fitsRunning.load(), 1) << "the match is made again at once";

    // While the new match is fitted, the view is the match's.
    for (int tick = 0; tick < 3; ++tick)
    {
        editor.timerCallback();
        EXPECT_TRUE (p->toneMatchActive.load());
        EXPECT_EQ (editor.wizardPanel.step, WizardPanel::matchReady);
        EXPECT_FALSE (editor.wizardPanel.isVisible()) << "no \"Fitting the Match...\" page over the view";
        for (auto* c : std::initializer_list<juce::Component*> { &editor.spectrumDisplay, &editor.eqCurveEditor, &editor.bandControlPanel,
                                                                 &editor.playbackPanel })
            EXPECT_TRUE (c->isVisible());
        EXPECT_EQ (p->fittedIRs.irs, irsBefore) << "the match in effect plays on";
        EXPECT_TRUE (p->convolution.isIRLoaded());
        EXPECT_FALSE (p->transferFunction.magnitudeDb.empty()) << "the curve is still there to draw";
    }
    EXPECT_TRUE (editor.toolbar.exportButton.getButtonText().startsWith ("Fitting")) << "the refit's progress is shown";

    ASSERT_TRUE (tonematch::pumpUntil ([&] { return p->fitsRunning.load() == 0; }, 120000));
    editor.timerCallback();
    EXPECT_TRUE (p->toneMatchActive.load());
    EXPECT_EQ (editor.wizardPanel.step, WizardPanel::matchReady);
    EXPECT_NE (p->fittedIRs.irs, irsBefore) << "the new match replaced the old";
    EXPECT_NE (p->spectra.micPower, micBefore) << "made without the noise correction";
    EXPECT_EQ (p->spectra.micPower, p->plainMicPower);
}

// An export whose response is fitted first is written whole when the fit is
// done: nothing sits at the destination meanwhile, a file there before stays
// as it was until the new one replaces it, and no temporary file is left.
// Until then the processor says an export is pending (the application waits
// for it before quitting).
TEST (ExportWrite, WholeOrNothingAndPendingUntilWritten)
{
    auto p = trainedProcessor();
    ASSERT_TRUE (p->toneMatchActive.load());
    VelorinToolbar toolbar (*p);
    juce::StringArray messages;
    toolbar.showMessage = [&] (const juce::String& title, const juce::String& text) { messages.add (title + ": " + text); };

    tonematch::TempDir dir;
    const auto fresh = dir.file ("fresh.wav"), existing = dir.file ("existing.wav");
    ASSERT_TRUE (existing.replaceWithText ("the user's earlier file"));

    // Lengths other than the live one (and than each other): fitted first.
    for (auto [destination, length] : { std::pair { fresh, 2048 }, { existing, 1024 } })
    {
        SCOPED_TRACE (destination.getFileName());
        const bool existed = destination.existsAsFile();
        toolbar.exportTo (destination, length, 48000.0, 1);
        ASSERT_GE (p->fitsRunning.load(), 1);
        EXPECT_TRUE (p->exportPending());
        EXPECT_EQ (destination.existsAsFile(), existed);
        if (existed)
            EXPECT_EQ (destination.loadFileAsString(), "the user's earlier file") << "left as it was while the fit runs";

        ASSERT_TRUE (tonematch::pumpUntil ([&] { return p->fitsRunning.load() == 0; }, 120000));
        EXPECT_FALSE (p->exportPending());
        double rate = 0.0;
        EXPECT_EQ (tonematch::readMono (destination, &rate).size(), (size_t) length) << "written whole";
        EXPECT_EQ (rate, 48000.0);
    }

    EXPECT_EQ (dir.dir.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).size(), 2)
        << "no temporary file left beside them";
    EXPECT_TRUE (messages.isEmpty()) << messages.joinIntoString ("\n");

    // A fit cancelled (a new training run) leaves nothing pending.
    toolbar.exportTo (dir.file ("cancelled.wav"), 8192, 48000.0, 1);
    EXPECT_TRUE (p->exportPending());
    p->cancelFits();
    EXPECT_FALSE (p->exportPending());
    EXPECT_FALSE (dir.file ("cancelled.wav").exists());
}

//==============================================================================
// A transfer curve above the view's top (+18 dB) is marked where it leaves:
// a bar along the top edge over that stretch, with the level it reaches.
TEST (ClippedCurve, StretchAboveTheViewIsMarkedOnItsEdge)
{
    auto p = makeProcessor (true);
    p->setRateAndBufferSizeDetails (48000.0, 512);
    SpectrumDisplay display (*p);
    display.setSize (900, 400);
    const SpectrumAxes ax { 900.0f, 400.0f };

    auto& tf = p->transferFunction;
    for (int k = 1; k < 4097; ++k)
    {
        const float f = (float) k * 48000.0f / 8192.0f;
        tf.frequencyHz.push_back (f);
        tf.magnitudeDb.push_back (f > 1000.0f && f < 2000.0f ? 25.0f : 0.0f);
    }
    p->toneMatchActive = true;

    const auto image = snapshot (display);
    const auto orange = [&] (int x, int y) {
        const auto c = image.getPixelAt (x, y);
        return c.getRed() > 180 && c.getGreen() > 110 && c.getBlue() < 110;
    };

    const int inside = (int) ax.xForFreq (1400.0f), outside = (int) ax.xForFreq (500.0f);
    EXPECT_TRUE (orange (inside, 1)) << "the bar over the clipped stretch";
    EXPECT_FALSE (orange (outside, 1)) << "no bar where the curve is inside the view";

    // "+25 dB" under the bar, over the middle of the stretch.
    int text = 0;
    for (int y = 4; y < 18; ++y)
        for (int x = (int) ax.xForFreq (1000.0f) + 8; x < (int) ax.xForFreq (2000.0f) - 8; ++x)
            text += orange (x, y) ? 1 : 0;
    EXPECT_GT (text, 15) << "the level it reaches is written";
}

//==============================================================================
// With a match and nothing playing (no audio device, or playback stopped),
// the view shows the pickup and microphone as training heard them; once a
// live signal arrives, the live spectra take their place.
TEST (TrainingSpectra, ShownWhileNothingPlays)
{
    auto p = makeProcessor (true);
    p->setRateAndBufferSizeDetails (48000.0, 512);
    SpectrumDisplay display (*p);
    display.setSize (900, 400);
    const SpectrumAxes ax { 900.0f, 400.0f };

    // Flat averaged spectra: the microphone at -6 dB and the pickup at -18 dB
    // on the display's scale (power - 40 dB).
    auto& s = p->spectra;
    s.pickupPower.assign (4097, std::pow (10.0f, 2.2f));
    s.micPower.assign (4097, std::pow (10.0f, 3.4f));
    s.sampleRate = 48000.0;

    const auto green = [&] (const juce::Image& image) {
        return image.getPixelAt (300, (int) ax.yForDb (-6.0f)).getGreen() > LF::bgDark.getGreen() + 40;
    };
    const auto blue = [&] (const juce::Image& image) {
        return image.getPixelAt (300, (int) ax.yForDb (-18.0f)).getBlue() > LF::bgDark.getBlue() + 40;
    };

    auto image = snapshot (display);
    EXPECT_FALSE (display.showingTrainingSpectra) << "no match yet";
    EXPECT_FALSE (green (image));

    // While the first match is fitted, its training is what there is to see.
    p->fitsRunning = 1;
    image = snapshot (display);
    EXPECT_TRUE (display.showingTrainingSpectra);
    EXPECT_TRUE (green (image));
    p->fitsRunning = 0;

    p->toneMatchActive = true;
    image = snapshot (display);
    EXPECT_TRUE (display.showingTrainingSpectra);
    EXPECT_TRUE (green (image)) << "the microphone as trained";
    EXPECT_TRUE (blue (image)) << "the pickup as trained";

    // A live frame with signal (playback, or the host playing): the live spectra.
    const auto x = testutil::noise ((size_t) FFTAnalyzer::hopSize * 3, 7);
    p->analyzer.pushBlock (x.data(), x.data(), (int) x.size());
    snapshot (display);
    EXPECT_FALSE (display.showingTrainingSpectra);
}

//==============================================================================
// The export dialog opens where the last export went (also after a restart);
// the "Saved" notice goes once the settings change, and a long name is shown
// on one line, shortened in its middle, with the whole name in its tooltip.
TEST (ExportDialog, RemembersTheFolderAndTheNoticeFitsAndGoes)
{
    auto p = makeProcessor (true);
    testutil::setBand (*p, 4, 1000.0f, 6.0f, 1.0f);
    VelorinToolbar t (*p);
    t.setSize (900, 40);
    tonematch::TempDir dir;
    const auto sub = dir.file ("irs");
    ASSERT_TRUE (sub.createDirectory());

    const auto before = VelorinToolbar::initialExportFolder (*p);
    EXPECT_NE (before, sub);
    t.exportTo (sub.getChildFile ("mine.wav"), 1024, 48000.0, 1);
    EXPECT_EQ (VelorinToolbar::initialExportFolder (*p), sub);

    juce::MemoryBlock state;
    p->getStateInformation (state);
    auto restored = makeProcessor (true);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (VelorinToolbar::initialExportFolder (*restored), sub) << "kept with the state";
    sub.deleteRecursively();
    EXPECT_EQ (VelorinToolbar::initialExportFolder (*p), before) << "a folder that is gone is not offered";

    // The notice goes when what an export would write changes.
    t.exportTo (dir.file ("mine.wav"), 1024, 48000.0, 1);
    EXPECT_EQ (t.noticeLabel.getText(), "Saved mine.wav");
    t.irLengthBox.setSelectedId (2048, juce::sendNotificationSync);
    EXPECT_TRUE (t.noticeLabel.getText().isEmpty());

    // A long name: one line, its start and its extension kept.
    const juce::String longName = "Velorin_IR_Natural_4096_48kHz_for_the_dreadnought_through_the_small_diaphragm_condenser_take_12.wav";
    t.exportTo (dir.file (longName), 1024, 48000.0, 1);
    const auto shown = t.noticeLabel.getText();
    EXPECT_TRUE (shown.startsWith ("Saved Velorin")) << shown;
    EXPECT_TRUE (shown.endsWith ("take_12.wav")) << shown;
    EXPECT_LE (velorinFont (12.0f).getStringWidthFloat (shown), (float) t.noticeLabel.getWidth()) << "on one line";
    EXPECT_EQ (t.noticeLabel.getTooltip(), "Saved " + longName);
}

//==============================================================================
// "?" offers the help view besides the About box; the help view lists the
// three steps and the window's shortcuts (the application's own keys only in
// the application), all of it inside the view.
TEST (HelpView, StepsAndShortcutsBehindTheQuestionMark)
{
    auto p = makeProcessor (true);
    VelorinToolbar t (*p);
    std::vector<juce::String> items;
    std::function<void (int)> choose;
    t.showHelpMenu = [&] (juce::PopupMenu menu, std::function<void (int)> onChoice) {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            items.push_back (it.getItem().text);
        choose = std::move (onChoice);
    };
    t.aboutButton.onClick();
    EXPECT_EQ (items, (std::vector<juce::String> { "Steps and Shortcuts...", "About Velorin" }));
    ASSERT_TRUE (choose != nullptr);

    for (bool standalone : { true, false })
    {
        SCOPED_TRACE (standalone ? "application" : "plug-in");
        EXPECT_EQ (HelpComponent::steps (standalone).size(), 3);

        juce::StringArray keys;
        for (const auto& [k, what] : HelpComponent::shortcuts (standalone))
            keys.add (k + " " + what);
        const auto all = keys.joinIntoString ("\n");
        for (const char* expected : { "Double-click", "wheel", "Right-click", "Delete", "+Z", "+Y", "Tab" })
            EXPECT_TRUE (all.contains (expected)) << expected;
        EXPECT_EQ (all.contains ("Space"), standalone);
        EXPECT_EQ (all.contains ("+Q"), standalone);

        HelpComponent help (standalone);
        help.setSize (HelpComponent::width, HelpComponent::height);
        const auto layout = help.layout ((float) HelpComponent::width - 40.0f);
        EXPECT_LE (layout.getHeight() + 18.0f, (float) help.closeButton.getY()) << "the text ends above the Close button";
    }
}
