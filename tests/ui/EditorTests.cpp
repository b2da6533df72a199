// The editor driven as a host and a user would: built on a processor, its
// timer ticked, mouse events handed to its handlers, pixels read from
// snapshots (which render without a display).

#include "EditorTestUtils.h"
#include "MatchRecipe.h"
#include "MessagePump.h"
#include "PluginEditor.h"
#include "ui/ParameterEdits.h"
#include "ProcessorTestUtils.h"
#include "TestSignals.h"
#include "ToneMatchTestUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <memory>
#include <set>
#include <thread>

using LF = VelorinLookAndFeel;
using testutil::makeProcessor;
using testutil::mouseEvent;
using testutil::setBand;

namespace
{
// As a host prepares a processor: the rate it reports, then prepareToPlay.
void prepare (VelorinProcessor& p, double rate)
{
    // prepareToPlay does not store the rate by itself. getSampleRate() would keep returning its
    // old value without this call, and code that asks the processor for its rate would see none.
    p.setRateAndBufferSizeDetails (rate, 512);
    p.prepareToPlay (rate, 512);
}

// The four situations the editor tells apart. After a tick, none gives wizard step 1 in the
// standalone and 2 in the plug-in, training gives 3, captured 4 and matched 5.
enum class State { none, training, captured, matched };

// Puts the processor in a situation by writing flags alone: nothing is recorded, fitted or
// installed. An open editor shows the change only after its next timerCallback.
void setState (VelorinProcessor& p, State s)
{
    // All three values are written on each call, so whatever the previous state set is undone and
    // tests can go from any state to any other.
    p.trainingActive.store (s == State::training);
    // A match keeps the captured frames, so matched and captured differ only in toneMatchActive.
    // While training the count is still zero.
    p.trainingFrames.store (s == State::captured || s == State::matched ? 20 : 0);
    p.toneMatchActive.store (s == State::matched);
}

// Paints the component and its children into an image at scale 1, so pixel (x, y) of the result is
// point (x, y) of the component. Each call paints afresh, and tests also use it to trigger a
// paint.
juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Records, as a host does, every parameter change and gesture, and counts
// changes made while no gesture was open on that parameter.
struct GestureLog : juce::AudioProcessorListener
{
    // The processor keeps a plain pointer to the listener, so the log must be destroyed before the
    // processor. As a local in a test it goes before the fixture's members and before a processor
    // declared above it.
    explicit GestureLog (juce::AudioProcessor& p) : proc (p) { proc.addListener (this); }
    ~GestureLog() override { proc.removeListener (this); }

    // The value passed by the processor is normalised to 0..1 and is ignored here. Tests read
    // values in real units through param().
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        ++changes;
        // Tested at the moment of the change, so a gesture opened just after a write does not
        // excuse it.
        if (open.count (index) == 0)
            ++changesOutsideGesture;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        ++begins;
        open.insert (index);
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        ++ends;
        open.erase (index);
    }

    juce::AudioProcessor& proc;
    // Indices of parameters whose gesture has begun and not yet ended.
    std::multiset<int> open;
    int changes = 0, changesOutsideGesture = 0, begins = 0, ends = 0;
};

// Reads a band's value in its own unit (Hz, dB, or 0 and 1 for the flags), not normalised. The
// pointer is dereferenced unchecked, so the suffix must name an existing parameter: freq, gain, q,
// active or muted.
float param (VelorinProcessor& p, int band, const char* suffix)
{
    return p.parameters.getRawParameterValue (VelorinProcessor::bandParamID (band, suffix))->load();
}
} // namespace

//==============================================================================
TEST (EditorLayout, StepsAndSizesFollowTheTable)
{
    using R = juce::Rectangle<int>;
    struct Case
    {
        const char* name;
        bool standalone;
        State state;
        int w, h;
        // The wizard step expected after one tick; every rectangle below follows from it and from
        // the window size.
        int step;
        // Bounds in the editor's coordinates.
        R toolbar, spectrum, band, bottom, wizard, strip;  // empty = hidden
    };
    const R hidden;
    // At 900 x 600 with a match, 40 for the toolbar and two strips of 80 leave 400 for the
    // spectrum, and the match column takes 96 of the width. When space runs out the bottom strip
    // is served before the band panel: at height 160, 120 remain under the toolbar, the bottom
    // strip takes 80 and the band panel gets 40. At width 300 the column shrinks to 75, a quarter.
    const Case cases[] = {
        { "plug-in, match", false, State::matched, 900, 600, 5, { 0, 0, 900, 40 }, { 0, 40, 804, 400 }, { 0, 440, 900, 80 }, { 0, 520, 900, 80 }, hidden, { 804, 40, 96, 400 } },
        { "standalone, match", true, State::matched, 900, 600, 5, { 0, 0, 900, 40 }, { 0, 40, 804, 400 }, { 0, 440, 900, 80 }, { 0, 520, 900, 80 }, hidden, { 804, 40, 96, 400 } },
        { "training", false, State::training, 900, 600, 3, { 0, 0, 900, 40 }, { 0, 40, 900, 460 }, hidden, hidden, { 0, 500, 900, 100 }, hidden },
        { "captured", true, State::captured, 900, 600, 4, { 0, 0, 900, 40 }, { 0, 40, 900, 460 }, hidden, hidden, { 0, 500, 900, 100 }, hidden },
        { "standalone, nothing", true, State::none, 900, 600, 1, { 0, 0, 900, 40 }, hidden, hidden, hidden, { 0, 40, 900, 560 }, hidden },
        { "plug-in, nothing", false, State::none, 900, 600, 2, { 0, 0, 900, 40 }, hidden, hidden, hidden, { 0, 40, 900, 560 }, hidden },
        { "shorter than the toolbar", false, State::matched, 300, 30, 5, { 0, 0, 300, 30 }, { 0, 30, 225, 0 }, { 0, 30, 300, 0 }, { 0, 30, 300, 0 }, hidden, { 225, 30, 75, 0 } },
        { "only the two strips fit", false, State::matched, 500, 200, 5, { 0, 0, 500, 40 }, { 0, 40, 404, 0 }, { 0, 40, 500, 80 }, { 0, 120, 500, 80 }, hidden, { 404, 40, 96, 0 } },
        { "height 160", true, State::matched, 500, 160, 5, { 0, 0, 500, 40 }, { 0, 40, 404, 0 }, { 0, 40, 500, 40 }, { 0, 80, 500, 80 }, hidden, { 404, 40, 96, 0 } },
        { "short wizard strip", false, State::training, 400, 100, 3, { 0, 0, 400, 40 }, { 0, 40, 400, 0 }, hidden, hidden, { 0, 40, 400, 60 }, hidden },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeProcessor (c.standalone);
        // Built before the state is set, so the view under test comes from the tick and not from
        // the constructor.
        VelorinEditor editor (*p);
        setState (*p, c.state);
        editor.timerCallback();
        // The editor already opens at 900 x 600, and setting an unchanged size lays nothing out
        // again. In those rows the bounds therefore prove that the tick itself redid the layout.
        editor.setSize (c.w, c.h);

        // Fatal, since with a wrong step every comparison below would fail as well and bury the
        // cause.
        ASSERT_EQ (editor.wizardPanel.step, c.step);
        EXPECT_EQ (editor.lastStep, c.step);
        EXPECT_TRUE (editor.toolbar.isVisible());
        EXPECT_EQ (editor.toolbar.getBounds(), c.toolbar);

        const auto check = [] (juce::Component& comp, const R& expected, const char* what) {
            // The comparison covers position and size, so only the default rectangle means hidden.
            // One such as { 0, 30, 225, 0 } has no height but still expects a visible component at
            // that place.
            const bool shown = expected != R();
            EXPECT_EQ (comp.isVisible(), shown) << what;
            if (shown)
                EXPECT_EQ (comp.getBounds(), expected) << what;
        };
        // Which of the two panels fills the bottom strip depends on the kind of host. The cast
        // gives both branches of the conditional a common type, as the panels are unrelated
        // classes.
        juce::Component& bottom = c.standalone ? static_cast<juce::Component&> (editor.playbackPanel) : editor.trainingPanel;
        juce::Component& otherBottom = c.standalone ? static_cast<juce::Component&> (editor.trainingPanel) : editor.playbackPanel;
        check (editor.spectrumDisplay, c.spectrum, "spectrum");
        // The curve editor lies exactly over the spectrum, but only at step 5. During training and
        // after capture the spectrum is shown without it.
        check (editor.eqCurveEditor, c.step == 5 ? c.spectrum : R(), "curve editor");
        check (editor.bandControlPanel, c.band, "band panel");
        check (bottom, c.bottom, "bottom panel");
        EXPECT_FALSE (otherBottom.isVisible());
        check (editor.wizardPanel, c.wizard, "wizard");
        check (editor.matchStrip, c.strip, "match column");
    }
}

