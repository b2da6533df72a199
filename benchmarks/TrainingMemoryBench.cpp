// Peak memory of `velorin match` on a 2-hour pair at 48 kHz: the recorded
// guitar pair (../shared/fixtures/guitar-pair, 40 s) looped to two hours and
// written as 24-bit WAV files (about 1 GB each), then matched in-process
// exactly as the command-line tool does. Its own program, so that the peak it
// reports (the process's maximum resident set) is the match's alone: nothing
// else in it holds more than one block of audio.
//
//   velorin_memory_bench [--benchmark_filter=...]   (the files go to the
//   temporary folder, or to $VELORIN_BENCH_DIR, and are removed afterwards)
#include "CliApp.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include <sys/resource.h>

namespace
{
juce::File fixture (const char* name)
{
    return juce::File (VELORIN_FIXTURES_DIR).getChildFile ("guitar-pair").getChildFile (name);
}

// Writes `source` looped to `seconds`, block by block.
bool writeLooped (const juce::File& source, const juce::File& out, double seconds)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));

    if (reader == nullptr)
        return false;

    out.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (out), reader->sampleRate, 1, 24, {}, 0));

    if (writer == nullptr)
        return false;

    const auto total = (juce::int64) (seconds * reader->sampleRate);
    juce::AudioBuffer<float> block (1, 1 << 16);

    for (juce::int64 done = 0; done < total;)
    {
        const auto at = done % reader->lengthInSamples;
        const int n = (int) std::min<juce::int64> ({ block.getNumSamples(), total - done, reader->lengthInSamples - at });
        reader->read (&block, 0, n, at, true, false);

        if (! writer->writeFromAudioSampleBuffer (block, 0, n))
            return false;

        done += n;
    }

    return true;
}

long peakResidentKb()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_MatchTwoHourPairPeakMemory (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    const auto* where = std::getenv ("VELORIN_BENCH_DIR");
    const auto dir = (where != nullptr ? juce::File (where) : juce::File::getSpecialLocation (juce::File::tempDirectory))
                         .getChildFile ("velorin_memory_bench");
    dir.createDirectory();
    const auto pickup = dir.getChildFile ("pickup.wav"), mic = dir.getChildFile ("mic.wav"), ir = dir.getChildFile ("ir.wav");
    const double seconds = 2.0 * 3600.0;

    if (! fixture ("pickup.wav").existsAsFile() || ! writeLooped (fixture ("pickup.wav"), pickup, seconds)
        || ! writeLooped (fixture ("mic.wav"), mic, seconds))
    {
        state.SkipWithError ("the recorded fixtures are not there, or the 2-hour files could not be written");
        dir.deleteRecursively();
        return;
    }

    const long before = peakResidentKb();
    int code = 0;
    std::ostringstream out, err;

    for (auto _ : state)
        code = Cli::run ({ "match", "--pickup", pickup.getFullPathName().toStdString(), "--mic", mic.getFullPathName().toStdString(),
                                    "--out", ir.getFullPathName().toStdString() },
                                  { out, err, false });

    if (code != 0)
        state.SkipWithError (("the match failed: " + err.str()).c_str());

    state.counters["peak_MB"] = (double) peakResidentKb() / 1024.0;
    state.counters["peak_MB_before_match"] = (double) before / 1024.0;
    state.counters["audio_minutes"] = seconds / 60.0;
    dir.deleteRecursively();
}
} // namespace

BENCHMARK (BM_MatchTwoHourPairPeakMemory)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

BENCHMARK_MAIN();
