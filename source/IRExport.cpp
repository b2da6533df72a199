#include "IRExport.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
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

std::unique_ptr<juce::AudioFormatWriter> openWavWriter (const juce::File& file, double rate)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);

    if (! stream->openedOk())
        return nullptr;

    // FileOutputStream appends to an existing file; start it afresh instead.
    if (! stream->setPosition (0) || stream->truncate().failed())
        return nullptr;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 32, {}, 0));

    if (writer != nullptr)
        stream.release();  // the writer owns the stream now

    return writer;
}

bool writeWav (const juce::File& file, const std::vector<float>& samples, double rate)
{
    // Whole or not at all: written under a hidden temporary name beside the
    // file and moved onto it once complete, so that the destination never
    // holds a part of a file and a failed write leaves a file there as it was.
    if (file.isDirectory())
        return false;

    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    auto writer = openWavWriter (temporary.getFile(), rate);

    if (writer == nullptr)
        return false;

    const float* channels[] = { samples.data() };
    const bool written = writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    writer.reset();  // finalises the header

    // The temporary file is deleted with `temporary` when it was not moved.
    return written && temporary.overwriteTargetFileWithTemporary();
}

Outcome exportToFile (VelorinProcessor& processor, const juce::File& destination, int length, double rate, QuackLevel level,
                      std::function<void (bool written)> onWritten)
{
    if (! processor.toneMatchActive.load() && processor.getActiveBandsFromParams().empty())
        return Outcome::nothingToExport;

    if (length < 1 || ! (rate > 0.0))
        return Outcome::invalidSettings;

    // The bands are read when the writer runs, so edits made during a
    // background fit are included. The writer runs either now or from the fit's
    // hand-back, which happens only while the processor exists.
    auto writer = [&processor, destination, length, rate, onWritten = std::move (onWritten)] (std::vector<float> ir) {
        const bool written = writeWav (destination, applyEq (ir, length, rate, processor.getActiveBandsFromParams()), rate);
        processor.exportsWaiting = std::max (processor.exportsWaiting - 1, 0);

        if (onWritten)
            onWritten (written);

        return written;
    };

    if (processor.transferFunction.valid && processor.toneMatchActive.load())
    {
        // Whether the live (or cached) responses served the request at once.
        // Shared, because a background fit calls the writer after this
        // function has returned.
        auto immediate = std::make_shared<int> (-1);  // -1 not yet, 0 failed, 1 written
        ++processor.exportsWaiting;
        processor.buildExportIR (length, rate, level, [writer, immediate] (std::vector<float> ir) {
            *immediate = writer (std::move (ir)) ? 1 : 0;
        });

        if (*immediate < 0)
            return Outcome::fitting;

        return *immediate == 1 ? Outcome::written : Outcome::writeFailed;
    }

    std::vector<float> unitImpulse ((size_t) length, 0.0f);
    unitImpulse[0] = 1.0f;
    ++processor.exportsWaiting;
    return writer (std::move (unitImpulse)) ? Outcome::written : Outcome::writeFailed;
}

Outcome exportToFile (VelorinProcessor& processor, const juce::File& destination, int length, double rate)
{
    return exportToFile (processor, destination, length, rate, (QuackLevel) processor.getQuackLevel());
}
} // namespace IRExport
