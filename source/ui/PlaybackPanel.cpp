/*
 * Draws and drives the play controls for the processor's recordings. Clicks and drags write the
 * atomics in processorRef.playback, and a timer running about 30 times a second copies that state
 * back into what is shown. displayPosition, from 0 to 1, is the shared link: the timer sets it
 * normally, seekTo sets it while the bar is dragged, and paint and timeText read it. resized
 * computes the areas paint draws into, and has to run again when the training verdict gains or
 * loses its own row, which the timer checks.
 */
#include "PlaybackPanel.h"
#include "LookAndFeel.h"
#include "PluginProcessor.h"

#include <algorithm>

using LF = VelorinLookAndFeel;

PlaybackPanel::PlaybackPanel (VelorinProcessor& p) : processorRef (p)
{
    // In a shared radio group, lighting one button puts out the other and a click on the lit one
    // leaves it lit, so one source stays chosen.
    pickupToggle.setRadioGroupId (1);
    micToggle.setRadioGroupId (1);
    pickupToggle.setClickingTogglesState (true);
    micToggle.setClickingTogglesState (true);
    pickupToggle.setConnectedEdges (juce::Button::ConnectedOnRight);
    micToggle.setConnectedEdges (juce::Button::ConnectedOnLeft);
    pickupToggle.setTooltip ("Play the pickup (DI) recording");
    micToggle.setTooltip ("Play the microphone recording, as recorded");
    matchToggle.setTooltip ("Play the pickup through the tone match (off: the pickup as recorded)");
    restartButton.setTooltip ("Choose new recordings or add another take; the match stays until a new pair has trained");
    // These calls set only what the buttons show; the playback flags are written by the click
    // handlers below.
    pickupToggle.setToggleState (true, juce::dontSendNotification);
    micToggle.setToggleState (false, juce::dontSendNotification);
    matchToggle.setToggleState (true, juce::dontSendNotification);

    for (auto* c : std::initializer_list<juce::Component*> { &playButton, &restartButton, &pickupToggle, &micToggle, &matchToggle })
        addAndMakeVisible (*c);

    // Added without being made visible: timerCallback shows it while a recording is missing.
    addChildComponent (locateButton);
    locateButton.onClick = [this] { locate(); };

    auto& playback = processorRef.playback;

    playButton.onClick = [this] { togglePlay(); };

    // The file page over the match: new recordings, or another take. The
    // match, its recordings and its verdict stay until a new pair has trained.
    restartButton.onClick = [this] {
        processorRef.playback.playing.store (false);
        processorRef.choosingRecordings = true;
    };

    // Both handlers keep a reference to the processor's playback, so the processor must outlive
    // the panel.
    pickupToggle.onClick = [&playback] { playback.playPickup.store (true); };
    micToggle.onClick = [&playback] { playback.playPickup.store (false); };
    matchToggle.onClick = [this] { processorRef.playback.processPickup.store (matchToggle.getToggleState()); };

    startTimer (33);
}

PlaybackPanel::~PlaybackPanel()
{
    // The callback reads this panel's members, so the timer ends while they still exist.
    stopTimer();
}

void PlaybackPanel::timerCallback()
{
    const auto& playback = processorRef.playback;

    // During a drag seekTo owns displayPosition. Otherwise it is position over length: sample
    // 120000 of 480000 gives 0.25. An empty length gives 0 instead of a division by zero.
    if (! dragging)
        displayPosition = playback.lengthSamples >= 1 ? (double) playback.position.load() / (double) playback.lengthSamples : 0.0;

    // A new verdict may want the other place.
    if (verdictHasItsOwnRow() != verdictRowLaidOut)
        resized();

    const bool missing = playback.lengthSamples < 1 && ! processorRef.missingRecordings.empty();

    // Acts only when the state changes. The button takes the right 90 pixels of the bar's place,
    // or all of it when the bar is narrower, and paint ends the problem text 6 pixels before it.
    if (missing != locateButton.isVisible())
    {
        locateButton.setVisible (missing);
        locateButton.setBounds (seekBar.withLeft (std::max (seekBar.getX(), seekBar.getRight() - 90)));
    }

    const juce::String text = playback.playing.load() ? "Pause" : "Play";

    if (playButton.getButtonText() != text)
        playButton.setButtonText (text);

    repaint();
}

