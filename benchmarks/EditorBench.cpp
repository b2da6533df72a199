// One full repaint of the editor's main view at 900 by 600 into an image: the
// spectrum display with both spectra of the real guitar pair and its transfer
// curve, the EQ curve editor with 16 active bands, and the band panel with a
// band selected. The editor refreshes every 33 ms; this is the share of that
// which painting takes (on a display the framework also composites, which is
// not counted here).
#include "EditorScene.h"

#include <benchmark/benchmark.h>

#include <cmath>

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

// One editor tick of the two level meters while audio plays: taking what the
// audio thread measured, the ballistics, and repainting both meters (each
// tick moves them here, so each repaints). The editor ticks every 33 ms.
void BM_LevelMetersTick (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    VelorinProcessor p;
    p.prepareToPlay (48000.0, 512);
    MatchStrip strip (p);
    strip.setSize (MatchStrip::preferredWidth, 400);

    juce::AudioBuffer<float> block (2, 1600);
    juce::Image image (juce::Image::ARGB, strip.getWidth(), strip.getHeight(), true);
    int tick = 0;

    for (auto _ : state)
    {
        // 33 ms of audio at a level that changes from tick to tick.
        const float level = 0.1f + 0.8f * (float) (tick++ % 10) / 10.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (c, i, level * std::sin (0.05f * (float) i));
        state.PauseTiming();
        p.inputLevel.measure (block.getArrayOfReadPointers(), 2, block.getNumSamples());
        p.outputLevel.measure (block.getArrayOfReadPointers(), 2, block.getNumSamples());
        state.ResumeTiming();

        strip.updateState (0.033);
        juce::Graphics g (image);
        for (auto* meter : { &strip.inputMeter, &strip.outputMeter })
        {
            juce::Graphics::ScopedSaveState save (g);
            g.setOrigin (meter->getPosition());
            meter->paintEntireComponent (g, true);
        }
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
}
BENCHMARK (BM_LevelMetersTick)->Unit (benchmark::kMicrosecond);
} // namespace