TEST (EditorLayout, FirstLayoutIsStepZeroAndOneTickRestoresTheView)
{
    auto p = makeProcessor (false);
    // The match is there before the editor exists, yet the checks below expect step 0: the
    // constructor lays out without looking at the processor's state.
    setState (*p, State::matched);
    p->selectedBand = 3;

    auto editor = std::make_unique<VelorinEditor> (*p);
    EXPECT_EQ (editor->wizardPanel.step, 0);
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 600);
    EXPECT_EQ (editor->wizardPanel.getBounds(), juce::Rectangle<int> (0, 40, 900, 560));
    EXPECT_FALSE (editor->spectrumDisplay.isVisible());
    // Addresses are compared, since what matters is that this very object is in use and not an
    // equal one.
    EXPECT_EQ (&editor->getLookAndFeel(), &editor->lookAndFeel);
    EXPECT_EQ (&editor->bandControlPanel.getLookAndFeel(), &editor->lookAndFeel) << "inherited by every panel";

    // Z-order, back to front.
    const juce::Component* order[] = { &editor->toolbar, &editor->spectrumDisplay, &editor->bandControlPanel, &editor->trainingPanel,
                                       &editor->playbackPanel, &editor->matchStrip, &editor->eqCurveEditor, &editor->wizardPanel };
    // Children are listed back to front, so this order is the painting order. The tooltip window
    // is also a child but is left out, as its place among the panels is not part of the rule.
    std::vector<const juce::Component*> panels;
    for (auto* child : editor->getChildren())
        if (child != &editor->tooltipWindow)
            panels.push_back (child);
    // Guards the indexing in the loop below.
    ASSERT_EQ (panels.size(), 8u);
    EXPECT_FALSE (editor->matchStrip.isVisible());
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ (panels[i], order[i]) << i;
    // The curve editor covers the spectrum completely, so if it claimed to be opaque the spectrum
    // behind it would not be painted.
    EXPECT_FALSE (editor->eqCurveEditor.isOpaque());

    editor->timerCallback();
    EXPECT_TRUE (editor->eqCurveEditor.isVisible());

    // Closing and reopening starts from step 0 and the first tick brings back the same view.
    editor.reset();
    // The reset above has to come first: this assignment alone would build the second editor while
    // the first was still open on the same processor.
    editor = std::make_unique<VelorinEditor> (*p);
    editor->timerCallback();
    EXPECT_EQ (editor->wizardPanel.step, 5);
    EXPECT_EQ (editor->eqCurveEditor.getBounds(), juce::Rectangle<int> (0, 40, 804, 400));
    // The selection lives in the processor, which is why it outlasts the editor.
    EXPECT_EQ (p->selectedBand, 3);
}

TEST (EditorLayout, MatchArrivingAndBeingClearedSwitchesTheWholeViewInOneTick)
{
    auto p = makeProcessor (true);
    VelorinEditor editor (*p);

    setState (*p, State::captured);
    editor.timerCallback();
    EXPECT_EQ (editor.wizardPanel.step, 4);
    EXPECT_TRUE (editor.wizardPanel.isVisible());

    setState (*p, State::matched);
    editor.timerCallback();
    EXPECT_FALSE (editor.wizardPanel.isVisible());
    // The casts give the list a single element type, without which the loop could not deduce one.
    for (juce::Component* c : { (juce::Component*) &editor.spectrumDisplay, (juce::Component*) &editor.eqCurveEditor,
                                (juce::Component*) &editor.bandControlPanel, (juce::Component*) &editor.playbackPanel })
        EXPECT_TRUE (c->isVisible());

    // setState then writes the flags explicitly, so the expected step does not hang on which of
    // them clearTraining touches.
    p->clearTraining();
    setState (*p, State::none);
    editor.timerCallback();
    EXPECT_EQ (editor.wizardPanel.step, 1);
    // With nothing captured the wizard takes everything under the toolbar: 600 - 40 = 560.
    EXPECT_EQ (editor.wizardPanel.getBounds(), juce::Rectangle<int> (0, 40, 900, 560));
    for (juce::Component* c : { (juce::Component*) &editor.spectrumDisplay, (juce::Component*) &editor.eqCurveEditor,
                                (juce::Component*) &editor.bandControlPanel, (juce::Component*) &editor.playbackPanel,
                                (juce::Component*) &editor.trainingPanel })
        EXPECT_FALSE (c->isVisible());
}

TEST (EditorMenu, OneAboutItemAndNoTopLevelMenus)
{
    auto p = makeProcessor (true);
    VelorinEditor editor (*p);

    EXPECT_TRUE (editor.getMenuBarNames().isEmpty());

    // The menu is asked for by index although no menu bar names are offered, so the item must be
    // there without a visible top-level menu.
    const auto menu = editor.getMenuForIndex (0, {});
    ASSERT_EQ (menu.getNumItems(), 1);
    juce::PopupMenu::MenuItemIterator it (menu);
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().itemID, 1);
    EXPECT_EQ (it.getItem().text, "About Velorin");
    EXPECT_TRUE (it.getItem().isEnabled);
    EXPECT_FALSE (it.getItem().isTicked);
    EXPECT_EQ (editor.getMenuForIndex (1, {}).getNumItems(), 0);

    editor.menuItemSelected (2, 0);   // any other id does nothing
    editor.menuItemSelected (0, -1);
}

//==============================================================================
TEST (LookAndFeelTest, PaletteAndButtonFaces)
{
    EXPECT_EQ (LF::bgDark.getARGB(), 0xff1a1a2eu);
    EXPECT_EQ (LF::nodeColor, LF::accent);
    // This lighter shade is what sets the 0 dB line apart from the other grid lines, and the grid
    // test below looks for it.
    EXPECT_EQ (LF::gridColor.brighter (0.3f).getARGB(), 0xff62627cu);

    // Hovering and pressing both lighten the base face, pressing more: green goes from 0x21 to
    // 0x35 on hover and 0x46 when down. A toggled button starts from the accent colour instead,
    // and when hover and press come together it takes the pressed shade.
    struct { bool on, hover, down; juce::uint32 face; } cases[] = {
        { false, false, false, 0xff16213e }, { false, true, false, 0xff2b354f }, { false, false, true, 0xff3c465e },
        { true, false, false, 0xffe94560 },  { true, true, false, 0xffeb556e },  { true, true, true, 0xffec647a },
    };
    for (const auto& c : cases)
        EXPECT_EQ (LF::buttonFace (c.on, c.hover, c.down).getARGB(), c.face) << c.on << c.hover << c.down;

    // Drawn: a toggled-on button's face and its outline.
    LF lf;
    juce::TextButton button;
    button.setLookAndFeel (&lf);
    button.setSize (60, 28);
    button.setToggleState (true, juce::dontSendNotification);
    // The button has no text, so a pixel inside the outline shows the bare face.
    auto image = snapshot (button);
    EXPECT_EQ (image.getPixelAt (10, 6).getARGB(), 0xffe94560u);
    button.setToggleState (false, juce::dontSendNotification);
    image = snapshot (button);
    EXPECT_EQ (image.getPixelAt (10, 6).getARGB(), 0xff16213eu);
    // The button does not own its look-and-feel. Detaching it here means neither object's
    // destruction depends on the other.
    button.setLookAndFeel (nullptr);
}

TEST (LookAndFeelTest, SliderFillsFromTheLeftOrFromZero)
{
    LF lf;
    // accentAt and darkAt are fractions of the slider's width. For +12 dB in -24..24 the handle is
    // at 0.75 and zero at 0.5, so 0.6 is filled and 0.4 is not; for -12 dB the filled part runs
    // from 0.25 to 0.5 and the two swap. A range without a zero inside fills from its left end,
    // and 10010 is the middle of 20..20000.
    struct { const char* name; double min, max, value; float accentAt, darkAt; } cases[] = {
        { "positive range fills from the left", 20.0, 20000.0, 10010.0, 0.25f, 0.75f },
        { "gain fills from zero upwards", -24.0, 24.0, 12.0, 0.6f, 0.4f },
        { "gain fills from zero downwards", -24.0, 24.0, -12.0, 0.4f, 0.6f },
    };

    for (const auto& c : cases)
    {
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        slider.setLookAndFeel (&lf);
        // No skew is set, so the value's place along the track is linear.
        slider.setRange (c.min, c.max);
        slider.setValue (c.value, juce::dontSendNotification);
        slider.setSize (200, 20);
        const auto image = snapshot (slider);
        // Row 10 is the middle of the 20-pixel height, where the track runs.
        EXPECT_EQ (image.getPixelAt ((int) (200 * c.accentAt), 10), LF::accent) << c.name;
        EXPECT_EQ (image.getPixelAt ((int) (200 * c.darkAt), 10), LF::bgDark) << c.name;
        slider.setLookAndFeel (nullptr);
    }
}

