#include "IRExport.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace IRExport
{
std::vector<float> applyEq (const std::vector<float>& ir, int length, double rate, const std::vector<BandParameters>& bands)
{
    std::vector<float> y ((size_t) std::max (length, 0), 0.0f);
    std::copy_n (ir.begin(), std::min (ir.size(), y.size()), y.begin());

    for (const auto& band : bands)
    {
        if (band.muted || std::abs (band.gain) < BandBiquad::gainThresholdDb)
            continue;

        BandBiquad filter;
        filter.setDesign (band, (float) rate);
        filter.resetMemories();
        filter.process (y.data(), (int) y.size());
    }

    return y;
}

bool writeWav (const juce::File& file, const std::vector<float>& samples, double rate)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);

    if (! stream->openedOk())
        return false;

    // FileOutputStream appends to an existing file; start it afresh instead.
    if (! stream->setPosition (0) || stream->truncate().failed())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 32, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();  // the writer owns the stream now

    const float* channels[] = { samples.data() };
    const bool written = writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    writer.reset();  // finalises the header
    return written;
}

void exportToFile (VelorinProcessor& processor, const juce::File& destination, int length, double rate)
{
    if (! processor.toneMatchActive.load() && processor.getActiveBandsFromParams().empty())
        return;

    if (length < 1 || ! (rate > 0.0))
        return;

    const auto level = (QuackLevel) processor.getQuackLevel();

    // The bands are read when the writer runs, so edits made during a
    // background fit are included. The writer runs either now or from the fit's
    // hand-back, which happens only while the processor exists.
    auto writer = [&processor, destination, length, rate] (std::vector<float> ir) {
        writeWav (destination, applyEq (ir, length, rate, processor.getActiveBandsFromParams()), rate);
    };

    if (processor.transferFunction.valid && processor.toneMatchActive.load())
    {
        processor.buildExportIR (length, rate, level, std::move (writer));
        return;
    }

    std::vector<float> unitImpulse ((size_t) length, 0.0f);
    unitImpulse[0] = 1.0f;
    writer (std::move (unitImpulse));
}
} // namespace IRExport
