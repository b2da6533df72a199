// One full repaint of the editor's main view at 900 by 600 into an image: the
// spectrum display with both spectra of the real guitar pair and its transfer
// curve, the EQ curve editor with 16 active bands, and the band panel with a
// band selected. The editor refreshes every 33 ms; this is the share of that
// which painting takes (on a display the framework also composites, which is
// not counted here).
#include "EditorScene.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_EditorMainViewRepaint (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    VelorinProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 512);   // as a host does before preparing
    p.prepareToPlay (48000.0, 512);

    if (! editorscene::trainFromGuitarPair (p))
    {
        editorscene::syntheticTransferFunction (p);
        state.SetLabel ("synthetic spectra (fixture missing)");
    }

    p.cancelFits();   // the picture needs the transfer function, not the responses
    p.toneMatchActive.store (true);
    editorscene::setBands (p, 16);
    p.selectedBand = 5;

    VelorinEditor editor (p);
    editor.timerCallback();
    editor.bandControlPanel.updateControls();
    editorscene::publishDisplayFrame (p);

    juce::Image image (juce::Image::ARGB, 900, 600, true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (450, 300));
    }
}
BENCHMARK (BM_EditorMainViewRepaint)->Unit (benchmark::kMillisecond);
} // namespace