//==============================================================================
class SpectrumDisplayTest : public ::testing::Test
{
protected:
    // Declared before the display, which refers to it: members are built in this order and
    // destroyed in reverse.
    std::unique_ptr<VelorinProcessor> p = makeProcessor (false);
    SpectrumDisplay display { *p };

    void SetUp() override { display.setSize (900, 400); }

    // Feeds whole hops straight to the analyzer, with the same noise on both inputs, so that
    // display frames appear without running the audio callback.
    void publish (int frames)
    {
        std::vector<float> x = testutil::noise ((size_t) FFTAnalyzer::hopSize, 7);
        for (int i = 0; i < frames; ++i)
            p->analyzer.pushBlock (x.data(), x.data(), FFTAnalyzer::hopSize);
    }
};

TEST_F (SpectrumDisplayTest, GridAndZeroDbLineSitWhereTheAxesPutThem)
{
    const auto image = snapshot (display);
    // The view spans three decades over 900 pixels and 54 dB over 400. So 1 kHz lies at 300 *
    // log10 (1000 / 20) = 509.7, 100 Hz at 209.7, +6 dB at 400 * 12 / 54 = 88.9 and 0 dB at 133.3.
    // Column 300 is 200 Hz, which has no vertical line of its own.
    struct { int x, y; juce::Colour colour; const char* what; } pixels[] = {
        { 300, 150, LF::bgDark, "background" },
        { 509, 60, LF::gridColor, "1k line" },
        { 209, 60, LF::gridColor, "100 Hz line" },
        { 300, 88, LF::gridColor, "+6 dB line" },
        { 300, 133, LF::gridColor.brighter (0.3f), "0 dB line, brighter" },
    };
    for (const auto& px : pixels)
        EXPECT_EQ (image.getPixelAt (px.x, px.y), px.colour) << px.what;

    const SpectrumAxes ax { 900.0f, 400.0f };
    // The two directions must undo each other, because a pointer position is turned into a
    // frequency and a gain and then drawn back at the same place.
    EXPECT_NEAR (ax.freqAtX (ax.xForFreq (632.0f)), 632.0f, 0.01f);
    EXPECT_FLOAT_EQ (ax.xForFreq (5.0f), 0.0f) << "frequencies are clamped to the view";
    EXPECT_FLOAT_EQ (ax.xForFreq (30000.0f), 900.0f);
    EXPECT_NEAR (ax.dbAtY (ax.yForDb (-9.0f)), -9.0f, 1e-5f);
}

TEST_F (SpectrumDisplayTest, SpectraNeedASampleRateAndLandOnTheLevelAxis)
{
    // The arrays are written directly, so this test needs no analyzer frame; zero power is the
    // awkward case, as its logarithm is not finite.
    display.pickupSpectrum.fill (0.0f);
    // The array holds power, so 10^3.4 is 34 dB. At -6 dB the line falls at 400 * 24 / 54 = 177.8,
    // hence row 178 below.
    display.micSpectrum.fill (std::pow (10.0f, 3.4f));   // -6 dB after the display's -40 dB shift

    EXPECT_EQ (snapshot (display).getPixelAt (300, 399), LF::bgDark) << "no sample rate: no spectrum";

    prepare (*p, 48000.0);
    const auto image = snapshot (display);
    const auto line = image.getPixelAt (300, 178);
    // The line is blended with the background at its edges, so the test asks for a clear rise in
    // green and not for an exact colour.
    EXPECT_GT (line.getGreen(), LF::bgDark.getGreen() + 40) << "microphone line at -6 dB";
    EXPECT_EQ (image.getPixelAt (300, 160), LF::bgDark) << "nothing above the line";
    // The same pixel was plain background before the rate was known, so the change comes from the
    // spectrum.
    EXPECT_NE (image.getPixelAt (300, 399), LF::bgDark) << "zero power draws on the bottom edge";
}

TEST_F (SpectrumDisplayTest, TakesEachFrameOnceAndKeepsTheLastOne)
{
    prepare (*p, 48000.0);
    publish (1);
    const auto published = p->analyzer.displayPublished.load();
    // Painting is what fetches a frame; no timer is involved here.
    snapshot (display);
    EXPECT_EQ (p->analyzer.displayLastRead, published);
    // The publication counter keeps growing, and the mask turns it into the index of a slot in the
    // ring.
    EXPECT_EQ (display.pickupSpectrum[100], p->analyzer.displaySlots[published & FFTAnalyzer::displaySlotMask].pickupPower[100]);
    const float kept = display.pickupSpectrum[100];
    // The frame must not be silent, or the zero expected at the end would prove nothing.
    ASSERT_GT (kept, 0.0f);

    // Nothing new: the second paint leaves the read index and the arrays alone.
    display.pickupSpectrum[100] = -1.0f;
    // The -1 just written cannot come from a power, so if it survives the paint, no frame was
    // copied.
    snapshot (display);
    EXPECT_EQ (display.pickupSpectrum[100], -1.0f);

    // Four more publications lap the ring and still count as new: the display
    // takes the newest one, a silent frame.
    display.pickupSpectrum[100] = kept;
    std::vector<float> silence ((size_t) FFTAnalyzer::hopSize, 0.0f);
    for (int i = 0; i < 4; ++i)
        p->analyzer.pushBlock (silence.data(), silence.data(), FFTAnalyzer::hopSize);
    snapshot (display);
    EXPECT_EQ (display.pickupSpectrum[100], 0.0f);
}

TEST_F (SpectrumDisplayTest, TransferCurveOnlyWithAMatchAndInsideTheRange)
{
    // The points are put in place by hand, from 10 Hz to 29995 Hz, so the curve overshoots the
    // view at both ends.
    prepare (*p, 48000.0);
    auto& tf = p->transferFunction;
    for (int k = 0; k < 2000; ++k)
    {
        tf.frequencyHz.push_back (10.0f + 15.0f * (float) k);
        tf.magnitudeDb.push_back (-3.0f);
    }
    const int y = (int) SpectrumAxes { 900.0f, 400.0f }.yForDb (-3.0f);
    // Takes a fresh snapshot on each call, so the same check serves before and after a change. The
    // background's red is only 0x1a, far below the threshold.
    const auto orange = [&] { return snapshot (display).getPixelAt (300, y).getRed() > 120; };

    EXPECT_FALSE (orange()) << "no match, no transfer curve";
    p->toneMatchActive.store (true);
    EXPECT_TRUE (orange());

    // xForFreq clamps, so points that were not filtered out would land on x = 0 and x = 900, and
    // the line joining them at -3 dB would cross column 300. The pixel stays dark only if such
    // points are skipped.
    for (auto& f : tf.frequencyHz)
        f = f < 10000.0f ? 15.0f : 25000.0f;
    EXPECT_FALSE (orange()) << "every frequency outside 20 Hz..20 kHz";
}

//==============================================================================
class CurveEditorTest : public ::testing::Test
{
protected:
    std::unique_ptr<VelorinProcessor> p = makeProcessor (false);
    EQCurveEditor editor { *p };
    // Must agree with the size set in SetUp, or the positions computed from it would miss the
    // nodes.
    const SpectrumAxes ax { 900.0f, 400.0f };

    void SetUp() override
    {
        prepare (*p, 48000.0);
        editor.setSize (900, 400);
    }

    // Computed from the parameters at the time of the call, so it follows a band that a test has
    // moved. The gain has to lie within the view for this to be the spot where the node is drawn.
    juce::Point<float> nodeOf (int band) { return { ax.xForFreq (param (*p, band, "freq")), ax.yForDb (param (*p, band, "gain")) }; }
    // These helpers call the handlers directly. A real gesture's order, press, drags, release, is
    // up to the test.
    void press (juce::Point<float> pos) { editor.mouseDown (mouseEvent (editor, pos)); }
    void drag (juce::Point<float> pos) { editor.mouseDrag (mouseEvent (editor, pos)); }
    void release (juce::Point<float> pos) { editor.mouseUp (mouseEvent (editor, pos)); }
    void doubleClick (juce::Point<float> pos) { editor.mouseDoubleClick (mouseEvent (editor, pos, juce::ModifierKeys::leftButtonModifier, 2)); }
};

