#include "PlaybackPanel.h"
#include "LookAndFeel.h"
#include "PluginProcessor.h"

#include <algorithm>

PlaybackPanel::PlaybackPanel (VelorinProcessor& p) : processorRef (p)
{
    pickupToggle.setRadioGroupId (1);
    micToggle.setRadioGroupId (1);
    pickupToggle.setToggleState (true, juce::dontSendNotification);
    micToggle.setToggleState (false, juce::dontSendNotification);
    matchToggle.setToggleState (true, juce::dontSendNotification);

    for (auto* c : std::initializer_list<juce::Component*> { &playButton, &restartButton, &pickupToggle, &micToggle, &matchToggle })
        addAndMakeVisible (*c);

    auto& playback = processorRef.playback;

    playButton.onClick = [this] { togglePlay(); };

    restartButton.onClick = [this] {
        processorRef.playback.playing.store (false);
        processorRef.clearTraining();
    };

    pickupToggle.onClick = [&playback] { playback.playPickup.store (true); };
    micToggle.onClick = [&playback] { playback.playPickup.store (false); };
    matchToggle.onClick = [this] { processorRef.playback.processPickup.store (matchToggle.getToggleState()); };

    startTimer (33);
}

PlaybackPanel::~PlaybackPanel()
{
    stopTimer();
}

void PlaybackPanel::timerCallback()
{
    const auto& playback = processorRef.playback;

    if (! dragging)
        displayPosition = playback.lengthSamples >= 1 ? (double) playback.position.load() / (double) playback.lengthSamples : 0.0;

    const juce::String text = playback.playing.load() ? "Pause" : "Play";

    if (playButton.getButtonText() != text)
        playButton.setButtonText (text);

    repaint();
}

void PlaybackPanel::togglePlay()
{
    auto& playback = processorRef.playback;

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
        notice = noOutputText;
        repaint();
        return;
    }

    notice.clear();

    if (playback.position.load() >= playback.lengthSamples)
        playback.position.store (0);

    playback.playing.store (true);
}

void PlaybackPanel::seekTo (int mouseX)
{
    auto& playback = processorRef.playback;
    const double x = seekBar.getWidth() > 0 ? juce::jlimit (0.0, 1.0, (double) (mouseX - seekBar.getX()) / (double) seekBar.getWidth()) : 0.0;
    displayPosition = x;
    playback.position.store (std::min (std::max ((juce::int64) (x * (double) playback.lengthSamples), (juce::int64) 0), playback.lengthSamples));
    repaint();
}

void PlaybackPanel::mouseDown (const juce::MouseEvent& e)
{
    if (! seekBar.contains (e.getPosition()))
        return;

    dragging = true;
    processorRef.playback.scrubbing.store (true);
    seekTo (e.x);
}

void PlaybackPanel::mouseDrag (const juce::MouseEvent& e)
{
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
    const double rate = processorRef.hostSampleRate > 0.0 ? processorRef.hostSampleRate : processorRef.recordingSampleRate;
    const auto length = processorRef.playback.lengthSamples;

    if (! (rate > 0.0) || length <= 0)
        return {};

    const double total = (double) length / rate;
    const int elapsed = (int) (total * displayPosition);
    const int whole = (int) total;
    return juce::String::formatted ("%d:%02d", elapsed / 60, elapsed % 60) + " / "
           + juce::String::formatted ("%d:%02d", whole / 60, whole % 60);
}

void PlaybackPanel::paint (juce::Graphics& g)
{
    using LF = VelorinLookAndFeel;
    g.fillAll (LF::bgMid);
    g.setColour (LF::gridColor);
    g.drawLine (0.0f, 0.0f, (float) getWidth(), 0.0f, 1.0f);

    // The verdict on the pair the match was trained from: the lag and the
    // coherence, or why the match may be poor.
    if (const auto& verdict = processorRef.trainingVerdict; verdict.frames > 0 && verdictArea.getWidth() > 40)
    {
        g.setColour (LF::verdictColour (verdict.refused(), verdict.kind == PairJudge::Kind::warning));
        g.setFont (velorinFont (11.0f));
        g.drawFittedText (verdict.text(), verdictArea, juce::Justification::centred, 2, 0.8f);
    }

    // A match restored without its recordings: the bar's place says why
    // there is nothing to play.
    const auto problem = processorRef.playback.lengthSamples < 1 ? processorRef.recordingsProblem : notice;

    if (problem.isNotEmpty())
    {
        g.setColour (juce::Colours::tomato);
        g.setFont (velorinFont (12.0f));
        g.drawFittedText (problem, seekBar, juce::Justification::centredLeft, 2);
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
    // In the second row's free middle, right-aligned next to the microphone
    // toggle: under the bar's right end it would sit behind Restart.
    return { micToggle.getX() - 108, micToggle.getY(), 100, micToggle.getHeight() };
}

void PlaybackPanel::resized()
{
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

    // Second row: the source toggles from the left, Restart and the
    // microphone toggle from the right.
    const int gap2 = std::min (C - R1, 4);
    const int y2 = 6 + R1 + gap2;
    const int R2 = std::max (std::min (C - R1 - gap2, 28), 0);
    int remaining = A;

    const auto take = [&remaining] (int nominal) {
        const int w = std::min (nominal, remaining);
        remaining -= w;
        return w;
    };

    const int pickupW = take (90);
    pickupToggle.setBounds (8, y2, pickupW, R2);
    const int g1 = take (4);
    const int matchW = take (120);
    matchToggle.setBounds (8 + pickupW + g1, y2, matchW, R2);

    int right = 8 + A;
    const int restartW = take (80);
    right -= restartW;
    restartButton.setBounds (right, y2, restartW, R2);
    right -= take (8);
    const int micW = take (110);
    right -= micW;
    micToggle.setBounds (right, y2, micW, R2);

    const int verdictX = 8 + pickupW + g1 + matchW + 8;
    verdictArea = juce::Rectangle<int> (verdictX, y2, std::max (right - 8 - verdictX, 0), R2);
}
