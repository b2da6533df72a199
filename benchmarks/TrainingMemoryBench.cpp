// Peak memory of `velorin match` on a 2-hour pair at 48 kHz: the recorded
// guitar pair (../shared/fixtures/guitar-pair, 40 s) looped to two hours and
// written as 24-bit WAV files (about 1 GB each; the microphone 1.5 s late, as
// from a recorder of its own), then matched in-process exactly as the
// command-line tool does; and the CPU time of its coarse alignment alone. Its own program, so that the peak it
// reports (the process's maximum resident set) is the match's alone: nothing
// else in it holds more than one block of audio.
//
//   velorin_memory_bench [--benchmark_filter=...]   (the files go to the
//   temporary folder, or to $VELORIN_BENCH_DIR, and are removed afterwards)
#include "CliApp.h"
#include "FileTraining.h"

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

// Writes `source` looped to `seconds`, block by block, after `leadSeconds` of
// silence (a recorder started that much earlier).
bool writeLooped (const juce::File& source, const juce::File& out, double seconds, double leadSeconds = 0.0)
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
    block.clear();

    for (auto lead = (juce::int64) (leadSeconds * reader->sampleRate); lead > 0; lead -= block.getNumSamples())
        if (! writer->writeFromAudioSampleBuffer (block, 0, (int) std::min<juce::int64> (lead, block.getNumSamples())))
            return false;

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

// The 2-hour pair, written once for both benchmarks: the microphone on a
// recorder of its own, started 1.5 s before the pickup's.
struct TwoHourPair
{
    juce::File dir, pickup, mic;
    bool ok = false;

    TwoHourPair()
    {
        const auto* where = std::getenv ("VELORIN_BENCH_DIR");
        dir = (where != nullptr ? juce::File (where) : juce::File::getSpecialLocation (juce::File::tempDirectory)).getChildFile ("velorin_memory_bench");
        dir.createDirectory();
        pickup = dir.getChildFile ("pickup.wav");
        mic = dir.getChildFile ("mic.wav");
        ok = fixture ("pickup.wav").existsAsFile() && writeLooped (fixture ("pickup.wav"), pickup, seconds)
             && writeLooped (fixture ("mic.wav"), mic, seconds, lead);
    }

    ~TwoHourPair() { dir.deleteRecursively(); }

    static constexpr double seconds = 2.0 * 3600.0, lead = 1.5;
};

TwoHourPair& twoHourPair()
{
    static TwoHourPair pair;
    return pair;
}

// The alignment of the 2-hour pair: the coarse search over the whole overlap
// and the clock drift's measurement, with the CPU time they take (reading
// the files included).
void BM_AlignTwoHourPair (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    auto& files = twoHourPair();

    if (! files.ok)
    {
        state.SkipWithError ("the recorded fixtures are not there, or the 2-hour files could not be written");
        return;
    }

    FileTraining::Alignment found;

    for (auto _ : state)
    {
        FileTraining::RecordingPair pair;

        if (const auto s = pair.open (files.pickup, files.mic); s.isError || FileTraining::findAlignment (pair, found).isError)
            state.SkipWithError ("the pair could not be read");
    }

    state.counters["offset_ms"] = (double) found.offset / 48.0;
    state.counters["drift_ppm"] = found.drift * 1.0e6;
    state.counters["audio_minutes"] = TwoHourPair::seconds / 60.0;
}

void BM_MatchTwoHourPairPeakMemory (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    auto& files = twoHourPair();
    const auto pickup = files.pickup, mic = files.mic, ir = files.dir.getChildFile ("ir.wav");
    const double seconds = TwoHourPair::seconds;

    if (! files.ok)
    {
        state.SkipWithError ("the recorded fixtures are not there, or the 2-hour files could not be written");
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
}
} // namespace

BENCHMARK (BM_AlignTwoHourPair)->Unit (benchmark::kSecond)->Iterations (3)->MeasureProcessCPUTime();
BENCHMARK (BM_MatchTwoHourPairPeakMemory)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

BENCHMARK_MAIN();