TEST_F (CurveEditorTest, DoubleClickAddsASelectedBandAtThePointer)
{
    GestureLog log (*p);
    doubleClick ({ 450.0f, 200.0f });

    EXPECT_EQ (param (*p, 0, "active"), 1.0f);
    // 450 is the middle of the width, which on a logarithmic axis is the geometric mean of 20 and
    // 20000 Hz. Row 200 gives 18 - 200 * 54 / 400 = -9 dB.
    EXPECT_NEAR (param (*p, 0, "freq"), 632.5f, 1.0f);
    EXPECT_NEAR (param (*p, 0, "gain"), -9.0f, 0.051f);
    EXPECT_NEAR (param (*p, 0, "q"), 1.0f, 1e-4f);
    EXPECT_EQ (p->selectedBand, 0);
    // One new band means five gestures, each closed again, so a host recording automation sees
    // complete edits.
    EXPECT_EQ (log.begins, 5);
    EXPECT_EQ (log.ends, 5);
    EXPECT_EQ (log.changesOutsideGesture, 0);

    doubleClick ({ 450.0f, 133.0f });
    // New bands take the lowest free slot, here the one after band 0.
    EXPECT_EQ (p->selectedBand, 1);
    EXPECT_NEAR (param (*p, 1, "gain"), 0.0f, 0.051f);

    // A band muted and then deleted leaves its slot muted; the band a
    // double-click brings into that slot is heard, at the values it gave.
    p->selectedBand = 0;
    // A node must be found at that place, otherwise the menu choices below would not describe
    // something a user can do.
    ASSERT_NE (editor.bandAt (nodeOf (0).x, nodeOf (0).y), -1);
    // Choice 2 toggles the mute and choice 1 deletes. In this order the slot is still muted when
    // it becomes free.
    editor.applyMenuChoice (0, 2);
    editor.applyMenuChoice (0, 1);
    EXPECT_EQ (param (*p, 0, "muted"), 1.0f);
    EXPECT_EQ (param (*p, 0, "active"), 0.0f);
    doubleClick ({ 200.0f, 100.0f });
    // Slot 1 is in use, so the free slot 0 is taken again, with the old mute still in its
    // parameters.
    EXPECT_EQ (p->selectedBand, 0);
    EXPECT_EQ (param (*p, 0, "active"), 1.0f);
    EXPECT_EQ (param (*p, 0, "muted"), 0.0f);
    EXPECT_NEAR (param (*p, 0, "gain"), ax.dbAtY (100.0f), 0.051f);
}

