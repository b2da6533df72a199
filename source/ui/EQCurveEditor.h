#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "EqBiquad.h"

#include <array>
#include <functional>
#include <vector>

class VelorinProcessor;

// The EQ bands as draggable nodes and their combined response as a curve,
// laid transparently over the spectrum display with the same axes.
class EQCurveEditor : public juce::Component
{
public:
    static constexpr float hitRadius = 16.0f;

    explicit EQCurveEditor (VelorinProcessor& p);
    ~EQCurveEditor() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

    // The wheel over a node changes its Q (up narrows the band); a turn of
    // the wheel is one step of the EQ history. Elsewhere the wheel is left
    // to the window.
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;

    // The band whose node lies nearest to (x, y), strictly within the hit
    // radius; the earlier band wins a tie. -1 when none.
    int bandAt (float x, float y) const;

    // Applies a choice of a band's right-click menu (1 delete, 2 mute/unmute,
    // 3 reset Q; anything else does nothing).
    void applyMenuChoice (int band, int choice);

    // Shows the right-click menu and later calls back with the choice. Shows
    // the popup asynchronously by default; tests replace it to pick an item.
    std::function<void (juce::PopupMenu, std::function<void (int)>)> showMenu;

    // Where a band's node is drawn: at its frequency and gain, held inside
    // the view (a band above or below the view's levels sits on its edge).
    juce::Point<float> nodePosition (const BandParameters& band) const;

    // The text by a node: its frequency as the band panel shows it, and its
    // gain too when the node is held at an edge of the view.
    static juce::String nodeLabel (const BandParameters& band);

    // Where a node's label is drawn: just wide enough for its text, over (or
    // under) the node, and always whole inside the view.
    juce::Rectangle<int> labelBounds (const BandParameters& band) const;
    static constexpr float labelFontHeight = 10.0f;

    // The sample rate the curve is drawn for: the processor's current rate, or
    // the rate its filters were last designed at while it has none.
    float curveSampleRate() const;

    // A short word over the view on what a gesture could not do (a band
    // asked for when all sixteen are in use); it goes after noticeSeconds.
    juce::String notice;
    static constexpr double noticeSeconds = 4.0;
    static constexpr const char* allBandsInUseText = "All 16 EQ bands are in use: delete one to add another.";
    void showNotice (const juce::String& text);
    juce::Rectangle<int> noticeBounds() const;

    VelorinProcessor& processorRef;
    int dragBand = -1;
    bool dragging = false;

    // Deletes the band (its node's menu, the band panel's Delete, the Delete
    // key), as one step of the EQ history.
    static void deleteBand (VelorinProcessor& p, int band);

private:
    double noticeUntil = 0.0;
    int wheelBand = -1;            // the band the last wheel step changed
    double lastWheelTime = 0.0;    // when (seconds); steps within wheelTurnSeconds are one turn
    static constexpr double wheelTurnSeconds = 0.6;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQCurveEditor)
};