void PlaybackPanel::locate()
{
    if (processorRef.missingRecordings.empty())
        return;

    // Copied, because the dialog answers later, when the list may have changed. One click deals
    // with the first missing recording only.
    const auto missing = processorRef.missingRecordings.front();
    chooser = std::make_unique<juce::FileChooser> ("Locate " + missing.getFileName(), missing.getParentDirectory(),
                                                   "*.wav;*.aiff;*.aif;*.flac;*.ogg");

    // The chooser is owned by this panel and destroyed with it, which closes
    // the dialog without calling back; the SafePointer guards the panel anyway.
    juce::Component::SafePointer<PlaybackPanel> safeThis (this);
    // A cancelled dialog gives an empty result, which is not an existing file, so nothing changes.
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safeThis, missing] (const juce::FileChooser& fc) {
                              if (auto* panel = safeThis.getComponent(); panel != nullptr && fc.getResult().existsAsFile())
                                  panel->processorRef.locateRecording (missing, fc.getResult());
                          });
}

void PlaybackPanel::togglePlay()
{
    auto& playback = processorRef.playback;

    // Tested before everything else, so that pausing works whatever the state of the recordings or
    // the device.
    if (playback.playing.load())
    {
        playback.playing.store (false);  // pause; the position stays
        return;
    }

    // lengthSamples is written only on this thread.
    if (playback.lengthSamples <= 0)
        return;

    // Without a device nothing would run the transport: the button would turn
    // into Pause and nothing be heard.
    if (processorRef.audioOutputAvailable && ! processorRef.audioOutputAvailable())
    {
        // An unset audioOutputAvailable counts as output being there. paint shows the notice in
        // place of the bar until a later start clears it.
        notice = noOutputText;
        repaint();
        return;
    }

    notice.clear();

    // Dragging to the bar's right end leaves the position exactly at lengthSamples, hence >=. The
    // rewind comes before playing is set, so that playback starts from 0 and not from the end.
    if (playback.position.load() >= playback.lengthSamples)
        playback.position.store (0);

    playback.playing.store (true);
}

void PlaybackPanel::seekTo (int mouseX)
{
    auto& playback = processorRef.playback;
    // With the bar at x 90 and 400 wide, a mouse at 190 gives 0.25, which in 480000 samples is
    // position 120000. A mouse beside the bar is held at 0 or 1, and a bar without width gives 0.
    const double x = seekBar.getWidth() > 0 ? juce::jlimit (0.0, 1.0, (double) (mouseX - seekBar.getX()) / (double) seekBar.getWidth()) : 0.0;
    displayPosition = x;
    playback.position.store (std::min (std::max ((juce::int64) (x * (double) playback.lengthSamples), (juce::int64) 0), playback.lengthSamples));
    repaint();
}

void PlaybackPanel::mouseDown (const juce::MouseEvent& e)
{
    // A press elsewhere leaves dragging false, so mouseDrag and mouseUp then do nothing to the
    // transport.
    if (! seekBar.contains (e.getPosition()))
        return;

    dragging = true;
    processorRef.playback.scrubbing.store (true);
    seekTo (e.x);
}

void PlaybackPanel::mouseDrag (const juce::MouseEvent& e)
{
    // Once begun on the bar, a drag goes on when the mouse leaves it; seekTo holds it at the ends.
    if (dragging)
        seekTo (e.x);
}

void PlaybackPanel::mouseUp (const juce::MouseEvent&)
{
    if (dragging)
        processorRef.playback.scrubbing.store (false);

    dragging = false;
}