// Gains reach +-24 dB but the view shows +18..-36 dB: a band beyond either
// edge is drawn on that edge, where it can still be pressed, dragged back and
// right-clicked, and its label gives its true gain.
TEST_F (CurveEditorTest, BandsBeyondTheViewStayOnItsEdgeAndReachable)
{
    setBand (*p, 3, 1000.0f, 24.0f, 1.0f);
    const float x = ax.xForFreq (1000.0f);

    // Unclamped, +24 dB would lie at 400 * (18 - 24) / 54 = -44.4, above the component where no
    // press can reach it.
    EXPECT_EQ (editor.nodePosition ({ 1000.0f, 24.0f, 1.0f, false, 3 }), juce::Point<float> (x, 0.0f));
    EXPECT_EQ (editor.nodePosition ({ 1000.0f, 12.0f, 1.0f, false, 3 }), juce::Point<float> (x, ax.yForDb (12.0f)));
    EXPECT_EQ (EQCurveEditor::nodeLabel ({ 1000.0f, 24.0f, 1.0f, false, 3 }), "1.00 kHz  +24.0 dB");
    // A gain inside the view can be read off the axis, so the label then gives the frequency
    // alone.
    EXPECT_EQ (EQCurveEditor::nodeLabel ({ 626.6f, 12.0f, 1.0f, false, 3 }), "627 Hz");

    // The node is on the top edge: a press there takes it, and it comes back.
    EXPECT_EQ (editor.bandAt (x, 2.0f), 3);
    press ({ x, 2.0f });
    drag ({ x, ax.yForDb (6.0f) });
    release ({ x, ax.yForDb (6.0f) });
    EXPECT_NEAR (param (*p, 3, "gain"), 6.0f, 0.051f);

    // Dragged past the top it goes to the limit and stays on the edge.
    press (nodeOf (3));
    drag ({ x, -300.0f });
    release ({ x, -300.0f });
    // Row -300 would mean 58.5 dB, so the parameter's limit decides.
    EXPECT_FLOAT_EQ (param (*p, 3, "gain"), 24.0f);

    // Drawn: the node's colour on the top edge's row just under it.
    auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    // The ring is looked for six pixels beside the centre, and only the red channel is compared.
    EXPECT_EQ (image.getPixelAt ((int) x + 6, 2).getRed(), LF::nodeColor.getRed());

    // Its right-click menu is reached there and deletes it.
    int menus = 0;
    // Stands in for the popup and chooses Delete at once, so no window opens and the result can be
    // checked straight after the press.
    editor.showMenu = [&menus] (juce::PopupMenu, std::function<void (int)> choose) { ++menus; choose (1); };
    editor.mouseDown (mouseEvent (editor, { x, 1.0f }, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (menus, 1);
    EXPECT_EQ (param (*p, 3, "active"), 0.0f);
}

// Typed values in the units musicians use; the panel and the node labels read
// the same value the same way.
TEST (ValueTextTest, TypedValuesAndOneRounding)
{
    using U = ValueText::Unit;
    // An empty value means the text must be refused.
    struct Case { const char* text; U unit; std::optional<double> value; };
    // A comma works as the decimal point, case and surrounding spaces do not matter, and k
    // multiplies by 1000 for frequencies only. The unit of another quantity is refused, as are
    // nan, numbers too large for a double, and digits after the k.
    const Case cases[] = {
        { "3k", U::hertz, 3000.0 },         { "2.5 kHz", U::hertz, 2500.0 },  { "2,5khz", U::hertz, 2500.0 },
        { "440", U::hertz, 440.0 },         { "440 Hz", U::hertz, 440.0 },    { " 1.2K ", U::hertz, 1200.0 },
        { "+3", U::decibel, 3.0 },          { "-6 dB", U::decibel, -6.0 },    { "-6db", U::decibel, -6.0 },
        { "0.7", U::plain, 0.7 },           { "abc", U::hertz, {} },          { "", U::hertz, {} },
        { "3 dB", U::hertz, {} },           { "3k", U::decibel, {} },         { "nan", U::plain, {} },
        { "1e999", U::plain, {} },          { "2k5", U::hertz, {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ValueText::parse (c.text, c.unit), c.value) << c.text;

    // In the panel: a text that is not a number leaves the value; units count.
    auto p = makeProcessor (true);
    setBand (*p, 0, 626.6f, 3.0f, 1.0f);
    p->selectedBand = 0;
    BandControlPanel panel (*p);
    panel.setSize (900, 80);
    panel.updateControls();

    // Both texts must come from the same rounding. Band 0 is the only active one, so it is first
    // in the list.
    EXPECT_EQ (panel.freqSlider.getTextFromValue (panel.freqSlider.getValue()),
               EQCurveEditor::nodeLabel (p->getActiveBandsFromParams()[0]));
    EXPECT_EQ (panel.freqSlider.getTextFromValue (panel.freqSlider.getValue()), "627 Hz");

    // getValueFromText only converts and leaves the slider alone, which is why "hello" falls back
    // to 626.6 even after "3k" and "2.5 kHz" were tried.
    for (auto [text, expected] : { std::pair { "3k", 3000.0 }, { "2.5 kHz", 2500.0 }, { "hello", 626.6 }, { "80", 80.0 } })
        EXPECT_NEAR (panel.freqSlider.getValueFromText (text), expected, 1e-3) << text;

    // The unit has to be chosen after rounding: 999.6 rounds to 1000, which would otherwise read
    // as 1000 Hz.
    EXPECT_EQ (ValueText::frequency (999.6), "1.00 kHz");
    EXPECT_EQ (ValueText::frequency (12500.0), "12.5 kHz");
    // Rounded to a tenth this is zero, and zero is written without a sign.
    EXPECT_EQ (ValueText::gain (-0.04), "0.0 dB");
    EXPECT_EQ (ValueText::gain (3.0), "+3.0 dB");
}

// The keys of the main view, and undo / redo through every kind of EQ edit.
TEST (EditorKeys, DeleteUndoRedoAndSpace)
{
    auto p = makeProcessor (true);
    prepare (*p, 48000.0);
    p->toneMatchActive = true;
    VelorinEditor editor (*p);
    // The editor opens at step 0 whatever the processor holds, so one tick is needed to bring up
    // the main view.
    editor.timerCallback();
    ASSERT_EQ (editor.wizardPanel.step, WizardPanel::matchReady);
    auto& curve = editor.eqCurveEditor;
    // Inside the editor the curve is narrower than in the fixture, so the axes are built from its
    // actual size.
    const SpectrumAxes ax { (float) curve.getWidth(), (float) curve.getHeight() };

    // Returns whether the editor consumed the key.
    const auto key = [&] (int code, juce::ModifierKeys mods = {}) { return editor.keyPressed (juce::KeyPress (code, mods, 0)); };
    // commandModifier is Ctrl on Windows and Linux and Cmd on macOS, so the shortcuts follow the
    // platform.
    const auto ctrl = juce::ModifierKeys::commandModifier, shift = juce::ModifierKeys::shiftModifier;
    const auto bands = [&] { return p->getActiveBandsFromParams().size(); };

    // Add, move, delete by key, add another, Reset EQ.
    curve.mouseDoubleClick (mouseEvent (curve, { 300.0f, ax.yForDb (6.0f) }, juce::ModifierKeys::leftButtonModifier, 2));
    ASSERT_EQ (bands(), 1u);
    // The stored gain is kept and not the 6 dB aimed at, because converting from a pixel and
    // storing may round it. Redo has to bring back exactly this value.
    const float gainAdded = param (*p, 0, "gain");
    curve.mouseDown (mouseEvent (curve, { 300.0f, ax.yForDb (6.0f) }));
    curve.mouseDrag (mouseEvent (curve, { 300.0f, -500.0f }));
    curve.mouseUp (mouseEvent (curve, { 300.0f, -500.0f }));
    EXPECT_FLOAT_EQ (param (*p, 0, "gain"), 24.0f);
    // The double-click left the new band selected, and that is the band the key acts on.
    EXPECT_TRUE (key (juce::KeyPress::deleteKey));
    EXPECT_EQ (bands(), 0u);
    curve.mouseDoubleClick (mouseEvent (curve, { 500.0f, ax.yForDb (-3.0f) }, juce::ModifierKeys::leftButtonModifier, 2));
    curve.mouseDoubleClick (mouseEvent (curve, { 700.0f, ax.yForDb (3.0f) }, juce::ModifierKeys::leftButtonModifier, 2));
    ASSERT_EQ (bands(), 2u);
    // Calling onClick directly runs the reset at once; a triggered click would wait for the
    // message loop.
    editor.toolbar.resetButton.onClick();
    EXPECT_EQ (bands(), 0u);

    // Undo walks back through each step, redo forward again.
    const std::vector<size_t> back { 2, 1, 0, 1, 1, 0 };
    for (size_t i = 0; i < back.size(); ++i)
    {
        EXPECT_TRUE (key ('Z', ctrl));
        EXPECT_EQ (bands(), back[i]) << "undo " << i + 1;
    }
    EXPECT_FLOAT_EQ (param (*p, 0, "gain"), 0.0f) << "nothing left to undo: unchanged";
    key ('Z', ctrl);
    EXPECT_EQ (bands(), 0u);

    key ('Z', ctrl | shift);
    // The band count alone cannot tell the add from the move, so the gain is compared too.
    EXPECT_NEAR (param (*p, 0, "gain"), gainAdded, 1e-4f) << "the added band";
    key ('Z', ctrl | shift);
    EXPECT_FLOAT_EQ (param (*p, 0, "gain"), 24.0f) << "the move";
    key ('Y', ctrl);
    EXPECT_EQ (bands(), 0u) << "the delete";

    // A new edit forgets what could be redone.
    curve.mouseDoubleClick (mouseEvent (curve, { 400.0f, ax.yForDb (0.0f) }, juce::ModifierKeys::leftButtonModifier, 2));
    // Only three of the six steps were redone, so there was still something to redo before this
    // edit.
    EXPECT_FALSE (p->eqHistory.canRedo());

    // Backspace deletes the selected band too; nothing selected, nothing happens.
    ASSERT_GE (p->selectedBand, 0);
    EXPECT_TRUE (key (juce::KeyPress::backspaceKey));
    EXPECT_EQ (bands(), 0u);
    // With nothing selected the key is still consumed, so it does not pass on to the window.
    EXPECT_TRUE (key (juce::KeyPress::deleteKey));

    // Space plays and pauses the recordings.
    juce::AudioBuffer<float> a (1, 48000), b (1, 48000);
    a.clear();
    b.clear();
    p->replaceRecordings (std::move (a), std::move (b), 48000);
    EXPECT_TRUE (key (juce::KeyPress::spaceKey));
    EXPECT_TRUE (p->playback.playing.load());
    EXPECT_TRUE (key (juce::KeyPress::spaceKey));
    EXPECT_FALSE (p->playback.playing.load());

    // Other keys are left to the window (and Tab to the focus traversal).
    EXPECT_FALSE (key ('a'));
}

// A double-click arrives as two presses and then the double-click, all on the
// node under the pointer: the node is selected and nothing is stacked on it.
TEST_F (CurveEditorTest, DoubleClickOnANodeSelectsItAndAddsNothing)
{
    setBand (*p, 5, 995.0f, 6.1f, 1.0f);
    // Five pixels from the centre, inside the hit radius. Being off centre, the press would shift
    // the node if pressing alone moved it.
    const auto node = nodeOf (5) + juce::Point<float> (4.0f, 3.0f);
    p->selectedBand = -1;
    GestureLog log (*p);

    press (node);
    release (node);
    // The second press carries a click count of 2, and the double-click follows before the button
    // is released.
    editor.mouseDown (mouseEvent (editor, node, juce::ModifierKeys::leftButtonModifier, 2));
    doubleClick (node);
    release (node);

    EXPECT_EQ (p->getActiveBandsFromParams().size(), 1u);
    EXPECT_EQ (p->selectedBand, 5);
    // Selecting is not a parameter change, so the host must hear nothing of it.
    EXPECT_EQ (log.changes, 0);
    EXPECT_FALSE (p->eqHistory.canUndo()) << "nothing to undo: nothing changed";

    // Just outside the node's reach a double-click adds a band as usual.
    doubleClick (nodeOf (5) + juce::Point<float> (0.0f, EQCurveEditor::hitRadius + 1.0f));
    EXPECT_EQ (p->getActiveBandsFromParams().size(), 2u);
}

// The wheel over a node changes its Q, as in most parametric EQs: up
// narrows, down widens, within the parameter's range; a turn is one undo step.
// Off the nodes the wheel changes nothing.
TEST_F (CurveEditorTest, WheelOverANodeChangesItsQ)
{
    setBand (*p, 2, 1000.0f, 6.0f, 1.0f);
    setBand (*p, 7, 5000.0f, -3.0f, 1.0f);
    p->selectedBand = 7;
    const auto wheel = [&] (juce::Point<float> pos, float deltaY) {
        // The braces zero every field, so only the vertical turn set next has an effect.
        juce::MouseWheelDetails w {};
        w.deltaY = deltaY;
        editor.mouseWheelMove (mouseEvent (editor, pos, {}), w);
    };
    GestureLog log (*p);

    wheel (nodeOf (2), 0.5f);
    // The factor is 2 to the power of the turn: 0.5 multiplies Q by 1.414, and -1 then halves that
    // to 0.707.
    EXPECT_NEAR (param (*p, 2, "q"), std::sqrt (2.0f), 0.01f);
    EXPECT_EQ (p->selectedBand, 2) << "the band turned is the one shown";
    wheel (nodeOf (2) + juce::Point<float> (3.0f, 2.0f), -1.0f);
    EXPECT_NEAR (param (*p, 2, "q"), std::sqrt (0.5f), 0.01f);
    EXPECT_FLOAT_EQ (param (*p, 2, "freq"), 1000.0f);
    EXPECT_FLOAT_EQ (param (*p, 2, "gain"), 6.0f);
    EXPECT_EQ (log.changesOutsideGesture, 0);

    wheel ({ 100.0f, 350.0f }, 1.0f);
    EXPECT_NEAR (param (*p, 2, "q"), std::sqrt (0.5f), 0.01f) << "off the nodes: nothing";
    EXPECT_FLOAT_EQ (param (*p, 7, "q"), 1.0f);

    // The Q doubles from 1 to 2, 4 and 8, then meets the limit of 10, and the remaining turns must
    // leave it there.
    for (int i = 0; i < 20; ++i)
        wheel (nodeOf (7), 1.0f);
    EXPECT_FLOAT_EQ (param (*p, 7, "q"), 10.0f) << "held at the top of the range";

    // Each turn is one step back.
    ASSERT_TRUE (p->eqHistory.undo (*p));
    EXPECT_FLOAT_EQ (param (*p, 7, "q"), 1.0f);
    ASSERT_TRUE (p->eqHistory.undo (*p));
    EXPECT_NEAR (param (*p, 2, "q"), 1.0f, 1e-4f);
}

TEST_F (CurveEditorTest, DoubleClickWithSixteenBandsDoesNothing)
{
    // The nodes all sit on the 0 dB line at row 133, so a click at row 200 is in empty space and
    // is refused because no slot is free, not because it hit a node.
    for (int b = 0; b < 16; ++b)
        setBand (*p, b, 100.0f * (float) (b + 1), 0.0f, 1.0f);
    p->selectedBand = 4;
    GestureLog log (*p);
    doubleClick ({ 450.0f, 200.0f });
    EXPECT_EQ (log.changes + log.begins, 0);
    EXPECT_EQ (p->selectedBand, 4);

    // ... but says why, over the view.
    EXPECT_EQ (editor.notice, EQCurveEditor::allBandsInUseText);
    const auto area = editor.noticeBounds();
    const auto image = snapshot (editor);
    // Counts bright pixels within the notice's bounds, which does not depend on the exact shape of
    // the font.
    int text = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            text += image.getPixelAt (x, y).getRed() > 200 ? 1 : 0;
    EXPECT_GT (text, 100) << "the words are drawn";

    // With a band free again, the next band is added and the word goes.
    EQCurveEditor::deleteBand (*p, 9);
    doubleClick ({ 450.0f, 300.0f });
    EXPECT_EQ (p->selectedBand, 9);
    EXPECT_TRUE (editor.notice.isEmpty());
}

TEST_F (CurveEditorTest, DragMovesFrequencyAndGainInsideOneGestureAndClamps)
{
    // One pixel is 54 / 400 = 0.135 dB. Row -40 gives 18 + 5.4 = 23.4 dB, so positions above the
    // view still count; row -200 would be 45 dB and is held at 24, and row 400 would be -36 dB and
    // is held at -24.
    struct { const char* name; juce::Point<float> to; float freq, gain; } cases[] = {
        { "left edge", { 0.0f, 200.0f }, 20.0f, -9.0f },
        { "right edge", { 900.0f, 200.0f }, 20000.0f, -9.0f },
        { "far outside left", { -300.0f, 200.0f }, 20.0f, -9.0f },
        { "top edge", { 450.0f, 0.0f }, 632.5f, 18.0f },
        { "above the top", { 450.0f, -40.0f }, 632.5f, 23.4f },
        { "far above", { 450.0f, -200.0f }, 632.5f, 24.0f },
        { "bottom edge", { 450.0f, 400.0f }, 632.5f, -24.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setBand (*p, 2, 632.5f, -9.0f, 2.0f);
        p->selectedBand = -1;
        GestureLog log (*p);

        // Pressed a little off centre, while the results below match the pointer itself: the node
        // goes to the pointer and the first offset is not kept. Keeping it would change the
        // frequency by about 2 % and the gain by 0.27 dB, more than the tolerances allow.
        press (nodeOf (2) + juce::Point<float> (3.0f, -2.0f));
        EXPECT_EQ (p->selectedBand, 2);
        EXPECT_TRUE (editor.dragging);
        drag (c.to);
        release (c.to);

        EXPECT_NEAR (param (*p, 2, "freq"), c.freq, c.freq * 2e-3f);
        EXPECT_NEAR (param (*p, 2, "gain"), c.gain, 0.051f);
        EXPECT_FLOAT_EQ (param (*p, 2, "q"), 2.0f) << "dragging never changes Q";
        // One gesture for the frequency and one for the gain, open from press to release.
        EXPECT_EQ (log.begins, 2);
        EXPECT_EQ (log.ends, 2);
        EXPECT_EQ (log.changesOutsideGesture, 0);
        EXPECT_FALSE (editor.dragging);
        EXPECT_EQ (editor.dragBand, -1);
    }
}

TEST_F (CurveEditorTest, PressesPickTheNearestNodeAndEmptySpaceKeepsTheSelection)
{
    setBand (*p, 3, 1000.0f, 6.0f, 1.0f);
    setBand (*p, 5, 1000.0f, 6.0f, 1.0f);   // same spot, later in the list
    setBand (*p, 7, 5000.0f, 0.0f, 1.0f);

    press (nodeOf (5));
    EXPECT_EQ (p->selectedBand, 3) << "on equal distances the lower band wins";
    release (nodeOf (5));

    press (nodeOf (7) + juce::Point<float> (0.0f, 10.0f));
    EXPECT_EQ (p->selectedBand, 7);
    release ({});

    GestureLog log (*p);
    press ({ 50.0f, 350.0f });
    // Band 7 keeps the selection given by the press before, so a stray click does not empty the
    // band panel.
    EXPECT_EQ (p->selectedBand, 7);
    EXPECT_EQ (editor.dragBand, -1);
    EXPECT_FALSE (editor.dragging);
    drag ({ 60.0f, 300.0f });
    release ({ 60.0f, 300.0f });
    // A drag that began on empty space must not pick up a node or open a gesture on the way.
    EXPECT_EQ (log.changes + log.begins + log.ends, 0);
}

TEST_F (CurveEditorTest, RightClickMenuWithinTheHitRadiusAndItsActions)
{
    setBand (*p, 4, 632.5f, -9.0f, 3.0f);   // node at y 200 exactly
    setBand (*p, 6, 3000.0f, 3.0f, 1.0f);
    p->selectedBand = 6;

    int shown = 0;
    std::function<void (int)> choose;
    // Keeps the callback for later, as a real menu answers after the press has returned. It can
    // then be called several times as if the menu had been opened anew.
    editor.showMenu = [&] (const juce::PopupMenu& menu, std::function<void (int)> onChoice) {
        ++shown;
        EXPECT_EQ (menu.getNumItems(), 3);
        choose = std::move (onChoice);
    };
    const auto right = [&] (juce::Point<float> pos) {
        editor.mouseDown (mouseEvent (editor, pos, juce::ModifierKeys::rightButtonModifier));
    };

    const auto centre = nodeOf (4);
    // The radius is exclusive. The node's row is a whole number, so 16 and 15.9 pixels fall
    // clearly on either side.
    right (centre + juce::Point<float> (0.0f, 16.0f));
    EXPECT_EQ (shown, 0) << "16 pixels away is outside";
    right (centre + juce::Point<float> (0.0f, 15.9f));
    ASSERT_EQ (shown, 1) << "15.9 pixels away is inside";
    EXPECT_EQ (p->selectedBand, 6) << "a right press does not select";
    EXPECT_FALSE (editor.dragging);

    GestureLog log (*p);
    choose (0);   // dismissed
    choose (9);
    EXPECT_EQ (log.changes, 0);

    choose (3);
    EXPECT_NEAR (param (*p, 4, "q"), 1.0f, 1e-4f);
    choose (2);
    EXPECT_EQ (param (*p, 4, "muted"), 1.0f);
    choose (2);
    EXPECT_EQ (param (*p, 4, "muted"), 0.0f) << "Mute/Unmute on a muted band unmutes it";
    choose (1);
    EXPECT_EQ (param (*p, 4, "active"), 0.0f);
    EXPECT_EQ (p->selectedBand, 6) << "deleting another band keeps the selection";
    EXPECT_EQ (log.begins, log.ends);
    // One gesture each for the Q, the two mute toggles and the delete; the dismissed and the
    // unknown choice opened none.
    EXPECT_EQ (log.begins, 4);
    EXPECT_EQ (log.changesOutsideGesture, 0);

    right (nodeOf (6));
    ASSERT_EQ (shown, 2);
    choose (1);
    EXPECT_EQ (p->selectedBand, -1) << "deleting the selected band clears the selection";
}

TEST (CurveEditorLifetime, AMenuChoiceAfterTheEditorClosedIsDropped)
{
    auto p = makeProcessor (false);
    // Declared outside the inner block so that it outlives the editor it was given by.
    std::function<void (int)> choose;
    {
        VelorinEditor editor (*p);
        setBand (*p, 0, 1000.0f, 6.0f, 1.0f);
        setState (*p, State::matched);
        editor.timerCallback();
        auto& curve = editor.eqCurveEditor;
        curve.showMenu = [&] (const juce::PopupMenu&, std::function<void (int)> onChoice) { choose = std::move (onChoice); };
        const SpectrumAxes ax { (float) curve.getWidth(), (float) curve.getHeight() };
        curve.mouseDown (mouseEvent (curve, { ax.xForFreq (1000.0f), ax.yForDb (6.0f) }, juce::ModifierKeys::rightButtonModifier));
        ASSERT_TRUE (choose != nullptr);
    }
    // The processor and its band are still alive, so a callback that went ahead would turn the
    // band off. It has to notice that its curve editor is gone.
    choose (1);
    EXPECT_EQ (param (*p, 0, "active"), 1.0f);
}

TEST_F (CurveEditorTest, CurvePixels)
{
    // The curve editor paints no background, so alpha tells a drawn pixel from an empty one. Row
    // 133 is the 0 dB line.
    const auto curveAt = [&] (int x, int y) { return snapshot (editor).getPixelAt (x, y).getAlpha() > 100; };

    EXPECT_FALSE (curveAt (700, 133)) << "no bands, no curve";

    setBand (*p, 0, 100.0f, 0.005f, 1.0f);
    EXPECT_TRUE (curveAt (700, 133)) << "a band below 0.01 dB gives the flat 0 dB line";

    setBand (*p, 0, 5000.0f, 12.0f, 1.0f);
    const int x = (int) ax.xForFreq (5000.0f);
    // The node is centred at row 44, so six pixels lower is on its ring.
    EXPECT_EQ (snapshot (editor).getPixelAt (x, (int) ax.yForDb (12.0f) + 6), LF::nodeColor) << "ring of the node";
    EXPECT_EQ (snapshot (editor).getPixelAt (x, (int) ax.yForDb (12.0f)), LF::bgDark) << "dark dot in its middle";
    EXPECT_TRUE (curveAt (300, 133)) << "curve back at 0 dB far from the band";

    setBand (*p, 0, 5000.0f, 12.0f, 1.0f, true, true);
    const auto image = snapshot (editor);
    EXPECT_EQ (image.getPixelAt (x + 6, (int) ax.yForDb (12.0f)), LF::textDim) << "muted node";
    // The muted band still counts as a band, so a curve is drawn, but its 12 dB are left out of
    // it.
    EXPECT_GT (image.getPixelAt (300, 133).getAlpha(), 100) << "muted band leaves the curve flat";
}

//==============================================================================
// The curve drawn by the editor against what processBlock does to an impulse.
TEST (CurveMatchesAudio, WithinATenthOfADecibel)
{
    struct Band { float freq, gain, q; bool muted; };
    struct Case { const char* name; std::vector<Band> bands; };
    const Case cases[] = {
        { "single band", { { 1000.0f, 6.0f, 1.0f, false } } },
        { "overlapping bands", { { 300.0f, -8.0f, 0.7f, false }, { 450.0f, 5.0f, 2.0f, false }, { 2500.0f, 12.0f, 4.0f, false }, { 3000.0f, -24.0f, 0.3f, false } } },
        { "muted band among others", { { 800.0f, 10.0f, 1.0f, true }, { 6000.0f, -6.0f, 1.5f, false } } },
        { "near 20 Hz", { { 20.0f, 9.0f, 0.7f, false }, { 35.0f, -6.0f, 1.0f, false } } },
        { "near 20 kHz", { { 19000.0f, 8.0f, 1.0f, false }, { 15000.0f, -5.0f, 3.0f, false } } },
    };
    const float probeFreqs[] = { 20.0f, 25.0f, 40.0f, 100.0f, 300.0f, 450.0f, 1000.0f, 2500.0f, 6000.0f, 12000.0f, 15000.0f, 19000.0f, 20000.0f };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    // 131072 samples are about three seconds at 44.1 kHz and 1.4 at 96 kHz. Low and narrow bands
    // ring long, and cutting them off early would falsify the measured level.
    constexpr int length = 1 << 17;

    for (const double rate : rates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (rate));
            auto p = makeProcessor (false);
            // Set before preparing, so that the processor is prepared for the mono layout it will
            // run with.
            testutil::setMainChannels (*p, 1);
            prepare (*p, rate);
            for (size_t b = 0; b < c.bands.size(); ++b)
                setBand (*p, (int) b, c.bands[b].freq, c.bands[b].gain, c.bands[b].q, true, c.bands[b].muted);

            std::vector<float> impulse ((size_t) length, 0.0f);
            impulse[0] = 1.0f;
            // The EQ is linear, so its response to a single unit sample holds its gain at every
            // frequency.
            const auto response = testutil::run (*p, impulse, 512);

            EQCurveEditor curve (*p);
            // The drawing must use the rate the audio runs at, as a digital filter's shape near
            // the top of the range depends on it.
            const EqResponse drawn (p->getActiveBandsFromParams(), curve.curveSampleRate());

            for (const float f : probeFreqs)
            {
                std::complex<double> sum = 0.0;
                // Evaluates the Fourier sum at exactly this frequency, so the probe need not fall
                // on an FFT bin. At 1 kHz and 48 kHz w is 0.131 radians per sample, and a sum of
                // magnitude 2 reads as 6.02 dB.
                const double w = 2.0 * juce::MathConstants<double>::pi * f / rate;
                for (int n = 0; n < length; ++n)
                    sum += (double) response[(size_t) n] * std::polar (1.0, -w * n);
                const double measured = 20.0 * std::log10 (std::abs (sum));
                EXPECT_NEAR (drawn.levelDb (f), measured, 0.1) << f << " Hz";
            }
        }
}

// The match's curves the main view draws against what processBlock does to an
// impulse: the chosen character at the amount set, and with the EQ after it;
// choosing another character changes the drawing at once.
TEST (CurveMatchesAudio, HeardCurvesOfTheMatchAtItsAmountWithTheEq)
{
    constexpr double rate = 48000.0;
    constexpr int length = 1 << 16;
    auto p = makeProcessor (false);
    testutil::setMainChannels (*p, 1);
    prepare (*p, rate);
    p->installMatch (testutil::makeMatch (rate));
    setBand (*p, 0, 700.0f, -6.0f, 1.5f);
    setBand (*p, 1, 4000.0f, 5.0f, 0.8f);

    // The order is mixed, so each round changes both the character and the amount, with amounts
    // at, below and above 100 %.
    for (const auto [level, amount] : { std::pair { 1, 100.0f }, std::pair { 2, 40.0f }, std::pair { 0, 150.0f } })
    {
        SCOPED_TRACE (juce::String (level) + " at " + juce::String (amount) + " %");
        p->selectQuackLevel (level);
        testutil::setParam (*p, VelorinProcessor::matchAmountID, amount);
        p->followSettings();
        // The convolution takes the new response on its own thread.
        tonematch::pumpFor (300);
        // Silence of the same length goes through first, so the tail of the last round and the
        // change to the new response are over before the impulse arrives.
        testutil::run (*p, std::vector<float> ((size_t) length, 0.0f), 512);

        std::vector<float> impulse ((size_t) length, 0.0f);
        impulse[0] = 1.0f;
        const auto response = testutil::run (*p, impulse, 512);

        SpectrumDisplay display (*p);
        display.setSize (700, 300);
        juce::Image image (juce::Image::RGB, 700, 300, true);
        juce::Graphics g (image);
        // The curves are filled in while painting, so they can only be read after this call.
        display.paint (g);
        const auto& curves = display.curves;
        ASSERT_EQ (curves.chosen, level);
        ASSERT_FALSE (curves.combinedDb.empty());

        // Every sixteenth point is checked, as each costs a sum over 65536 samples.
        for (size_t i = 0; i < curves.frequencyHz.size(); i += 16)
        {
            const double f = curves.frequencyHz[i];
            if (f < 40.0 || f > 16000.0)
                continue;

            std::complex<double> sum = 0.0;
            const double w = 2.0 * juce::MathConstants<double>::pi * f / rate;
            for (int n = 0; n < length; ++n)
                sum += (double) response[(size_t) n] * std::polar (1.0, -w * n);
            EXPECT_NEAR (curves.combinedDb[i], 20.0 * std::log10 (std::abs (sum)), 0.1) << f << " Hz";
        }

        // The characters differ, and the chosen one is the one drawn bold.
        const auto& chosen = curves.characterDb[(size_t) level];
        // The next character, wrapping round: level 2 is compared with 0.
        const auto other = curves.characterDb[(size_t) (level + 1) % 3];
        EXPECT_NE (chosen, other);
    }
}

//==============================================================================
TEST (BandPanel, FollowsTheSelectionAndWritesTheBand)
{
    auto p = makeProcessor (false);
    BandControlPanel panel (*p);
    panel.setSize (900, 80);

    panel.updateControls();
    EXPECT_EQ (panel.shownBand, -1);
    EXPECT_FALSE (panel.freqSlider.isVisible());

    setBand (*p, 2, 440.0f, -3.0f, 2.0f);
    p->selectedBand = 2;
    panel.updateControls();
    EXPECT_EQ (panel.shownBand, 2);
    EXPECT_TRUE (panel.freqSlider.isVisible());
    EXPECT_NEAR (panel.freqSlider.getValue(), 440.0, 0.5);
    EXPECT_NEAR (panel.gainSlider.getValue(), -3.0, 1e-4);
    EXPECT_NEAR (panel.qSlider.getValue(), 2.0, 1e-4);

    GestureLog log (*p);
    // Each slider is tied to the parameter it must write, so a crossed connection would show as a
    // wrong value.
    struct { juce::Slider* slider; const char* suffix; double value; } writes[] = {
        { &panel.freqSlider, "freq", 2000.0 }, { &panel.gainSlider, "gain", 7.5 }, { &panel.qSlider, "q", 0.5 },
    };
    for (const auto& w : writes)
    {
        // The drag callbacks are called by hand around the change, since they are what opens and
        // closes the gesture.
        w.slider->onDragStart();
        // Notifies synchronously, so the parameter has its new value by the time it is checked.
        w.slider->setValue (w.value, juce::sendNotificationSync);
        w.slider->onDragEnd();
        EXPECT_NEAR (param (*p, 2, w.suffix), w.value, w.value * 1e-3) << w.suffix;
    }

    // A click is delivered as a message, as from the mouse.
    panel.muteButton.triggerClick();
    // The message loop has to run for the click to arrive; the wait ends as soon as the value
    // changes, or after two seconds.
    EXPECT_TRUE (MessagePump::pumpUntil ([&] { return param (*p, 2, "muted") == 1.0f; }, 2000));
    EXPECT_TRUE (panel.muteButton.getToggleState());

    panel.deleteButton.triggerClick();
    EXPECT_TRUE (MessagePump::pumpUntil ([&] { return param (*p, 2, "active") == 0.0f; }, 2000));
    EXPECT_EQ (p->selectedBand, -1);
    EXPECT_EQ (panel.shownBand, -1);
    EXPECT_EQ (log.changesOutsideGesture, 0);
    EXPECT_EQ (log.begins, log.ends);

    panel.updateControls();
    EXPECT_FALSE (panel.muteButton.isVisible()) << "the hint comes back";

    // A selection pointing at an inactive band is cleared by the next tick.
    p->selectedBand = 9;
    // The panel corrects the processor's selection and not just its own display, so other views do
    // not keep a dead index.
    panel.updateControls();
    EXPECT_EQ (p->selectedBand, -1);
    EXPECT_EQ (panel.shownBand, -1);
}

// A band that undo (or redo) brings back is selected again, so the band panel
// shows its controls rather than the hint to add one.
TEST (BandPanel, ABandBroughtBackByUndoIsShown)
{
    auto p = makeProcessor (true);
    BandControlPanel panel (*p);
    panel.setSize (900, 80);

    setBand (*p, 1, 300.0f, -4.0f, 1.0f);
    setBand (*p, 6, 2000.0f, 5.0f, 1.0f);

    // edit carries out the change to be undone; expected is the band that must be selected
    // afterwards.
    struct Case { const char* name; std::function<void()> edit; int expected; };
    const Case cases[] = {
        { "the selected band deleted", [&] { p->selectedBand = 6; EQCurveEditor::deleteBand (*p, 6); }, 6 },
        { "Reset EQ (the first band comes back)", [&] { p->selectedBand = 1; panel.updateControls(); VelorinToolbar (*p).resetButton.onClick(); }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.edit();
        panel.updateControls();
        // The edit has to leave nothing selected, or the selection after the undo would prove
        // nothing.
        ASSERT_EQ (p->selectedBand, -1);
        EXPECT_FALSE (panel.freqSlider.isVisible());

        // This also brings the bands back for the next case, which needs both of them.
        ASSERT_TRUE (p->eqHistory.undo (*p));
        panel.updateControls();
        EXPECT_EQ (p->selectedBand, c.expected);
        EXPECT_EQ (panel.shownBand, c.expected);
        EXPECT_TRUE (panel.freqSlider.isVisible()) << "the band's controls, not the hint";
    }

    // Undoing the addition of a band leaves nothing selected; redo selects it.
    p->eqHistory.record (*p);
    setBand (*p, 9, 5000.0f, 2.0f, 1.0f);
    p->selectedBand = 9;
    ASSERT_TRUE (p->eqHistory.undo (*p));
    EXPECT_EQ (p->selectedBand, -1);
    ASSERT_TRUE (p->eqHistory.redo (*p));
    EXPECT_EQ (p->selectedBand, 9);
}

TEST (BandPanel, LayoutTable)
{
    using R = juce::Rectangle<int>;
    auto p = makeProcessor (false);
    BandControlPanel panel (*p);

    // The margins are 8 at the sides and 4 above and below. In the upper row the slider gets what
    // the label (35) and two buttons of 60 with a gap of 8 leave; the lower row is split into
    // halves of 442, each 35 + 407. A lower panel takes height from the second row only: 60 - 8 -
    // 28 = 24, and nothing is left at 36.
    struct { int w, h; R freqLabel, freqSlider, mute, del, gainLabel, gainSlider, qLabel, qSlider; } cases[] = {
        { 900, 80, { 8, 4, 35, 28 }, { 43, 4, 721, 28 }, { 764, 4, 60, 28 }, { 832, 4, 60, 28 },
          { 8, 32, 35, 28 }, { 43, 32, 407, 28 }, { 450, 32, 35, 28 }, { 485, 32, 407, 28 } },
        { 900, 60, { 8, 4, 35, 28 }, { 43, 4, 721, 28 }, { 764, 4, 60, 28 }, { 832, 4, 60, 28 },
          { 8, 32, 35, 24 }, { 43, 32, 407, 24 }, { 450, 32, 35, 24 }, { 485, 32, 407, 24 } },
        { 900, 36, { 8, 4, 35, 28 }, { 43, 4, 721, 28 }, { 764, 4, 60, 28 }, { 832, 4, 60, 28 },
          { 8, 32, 35, 0 }, { 43, 32, 407, 0 }, { 450, 32, 35, 0 }, { 485, 32, 407, 0 } },
    };
    for (const auto& c : cases)
    {
        panel.setSize (c.w, c.h);
        EXPECT_EQ (panel.freqLabel.getBounds(), c.freqLabel) << c.h;
        EXPECT_EQ (panel.freqSlider.getBounds(), c.freqSlider) << c.h;
        EXPECT_EQ (panel.muteButton.getBounds(), c.mute) << c.h;
        EXPECT_EQ (panel.deleteButton.getBounds(), c.del) << c.h;
        EXPECT_EQ (panel.gainLabel.getBounds(), c.gainLabel) << c.h;
        EXPECT_EQ (panel.gainSlider.getBounds(), c.gainSlider) << c.h;
        EXPECT_EQ (panel.qLabel.getBounds(), c.qLabel) << c.h;
        EXPECT_EQ (panel.qSlider.getBounds(), c.qSlider) << c.h;
    }

    // Pixels: background and the top border line.
    panel.setSize (900, 80);
    const auto image = snapshot (panel);
    // The top border is a one-pixel line centred on the edge: half of it covers row 0.
    const auto border = image.getPixelAt (450, 0);
    EXPECT_GT (border.getRed(), LF::bgMid.getRed());
    EXPECT_LT (border.getRed(), LF::gridColor.getRed());
    // Within the left margin, where no control covers the background.
    EXPECT_EQ (image.getPixelAt (5, 70), LF::bgMid);
}

//==============================================================================
// The editor is opened and closed over and over while the audio thread runs
// with a side-chain (publishing display frames) and a slow fit is on the worker.
// Run under the sanitizers, this shows no leak, race or use after free.
TEST (EditorConcurrent, OpensAndClosesWhileAudioRunsAndAFitIsInProgress)
{
    auto p = makeProcessor (false);
    // The second pair of channels is the side-chain, and the layout has to be in place before
    // preparing.
    testutil::setMainChannels (*p, 2, 2);
    prepare (*p, 48000.0);
    p->spectra = TestSignals::guitarLikeSpectra();
    // The result is not used: the fit only has to be busy on its thread while editors come and go.
    p->startFit (4096, [] (const auto&) {});
    setBand (*p, 0, 500.0f, 4.0f, 1.0f);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // Captures locals by reference, so it must be joined before this function returns. For the
    // same reason the loop below has no fatal assertion: leaving early would destroy a running
    // thread, which ends the program.
    std::thread audio ([&] {
        auto buffer = testutil::hostBuffer (*p, 512);
        const auto x = testutil::noise (512, 3);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            // Refilled for each block, because processBlock writes its output over the input.
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.copyFrom (c, 0, x.data(), 512);
            p->processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });

    for (int round = 0; round < 12; ++round)
    {
        auto editor = std::make_unique<VelorinEditor> (*p);
        // Every third round stops at the captured view, so the editor is also opened and closed
        // without its curve.
        setState (*p, round % 3 == 0 ? State::captured : State::matched);

        // Compare switched and the amount turned while the audio runs: the
        // response at the new amount is handed to the convolution, the
        // compare gain and the meters cross between the threads.
        p->setComparing (round % 2 == 0);
        testutil::setParam (*p, VelorinProcessor::matchAmountID, 30.0f + 10.0f * (float) round);
        p->followSettings();

        for (int tick = 0; tick < 3; ++tick)
        {
            editor->timerCallback();
            editor->bandControlPanel.updateControls();
            snapshot (*editor);
        }
        auto& curve = editor->eqCurveEditor;
        // In the captured rounds the curve is hidden and could not be clicked. The clicks move on
        // by 20 pixels a round, more than the hit radius of 16, so they do not land on the node
        // added before.
        if (curve.isVisible())
            curve.mouseDoubleClick (mouseEvent (curve, { 100.0f + 20.0f * (float) round, 150.0f }, juce::ModifierKeys::leftButtonModifier, 2));
        // Lets pending messages run while the editor is still open; it is destroyed at the end of
        // the round, with audio still going.
        tonematch::pumpFor (5);
    }

    stop.store (true);
    // After this nothing else uses the processor's audio side, and the locals the thread refers to
    // may go.
    audio.join();
    EXPECT_GT (blocks.load(), 0);
    // Stops the worker's fit before the processor it belongs to is destroyed.
    p->cancelFits();
}
