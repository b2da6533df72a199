/*
 * Gives the user start/stop, clear and generate buttons for training, with a status line and a
 * progress bar. Clicks only call the processor; none of them refreshes the panel, so a change
 * shows at the next updateState(). That method reads the processor's counters, flags and verdict,
 * sets the buttons and the text, and stores the progress that paint() later draws.
 */
#include "TrainingPanel.h"
#include "LookAndFeel.h"
#include "PluginProcessor.h"
#include "WizardPanel.h"

#include <algorithm>

TrainingPanel::TrainingPanel (VelorinProcessor& p) : processorRef (p)
{
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setFont (velorinFont (12.0f));
    statusLabel.setMinimumHorizontalScale (0.8f);

    for (auto* c : std::initializer_list<juce::Component*> { &startStopButton, &clearButton, &generateButton, &statusLabel })
        addAndMakeVisible (*c);

    // The processor's flag is read at the click, not the button's text, which may be one update
    // behind.
    startStopButton.onClick = [this] {
        if (processorRef.trainingActive.load())
            processorRef.stopTraining();   // what was accumulated stays
        else
            processorRef.startTraining();  // resets the sums before training starts
    };
    clearButton.onClick = [this] { processorRef.clearTraining(); };
    generateButton.onClick = [this] { processorRef.generateTransferFunction(); };
}

TrainingPanel::~TrainingPanel() = default;

void TrainingPanel::updateState()
{
    const int frames = processorRef.trainingFrames.load();
    // The casts matter: integer division would give 0 until the limit is reached. A count past the
    // limit stays at 1.
    progress = juce::jlimit (0.0f, 1.0f, (float) frames / (float) VelorinProcessor::trainingFrameLimit);

    const bool training = processorRef.trainingActive.load();
    const juce::String buttonText = training ? "Stop Training" : "Start Training";

    if (startStopButton.getButtonText() != buttonText)
        startStopButton.setButtonText (buttonText);

    // A match restored with the state has no captured frames behind it; it
    // can still be cleared.
    const bool restoredMatch = frames == 0 && processorRef.toneMatchActive.load();
    clearButton.setEnabled (! training && (frames > 0 || restoredMatch));
    // Generating needs at least one captured frame, and waits while a fit is running.
    generateButton.setEnabled (! training && frames >= 1 && processorRef.fitsRunning.load() < 1);

    // After Generate the judge's verdict on the run follows: the lag and the
    // coherence, or why the match may be poor, or why none was made.
    const auto& verdict = processorRef.trainingVerdict;
    const bool judged = ! training && frames > 0 && verdict.frames > 0;
    juce::String text = restoredMatch && ! training ? juce::String ("Match restored with the saved state")
                                                    : (training ? "Training... (" : "Transfer function ready (") + juce::String (frames) + " frames)";

    // Nothing arriving while training: which input, and how to route it.
    const auto hint = WizardPanel::noAudioHint (processorRef, juce::PluginHostType());

    // A routing hint replaces the whole text. With frames held, a refusal also replaces it, while
    // any other verdict is appended after the frame count.
    if (hint.isNotEmpty())
        text = hint;
    else if (judged)
        text = verdict.refused() ? juce::String (verdict.message) : text + ". " + juce::String (verdict.text());
    else if (restoredMatch && ! training && verdict.frames > 0)
        text += ". " + juce::String (verdict.text());   // the verdict saved with the match

    statusLabel.setText (text, juce::dontSendNotification);
    // The label may cut a long text, so the tooltip carries all of it.
    statusLabel.setTooltip (text);
    statusLabel.setColour (juce::Label::textColourId,
                           hint.isNotEmpty() || (judged && verdict.kind != PairJudge::Kind::good)
                               ? VelorinLookAndFeel::verdictColour (verdict.refused(), true)
                               : VelorinLookAndFeel::textBright);
    // The bar is drawn by paint() and is no child component, so new progress shows only after a
    // repaint.
    repaint();
}

juce::Rectangle<float> TrainingPanel::progressBarBounds() const
{
    // At height 60, A is 52 and S is 20: the bar runs from y 38 to 54, below the buttons, which
    // resized() ends at 32.
    const int W = std::max (getWidth() - 16, 0);
    const int A = std::max (getHeight() - 8, 0);
    const int S = std::min (A, 20);
    return { 8.0f, (float) (A - S + 6), (float) W, (float) std::max (S - 4, 0) };
}

void TrainingPanel::paint (juce::Graphics& g)
{
    using LF = VelorinLookAndFeel;
    g.fillAll (LF::bgMid);
    g.setColour (LF::gridColor);
    g.drawLine (0.0f, 0.0f, (float) getWidth(), 0.0f, 1.0f);

    LF::paintProgressBar (g, progressBarBounds(), progress, LF::bgDark);
}

void TrainingPanel::resized()
{
    const int H = std::min (std::max (std::max (getHeight() - 8, 0) - 24, 0), 30);
    int x = 8, left = std::max (getWidth() - 16, 0);

    // Each width is taken from what is left, so a narrow panel shrinks the last controls first: at
    // width 300, Generate gets 78 of its 110 and the status none. A null component leaves a gap.
    const auto place = [&] (juce::Component* c, int nominal) {
        const int w = std::min (nominal, left);
        if (c != nullptr)
            c->setBounds (x, 4, w, H);
        x += w;
        left -= w;
    };

    place (&startStopButton, 110);
    place (nullptr, 8);
    place (&clearButton, 80);
    place (nullptr, 8);
    place (&generateButton, 110);
    place (nullptr, 8);
    place (&statusLabel, left);
}