juce::String PlaybackPanel::timeText() const
{
    // The host's rate wins when it is known; the recordings' own rate is the fallback.
    const double rate = processorRef.hostSampleRate > 0.0 ? processorRef.hostSampleRate : processorRef.recordingSampleRate;
    const auto length = processorRef.playback.lengthSamples;

    if (! (rate > 0.0) || length <= 0)
        return {};

    const double total = (double) length / rate;
    // Both times are cut to whole seconds. With 4320000 samples at 48000 Hz and displayPosition
    // 0.5, elapsed is 45 and whole is 90, which reads "0:45 / 1:30".
    const int elapsed = (int) (total * displayPosition);
    const int whole = (int) total;
    return juce::String::formatted ("%d:%02d", elapsed / 60, elapsed % 60) + " / "
           + juce::String::formatted ("%d:%02d", whole / 60, whole % 60);
}

void PlaybackPanel::paint (juce::Graphics& g)
{
    g.fillAll (LF::bgMid);
    g.setColour (LF::gridColor);
    g.drawLine (0.0f, 0.0f, (float) getWidth(), 0.0f, 1.0f);

    // The verdict on the pair the match was trained from: the lag and the
    // coherence, or why the match may be poor.
    if (processorRef.trainingVerdict.frames > 0 && verdictArea.getWidth() > 40)
        verdictLayout().draw (g, verdictArea.toFloat());

    // A match restored without its recordings: the bar's place says why
    // there is nothing to play.
    const auto problem = processorRef.playback.lengthSamples < 1 ? processorRef.recordingsProblem : notice;

    // The text replaces the bar instead of covering it. With nothing loaded it is
    // recordingsProblem; a notice appears only while there is something to play.
    if (problem.isNotEmpty())
    {
        g.setColour (juce::Colours::tomato);
        g.setFont (velorinFont (12.0f));
        const auto area = locateButton.isVisible() ? seekBar.withRight (locateButton.getX() - 6) : seekBar;
        g.drawFittedText (problem, area, juce::Justification::centredLeft, 2);
    }
    else if (seekBar.getWidth() >= 1)
    {
        const auto bar = seekBar.toFloat();
        const float cy = bar.getY() + bar.getHeight() * 0.5f;
        const juce::Rectangle<float> track (bar.getX(), cy - 3.0f, bar.getWidth(), 6.0f);

        g.setColour (LF::bgDark);
        g.fillRoundedRectangle (track, 3.0f);

        if (displayPosition > 0.0)
        {
            g.setColour (LF::accent);
            g.fillRoundedRectangle (track.withWidth (track.getWidth() * (float) displayPosition), 3.0f);
        }

        g.setColour (LF::textBright);
        // The knob is centred on the position, so at either end it reaches 6 pixels past the bar.
        g.fillEllipse (bar.getX() + bar.getWidth() * (float) displayPosition - 6.0f, cy - 6.0f, 12.0f, 12.0f);
    }

    const auto text = timeText();

    if (text.isNotEmpty())
    {
        g.setColour (LF::textDim);
        g.setFont (velorinFont (11.0f));
        g.drawText (text, timeTextBounds(), juce::Justification::centredRight, true);
    }
}

juce::Rectangle<int> PlaybackPanel::timeTextBounds() const
{
    // On the second row, right-aligned next to Restart: under the bar's right
    // end it would sit behind Restart.
    return { restartButton.getX() - 8 - timeTextWidth, restartButton.getY(), timeTextWidth, restartButton.getHeight() };
}

bool PlaybackPanel::verdictHasItsOwnRow() const
{
    // Zero frames stands for no verdict. The timer, preferredHeight, verdictLayout and resized
    // share this test, so they agree on where the verdict goes.
    const auto& verdict = processorRef.trainingVerdict;
    return verdict.frames > 0 && verdict.kind != PairJudge::Kind::good;
}

int PlaybackPanel::preferredHeight() const
{
    return rowsHeight + (verdictHasItsOwnRow() ? warningRowHeight : 0);
}

