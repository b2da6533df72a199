/*
 * Shows the selected EQ band's values in sliders and writes the user's changes back to the
 * processor's parameters. The selection is shared through the processor's selectedBand: a timer
 * polls it, copies it to shownBand and refreshes the controls without notifications, so that a
 * refresh does not come back as an edit. Edits go the other way through the callbacks set up in
 * the constructor, which record the EQ history before they change a parameter. Everything the
 * callbacks do is aimed at shownBand, where -1 means that no band is shown.
 */
#include "BandControlPanel.h"
#include "EQCurveEditor.h"
#include "LookAndFeel.h"
#include "ParameterEdits.h"
#include "PluginProcessor.h"

#include <algorithm>

BandControlPanel::BandControlPanel (VelorinProcessor& p) : processorRef (p)
{
    freqLabel.setText ("Freq", juce::dontSendNotification);
    gainLabel.setText ("Gain", juce::dontSendNotification);
    qLabel.setText ("Q", juce::dontSendNotification);

    freqSlider.setRange (20.0, 20000.0, 0.0);
    // Puts 1000 Hz at the middle of the track. The skew is worked out from the current range, so
    // the range has to be set first.
    freqSlider.setSkewFactorFromMidPoint (1000.0);

    gainSlider.setRange (-24.0, 24.0, 0.1);

    // The values read as the curve's node labels read them; typed text in the
    // units musicians use, and anything that is not a number leaves the value
    // as it is.
    freqSlider.textFromValueFunction = [] (double v) { return ValueText::frequency (v); };
    gainSlider.textFromValueFunction = [] (double v) { return ValueText::gain (v); };

    // Slider and unit are copied into each lambda under their own names, because C++17 does not
    // let a lambda capture a structured binding directly.
    for (auto [slider, unit] : { std::pair { &freqSlider, ValueText::Unit::hertz }, { &gainSlider, ValueText::Unit::decibel },
                                 { &qSlider, ValueText::Unit::plain } })
        slider->valueFromTextFunction = [slider = slider, unit = unit] (const juce::String& text) {
            return ValueText::parse (text, unit).value_or (slider->getValue());
        };

    qSlider.setRange (0.1, 10.0, 0.0);
    qSlider.setSkewFactorFromMidPoint (1.0);
    qSlider.setNumDecimalPlacesToDisplay (2);

    for (auto* s : { &freqSlider, &gainSlider, &qSlider })
    {
        s->setSliderStyle (juce::Slider::LinearHorizontal);
        s->setTextBoxStyle (juce::Slider::TextBoxRight, false, 70, 20);
    }

    for (auto* l : { &freqLabel, &gainLabel, &qLabel })
        l->setJustificationType (juce::Justification::centredRight);

    for (auto* c : std::initializer_list<juce::Component*> { &freqSlider, &gainSlider, &qSlider, &freqLabel, &gainLabel,
                                                             &qLabel, &muteButton, &deleteButton })
        addChildComponent (*c);  // hidden, like shownBand: the hint shows until a tick finds a selected band

    muteButton.setClickingTogglesState (true);

    wireSlider (freqSlider, "freq");
    wireSlider (gainSlider, "gain");
    wireSlider (qSlider, "q");

    muteButton.onClick = [this] {
        if (shownBand >= 0)
        {
            // Recorded before the switch is written, so that the history gets the state to go back
            // to. The button has already toggled when onClick runs, so its state is the new value.
            processorRef.eqHistory.record (processorRef);
            ParameterEdits::setBandSwitchInGesture (processorRef, shownBand, "muted", muteButton.getToggleState());
        }
    };

    deleteButton.onClick = [this] {
        if (shownBand < 0 || processorRef.getBandParameter (shownBand, "active") == nullptr)
            return;

        EQCurveEditor::deleteBand (processorRef, shownBand);
        processorRef.selectedBand = -1;
        // Cleared here and not at the next tick, so that a second click in between finds no band
        // to delete.
        shownBand = -1;
    };

    startTimer (100);
}

BandControlPanel::~BandControlPanel()
{
    // Stopped while the sliders still exist, as a tick reads and sets them.
    stopTimer();
}

