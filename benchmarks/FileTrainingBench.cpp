// Training from recorded files without the fit: checking, reading (24-bit WAV),
// aligning and analysing a 5-minute pair at 48 kHz and installing the playback
// copies, as the wizard's Train button does before the background fit starts.
#include "FileTraining.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
void writePair (const juce::File& pickupFile, const juce::File& micFile, int n)
{
    juce::Random r (5);
    juce::AudioBuffer<float> pickup (1, n), mic (1, n);
    float state = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        state = 0.97f * state + 0.03f * (2.0f * r.nextFloat() - 1.0f);
        pickup.setSample (0, i, 0.2f * (2.0f * r.nextFloat() - 1.0f) + 2.0f * state);
    }

    // The microphone: the pickup, 64 samples late and a little darker.
    float low = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float x = i >= 64 ? pickup.getSample (0, i - 64) : 0.0f;
        low += 0.3f * (x - low);
        mic.setSample (0, i, 0.5f * (x + low));
    }

    for (auto [file, buffer] : { std::pair { pickupFile, &pickup }, std::pair { micFile, &mic } })
    {
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (*buffer, 0, n);
    }
}

void BM_TrainFromFilesWithoutFit (benchmark::State& state)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("velorin_bench_files");
    dir.createDirectory();
    const auto pickupFile = dir.getChildFile ("pickup.wav"), micFile = dir.getChildFile ("mic.wav");
    writePair (pickupFile, micFile, 5 * 60 * 48000);

    VelorinProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    for (auto _ : state)
    {
        const auto status = FileTraining::loadRecordings (processor, pickupFile, micFile);

        if (status.isError)
            state.SkipWithError (status.message.toRawUTF8());
    }

    state.counters["frames"] = processor.trainingFrames.load();
    dir.deleteRecursively();
}
} // namespace

BENCHMARK (BM_TrainFromFilesWithoutFit)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