juce::TextLayout PlaybackPanel::verdictLayout() const
{
    const auto& verdict = processorRef.trainingVerdict;
    const auto colour = LF::verdictColour (verdict.refused(), verdict.kind == PairJudge::Kind::warning);
    const juce::String text (verdict.text());
    const bool ownRow = verdictHasItsOwnRow();
    juce::TextLayout layout;

    // Tries 12, 11, 10 and 9 points on a row of its own, and starts at 11 between the toggles and
    // the time. If even 9 does not fit, that last layout is returned and may be taller than the
    // area.
    for (float size = ownRow ? 12.0f : 11.0f; size >= 9.0f; size -= 1.0f)
    {
        juce::AttributedString s;
        s.setJustification (ownRow ? juce::Justification::centredLeft : juce::Justification::centred);
        s.setWordWrap (juce::AttributedString::byWord);
        s.append (text, velorinFont (size), colour);
        layout.createLayout (s, (float) verdictArea.getWidth());

        if (layout.getHeight() <= (float) verdictArea.getHeight())
            break;
    }

    return layout;
}

void PlaybackPanel::resized()
{
    // The space inside margins of 8 pixels at the sides and 6 above and below. Every size below is
    // cut to what is left of it, so a tiny panel gives empty parts, not negative ones.
    const int A = std::max (getWidth() - 16, 0);
    const int C = std::max (getHeight() - 12, 0);

    // First row: Play, then the position bar.
    const int R1 = std::min (C, 28);
    int left = A;
    const int playWidth = std::min (A, 70);
    playButton.setBounds (8, 6, playWidth, R1);
    left -= playWidth;
    const int gap1 = std::min (left, 8);
    left -= gap1;
    const int barX = 8 + playWidth + gap1;
    seekBar = juce::Rectangle<int> (barX, 6, left, R1).reduced (4, 0);  // never narrower than 0

    // Second row: the choice of recording and the match's switch from the
    // left; Restart from the right with the time beside it; a good pair's
    // verdict between them.
    const int gap2 = std::min (C - R1, 4);
    const int y2 = 6 + R1 + gap2;
    const int R2 = std::max (std::min (C - R1 - gap2, 28), 0);
    int remaining = A;

    // Hands out width from the left until none remains, so in a narrow panel the earlier controls
    // keep their size and the later ones shrink, Restart first of all.
    const auto take = [&remaining] (int nominal) {
        const int w = std::min (nominal, remaining);
        remaining -= w;
        return w;
    };

    int x = 8;
    const auto place = [&] (juce::Component* c, int nominal) {
        const int w = take (nominal);
        if (c != nullptr)
            c->setBounds (x, y2, w, R2);
        x += w;
    };

    place (&pickupToggle, 80);
    place (&micToggle, 100);
    place (nullptr, 12);
    place (&matchToggle, 110);
    place (nullptr, 8);

    // The bounds must be set before the next statement, because timeTextBounds derives its place
    // from Restart's. In a panel 600 wide Restart starts at 512, the time at 414, and the verdict
    // must end at 406.
    const int restartW = take (80);
    restartButton.setBounds (8 + A - restartW, y2, restartW, R2);
    const int middleRight = timeTextBounds().getX() - 8;

    // A warning or refusal is a sentence or two: its own row, across the panel.
    verdictRowLaidOut = verdictHasItsOwnRow();

    // The choice is remembered so that timerCallback can tell when the layout no longer suits the
    // verdict. At the preferred height of 116 this row starts at 68 and gets its full 36 pixels.
    if (verdictRowLaidOut)
    {
        const int y3 = y2 + R2 + 2;
        verdictArea = { 8, y3, A, std::max (std::min (getHeight() - 4 - y3, warningRowHeight), 0) };
    }
    else
    {
        // At 600 wide the toggles end at x 318, which leaves 88 pixels. paint leaves the verdict
        // out when 40 or fewer remain.
        verdictArea = { x, y2, std::max (middleRight - x, 0), R2 };
    }
}