// The callbacks keep the suffix pointer and a reference to the slider, so both have to live as
// long as the panel; string literals and the member sliders do.
void BandControlPanel::wireSlider (juce::Slider& slider, const char* suffix)
{
    // Each callback looks the parameter up afresh, as the shown band may change
    // between the press and the release.
    auto parameter = [this, suffix] { return shownBand >= 0 ? processorRef.getBandParameter (shownBand, suffix) : nullptr; };

    // A drag, and a typed value (which the slider wraps in a drag), is one
    // step of the EQ history.
    slider.onDragStart = [this, parameter] {
        processorRef.eqHistory.record (processorRef);
        ParameterEdits::beginGesture (parameter());
    };
    // The gesture is closed before the history compares, so a press that changed nothing leaves no
    // step behind.
    slider.onDragEnd = [this, parameter] {
        ParameterEdits::endGesture (parameter());
        processorRef.eqHistory.dropIfUnchanged (processorRef);
    };
    slider.onValueChange = [parameter, &slider] { ParameterEdits::setValue (parameter(), (float) slider.getValue()); };
}

void BandControlPanel::timerCallback()
{
    updateControls();
}

void BandControlPanel::updateControls()
{
    // Read once, so that the rest of the call works with one selection even though other code
    // writes the field as well.
    const int selected = processorRef.selectedBand;

    if (selected != shownBand)
    {
        shownBand = selected;
        repaint();
    }

    const auto showControls = [this] (bool show) {
        for (auto* c : std::initializer_list<juce::Component*> { &freqSlider, &gainSlider, &qSlider, &freqLabel, &gainLabel,
                                                                 &qLabel, &muteButton, &deleteButton })
            c->setVisible (show);
    };

    showControls (shownBand >= 0);

    if (shownBand < 0)
        return;

    const auto bands = processorRef.getActiveBandsFromParams();
    const auto it = std::find_if (bands.begin(), bands.end(), [this] (const BandParameters& b) { return b.index == shownBand; });

    // The list holds active bands, so a selected band that has been switched off elsewhere is not
    // in it. The selection is then dropped for the whole processor, and the hint returns within
    // this same tick.
    if (it == bands.end())
    {
        shownBand = -1;
        processorRef.selectedBand = -1;
        showControls (false);
        repaint();
        return;
    }

    // A slider held by the mouse keeps its own position; writing the parameter's value back would
    // pull against the drag.
    const auto follow = [] (juce::Slider& slider, float value) {
        if (! slider.isMouseButtonDown())
            slider.setValue (value, juce::dontSendNotification);
    };

    follow (freqSlider, it->freq);
    follow (gainSlider, it->gain);
    follow (qSlider, it->q);
    muteButton.setToggleState (it->muted, juce::dontSendNotification);
}

void BandControlPanel::paint (juce::Graphics& g)
{
    using LF = VelorinLookAndFeel;

    g.fillAll (LF::bgMid);
    g.setColour (LF::gridColor);
    g.drawLine (0.0f, 0.0f, (float) getWidth(), 0.0f, 1.0f);

    if (shownBand < 0)
    {
        g.setColour (LF::textDim);
        g.setFont (velorinFont (13.0f));
        g.drawText (hintText, getLocalBounds(), juce::Justification::centred, true);
    }
}

// Lays out two rows inside margins of 8 and 4 pixels, with minimums that shrink the parts in a
// small panel. At 500 by 64, A is 484 and Rw 449: Mute starts at 364 and Delete at 432, both 60
// wide, and the frequency slider fills 43 to 364.
void BandControlPanel::resized()
{
    const int W = getWidth(), H = getHeight();
    const int A = std::max (W - 16, 0), Ah = std::max (H - 8, 0);
    const int L = std::min (A, 35);
    const int Rw = A - L;

    const int r1 = std::min (Ah, 28);
    const int Bw = std::min (Rw, 128);
    const int Mw = std::min (Rw, 60);
    const int G = std::min (Bw - Mw, 8);
    freqLabel.setBounds (8, 4, L, r1);
    muteButton.setBounds (8 + A - Bw, 4, Mw, r1);
    deleteButton.setBounds (8 + A - Bw + Mw + G, 4, Bw - Mw - G, r1);
    freqSlider.setBounds (8 + L, 4, Rw - Bw, r1);

    const int r2 = std::min (Ah - r1, 28);
    // The 17 is half of the Q label's 35, rounded down, so the gain and Q sliders come out equally
    // wide: with Rw 449 both get 207.
    const int Gw = std::min (Rw, Rw / 2 - 17);
    const int Ql = std::min (Rw - Gw, 35);
    gainLabel.setBounds (8, 4 + r1, L, r2);
    gainSlider.setBounds (8 + L, 4 + r1, Gw, r2);
    qLabel.setBounds (8 + L + Gw, 4 + r1, Ql, r2);
    qSlider.setBounds (8 + L + Gw + Ql, 4 + r1, Rw - Gw - Ql, r2);
}
