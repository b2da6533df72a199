/*
 * Shows the input and output levels beside the controls for the match amount and the comparison.
 * On each updateState call the meters take fresh measurements from the processor's taps, and the
 * controls are set again from the processor's state. The amount travels through a parameter
 * attachment, while Compare goes through setComparing. Painting a meter uses the values update
 * last stored, not the live ballistics.
 */
#include "MatchStrip.h"
#include "LookAndFeel.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>

//==============================================================================
LevelMeterView::LevelMeterView (juce::String text) : caption (std::move (text))
{
    // An opaque component must cover its whole area itself, which the fillAll in paint does.
    setOpaque (true);
}

void LevelMeterView::update (LevelTap& tap, double elapsedSeconds, double sampleRate)
{
    // The tap is read and the ballistics advance on every call, even when no repaint follows.
    ballistics.add (tap.take(), elapsedSeconds, sampleRate);

    // Repainted only when what it shows moved by a visible step.
    const float peak = ballistics.peakDb(), rms = ballistics.rmsDb();
    const bool clip = ballistics.clipping();

    // The comparison is with the values last drawn, not those of the last call, so slow drift adds
    // up: at 0.04 dB a call, the third call repaints.
    if (std::abs (peak - shownPeakDb) >= 0.1f || std::abs (rms - shownRmsDb) >= 0.1f || clip != shownClip)
    {
        shownPeakDb = peak;
        shownRmsDb = rms;
        shownClip = clip;
        repaint();
    }
}

void LevelMeterView::mouseDown (const juce::MouseEvent&)
{
    // Both flags are cleared so that the red cap goes at once, without waiting for the next
    // update.
    ballistics.resetClip();
    shownClip = false;
    repaint();
}

void LevelMeterView::paint (juce::Graphics& g)
{
    using LF = VelorinLookAndFeel;
    g.fillAll (LF::bgDark);

    // The strips are cut off first and the bar gets the rest: a view 200 high leaves it 163. yFor
    // refers to this same rectangle, so it must not be cut further once yFor is in use.
    auto area = getLocalBounds().toFloat().reduced (2.0f);
    const auto captionArea = area.removeFromBottom (13.0f);
    const auto figureArea = area.removeFromBottom (13.0f);
    const auto clipArea = area.removeFromTop (5.0f);
    area.removeFromTop (2.0f);

    const auto yFor = [&area] (float db) {
        // -30 dB gives 0.5, half the bar. Levels outside the scale stop at its ends.
        const float t = juce::jlimit (0.0f, 1.0f, (db - minDb) / (0.0f - minDb));
        return area.getBottom() - t * area.getHeight();
    };

    g.setColour (LF::bgMid);
    g.fillRect (area);

    const float rmsTop = yFor (shownRmsDb);
    g.setColour (shownRmsDb > -6.0f ? LF::transferColor : LF::micColor);
    g.fillRect (area.withTop (rmsTop));

    g.setColour (LF::textBright);
    g.fillRect (area.getX(), yFor (shownPeakDb) - 1.0f, area.getWidth(), 2.0f);

    g.setColour (shownClip ? juce::Colours::red : LF::gridColor);
    g.fillRect (clipArea);

    g.setColour (LF::textDim);
    g.setFont (velorinFont (10.0f));
    const auto figure = shownPeakDb <= MeterBallistics::floorDb ? juce::String ("-inf") : juce::String (shownPeakDb, 1);
    g.drawText (figure, figureArea, juce::Justification::centred, false);
    g.drawText (caption, captionArea, juce::Justification::centred, false);
}

//==============================================================================
MatchStrip::MatchStrip (VelorinProcessor& p)
    : processorRef (p),
      amountAttachment (p.parameters, VelorinProcessor::matchAmountID, amountSlider)
{
    setOpaque (true);

    amountSlider.setTextValueSuffix (" %");
    amountSlider.setNumDecimalPlacesToDisplay (0);
    amountSlider.setDoubleClickReturnValue (true, 100.0);
    amountSlider.setTooltip ("How much of the match is heard: 0 % is the pickup as it is, 100 % the match, "
                             "150 % the match exaggerated. Double-click for 100 %.");
    amountLabel.setText ("Match amount", juce::dontSendNotification);
    amountLabel.setJustificationType (juce::Justification::centred);
    amountLabel.setFont (velorinFont (11.0f));

    compareButton.setClickingTogglesState (true);
    compareButton.setTooltip (compareTooltip);
    // The button has already flipped its toggle state when onClick runs, so this passes on the new
    // state.
    compareButton.onClick = [this] { processorRef.setComparing (compareButton.getToggleState()); };

    for (auto* c : std::initializer_list<juce::Component*> { &amountLabel, &amountSlider, &compareButton, &inputMeter, &outputMeter })
        addAndMakeVisible (*c);
}

// The attachment is declared after amountSlider, so it is destroyed first, while the slider it is
// bound to still exists.
MatchStrip::~MatchStrip() = default;

void MatchStrip::toggleCompare()
{
    processorRef.setComparing (! processorRef.isComparing());
    // The state is read back from the processor, and sent without notification so that the button
    // does not trigger another change.
    compareButton.setToggleState (processorRef.isComparing(), juce::dontSendNotification);
}

void MatchStrip::updateState (double elapsedSeconds)
{
    // The processor reports no rate until it has been prepared; the fallback keeps the meters
    // running on a usable figure.
    const double rate = processorRef.getSampleRate() > 0.0 ? processorRef.getSampleRate() : 44100.0;
    inputMeter.update (processorRef.inputLevel, elapsedSeconds, rate);
    outputMeter.update (processorRef.outputLevel, elapsedSeconds, rate);

    amountSlider.setEnabled (processorRef.toneMatchActive.load());
    compareButton.setToggleState (processorRef.isComparing(), juce::dontSendNotification);
}

void MatchStrip::paint (juce::Graphics& g)
{
    g.fillAll (VelorinLookAndFeel::bgMid);
}

void MatchStrip::resized()
{
    auto area = getLocalBounds().reduced (4);
    amountLabel.setBounds (area.removeFromTop (16));
    amountSlider.setBounds (area.removeFromTop (std::min (area.getHeight(), 84)));
    area.removeFromTop (4);
    compareButton.setBounds (area.removeFromTop (std::min (area.getHeight(), 26)));
    area.removeFromTop (8);

    // At the preferred width of 96, the inset leaves 88 and each meter gets 42. An odd pixel goes
    // to the output meter.
    const int meterWidth = (area.getWidth() - 4) / 2;
    inputMeter.setBounds (area.removeFromLeft (meterWidth));
    area.removeFromLeft (4);
    outputMeter.setBounds (area);
}
