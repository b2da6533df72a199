#include "CliApp.h"

#include "CliOptions.h"
#include "DemoPair.h"
#include "FileTraining.h"
#include "IRExport.h"
#include "MatchPlot.h"
#include "MatchReport.h"
#include "MessagePump.h"
#include "PluginProcessor.h"
#include "StagedOutputs.h"
#include "ThirdOctaves.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace Cli
{
namespace
{
constexpr int blockSize = 512;
constexpr int fitTimeoutMs = 30 * 60 * 1000;    // a fit of 8192 samples takes seconds; this only stops a hang
constexpr int installTimeoutMs = 20000;

// A progress display for the waits on the background fit, on stderr.
class Progress
{
public:
    Progress (Streams& s, std::string label) : streams (s), label (std::move (label)) {}

    void update (float fraction)
    {
        const int percent = juce::jlimit (0, 100, (int) std::floor (fraction * 100.0f));

        if (streams.errIsTerminal)
        {
            const auto now = juce::Time::getMillisecondCounter();

            if (percent == shown || (now - lastDraw < 100 && percent < 100))
                return;

            lastDraw = now;
            const int filled = percent * width / 100;
            streams.err << '\r' << label << " [" << std::string ((size_t) filled, '#')
                        << std::string ((size_t) (width - filled), '.') << "] " << percent << "%" << std::flush;
        }
        else
        {
            // One line per tenth, so that a log stays short.
            if (percent / 10 == shown / 10 && shown >= 0)
                return;

            streams.err << label << ": " << (percent / 10 * 10) << "%\n" << std::flush;
        }

        shown = percent;
    }

    void finish()
    {
        if (streams.errIsTerminal && shown >= 0)
            streams.err << '\n' << std::flush;
    }

private:
    static constexpr int width = 30;
    Streams& streams;
    std::string label;
    int shown = -1;
    juce::uint32 lastDraw = 0;
};

int fail (Streams& s, const juce::String& message)
{
    s.err << "velorin: " << message << "\n";
    return exitFailure;
}

// The rate of an audio file, or 0 when it cannot be read.
double fileRate (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return reader != nullptr && reader->sampleRate > 0.0 && std::isfinite (reader->sampleRate) ? reader->sampleRate : 0.0;
}

// The samples of `file` when it is a mono 32-bit float WAV of `length`
// samples at `rate`; empty otherwise.
std::vector<float> readExpectedIR (const juce::File& file, int length, double rate)
{
    juce::WavAudioFormat wav;
    const std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr || reader->numChannels != 1 || reader->bitsPerSample != 32 || ! reader->usesFloatingPointData
        || reader->lengthInSamples != length || reader->sampleRate != rate)
        return {};

    juce::AudioBuffer<float> buffer (1, length);

    if (! reader->read (&buffer, 0, length, 0, true, false))
        return {};

    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + length };
}

// Waits until every fit has been handed back, showing fitProgress.
bool waitForFits (VelorinProcessor& p, Streams& s, const std::string& label)
{
    if (p.fitsRunning.load() == 0)
        return true;

    Progress progress (s, label);
    const bool done = MessagePump::pumpUntil ([&p] { return p.fitsRunning.load() == 0; }, fitTimeoutMs,
                                 [&] { progress.update (p.fitProgress.load()); });
    if (done)
        progress.update (1.0f);
    progress.finish();
    return done;
}

// The processor's output for `count` samples of `input` (null: silence),
// block by block through processBlock; with `out`, written there with the
// processor's latency removed, so that it lines up with the input (finish()
// plays the latency's worth of silence that brings out the rest).
class Renderer
{
public:
    Renderer (VelorinProcessor& p, juce::AudioFormatWriter* out)
        : processor (p), writer (out), toSkip (std::max (p.getLatencySamples(), 0)) {}

    bool add (const float* input, size_t count)
    {
        for (size_t start = 0; start < count; start += blockSize)
        {
            const int n = (int) std::min<size_t> (blockSize, count - start);
            buffer.setSize (1, n, false, false, true);
            buffer.clear();

            if (input != nullptr)
                buffer.copyFrom (0, 0, input + start, n);

            processor.processBlock (buffer, midi);

            const int skipped = std::min (toSkip, n);
            toSkip -= skipped;

            if (writer != nullptr && n > skipped)
            {
                const float* channels[] = { buffer.getReadPointer (0, skipped) };

                if (! writer->writeFromFloatArrays (channels, 1, n - skipped))
                    return false;
            }
        }

        return true;
    }

    bool finish() { return add (nullptr, (size_t) std::max (processor.getLatencySamples(), 0)); }

private:
    VelorinProcessor& processor;
    juce::AudioFormatWriter* writer;
    int toSkip;
    juce::AudioBuffer<float> buffer { 1, blockSize };
    juce::MidiBuffer midi;
};

// Streams the whole of both recordings once more: their third-octave power
// spectra for the report and, with `render`, the pickup through the
// processor into it. Holds a chunk of each at a time.
juce::String streamRecordings (const MatchOptions& m, ThirdOctaves::PowerSpectrumSum& pickupPower,
                               std::vector<double>& micSpectrum, Renderer* render)
{
    FileTraining::RecordingPair pair;

    // The first take (training has checked every length already).
    if (const auto status = pair.open (m.pickup, m.mic, FileTraining::minimumTakeLength); status.isError)
        return status.message;

    // A stereo microphone's spectrum is its two channels' power average, as
    // in training.
    ThirdOctaves::PowerSpectrumSum micPower, micRightPower;
    const bool stereo = pair.stereoMic();
    constexpr int chunk = 1 << 16;
    std::vector<float> pickup (chunk), mic (chunk), micRight (stereo ? chunk : 0);

    for (juce::int64 start = 0; start < pair.length(); start += chunk)
    {
        const int n = (int) std::min<juce::int64> (chunk, pair.length() - start);

        if (const auto status = pair.read (start, start, n, pickup.data(), mic.data(), stereo ? micRight.data() : nullptr); status.isError)
            return status.message;

        // A file found to end early is used only as far as its data goes.
        const auto valid = (size_t) std::clamp<juce::int64> (pair.length() - start, 0, n);
        pickupPower.add (pickup.data(), valid);
        micPower.add (mic.data(), valid);

        if (stereo)
            micRightPower.add (micRight.data(), valid);

        if (render != nullptr && ! render->add (pickup.data(), valid))
            return "Could not write " + m.render.getFullPathName();
    }

    if (render != nullptr && ! render->finish())
        return "Could not write " + m.render.getFullPathName();

    micSpectrum = micPower.power();

    if (stereo)
        for (size_t k = 0; k < micSpectrum.size() && k < micRightPower.power().size(); ++k)
            micSpectrum[k] = 0.5 * (micSpectrum[k] + micRightPower.power()[k]);

    return {};
}

int runMatch (const MatchOptions& m, Streams& s)
{
    std::vector<FileTraining::Take> takes { { m.pickup, m.mic } };

    for (size_t i = 0; i < m.morePickups.size() && i < m.moreMics.size(); ++i)
        takes.push_back ({ m.morePickups[i], m.moreMics[i] });

    std::vector<std::pair<juce::File, const char*>> inputs;

    for (const auto& take : takes)
    {
        inputs.emplace_back (take.pickup, "Pickup");
        inputs.emplace_back (take.mic, "Microphone");
    }

    for (const auto& [file, what] : inputs)
    {
        if (file.isDirectory())
            return fail (s, juce::String (what) + " file is a folder: " + file.getFullPathName());

        if (! file.existsAsFile())
            return fail (s, juce::String (what) + " file not found: " + file.getFullPathName());
    }

    const bool all = m.character == characterAll;
    std::vector<std::pair<int, juce::File>> irs;

    for (int level = 0; level < 3; ++level)
        if (all || level == m.character)
            irs.emplace_back (level, irFileFor (m.out, level, all));

    for (const auto& f : { m.out, m.render, m.plot })
        if (f != juce::File() && ! f.getParentDirectory().isDirectory())
            return fail (s, "Output folder does not exist: " + f.getParentDirectory().getFullPathName());

    // The processor runs at the recordings' rate, so that the recordings are
    // analysed, played and rendered without resampling. An unreadable pickup
    // file gets its message from the training below.
    const double pickupRate = fileRate (m.pickup);
    const double rate = pickupRate > 0.0 ? pickupRate : 48000.0;
    const double irRate = m.rate > 0.0 ? m.rate : (rate == 44100.0 || rate == 48000.0 || rate == 96000.0 ? rate : 48000.0);
    const int renderLevel = all ? 1 : m.character;

    VelorinProcessor p;
    auto layout = p.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();

    if (! p.setBusesLayout (layout))
        return fail (s, "Could not set up the processor.");

    p.prepareToPlay (rate, blockSize);
    p.setNoiseCorrection (m.noiseCorrection);

    if (auto* amount = p.parameters.getParameter (VelorinProcessor::matchAmountID))
        amount->setValueNotifyingHost (amount->convertTo0to1 ((float) m.amountPercent));

    // The hand-back of the fit loads the selected character.
    p.selectQuackLevel (renderLevel);

    // The tool streams the recordings (its memory does not grow with their
    // length): the analysis now, the report's spectra and the render after the
    // fit. The judge's verdict is the application's, in the same words.
    const auto status = FileTraining::loadTakes (p, takes, FileTraining::Keep::nothing);

    if (status.isError)
        return fail (s, status.file == juce::File() ? status.message : status.message + " " + status.file.getFullPathName());

    if (status.isWarning)
        s.err << "velorin: warning: " << status.message << "\n";

    MatchReport report;
    report.amountPercent = m.amountPercent;
    report.lagSamples = status.verdict.lagSamples;
    report.offsetSamples = status.verdict.offsetSamples;
    report.driftPpm = status.verdict.driftPpm;
    report.alignment = status.verdict.alignment();

    // Several takes: each one's own verdict, or why it was left out.
    if (status.takes.size() > 1)
    {
        for (const auto& take : status.takes)
        {
            const auto& v = take.status.verdict;
            report.takes.push_back ({ take.take.pickup.getFileName().toStdString(), take.take.mic.getFileName().toStdString(),
                                      ! take.status.isError, take.status.isError ? take.status.message.toStdString() : v.summary() + ", " + std::to_string (v.frames) + " frames",
                                      v.offsetSamples, v.driftPpm, v.lagSamples, v.coherence, take.status.isError ? 0 : v.frames });
        }
    }
    report.sampleRate = status.verdict.sampleRate;
    report.framesUsed = status.verdict.frames;
    report.coherence = status.verdict.coherence;
    report.bandHz = MatchMeter::bandCentresHz();

    const auto fitStarted = juce::Time::getMillisecondCounterHiRes();
    p.generateTransferFunction();

    if (! waitForFits (p, s, "Fitting") || ! p.toneMatchActive.load())
        return fail (s, "The fit did not succeed.");

    report.fitSeconds = (juce::Time::getMillisecondCounterHiRes() - fitStarted) / 1000.0;

    // Every output is written under a temporary name beside its target and
    // moved into place only when all of them were written.
    StagedOutputs outputs;
    std::unique_ptr<juce::AudioFormatWriter> renderWriter;

    if (m.render != juce::File())
    {
        // The convolution builds the new response on its own thread and swaps
        // it in during a later block, with a short crossfade: play silence
        // until the swap has happened, then a quarter of a second more for the
        // crossfade.
        const auto fittedSize = (int) p.fittedIRs.irs[(size_t) renderLevel].size();
        Renderer warmUp (p, nullptr);

        if (! MessagePump::pumpUntil ([&] {
                warmUp.add (nullptr, blockSize);
                return p.convolution.engine->getCurrentIRSize() == fittedSize;
            }, installTimeoutMs))
            return fail (s, "The fitted response was not taken up by the convolution.");

        warmUp.add (nullptr, (size_t) (rate / 4));

        const auto temp = outputs.stage (m.render);
        renderWriter = temp == juce::File() ? nullptr : IRExport::openWavWriter (temp, rate);

        if (renderWriter == nullptr)
            return fail (s, "Could not write " + m.render.getFullPathName());
    }

    ThirdOctaves::PowerSpectrumSum pickupPower;
    std::vector<double> micPower;
    Renderer render (p, renderWriter.get());

    if (const auto problem = streamRecordings (m, pickupPower, micPower, renderWriter != nullptr ? &render : nullptr); problem.isNotEmpty())
        return fail (s, problem);

    if (renderWriter != nullptr)
    {
        renderWriter.reset();   // finalises the header
        report.render = { m.render.getFullPathName().toStdString(), characterName (renderLevel), p.fittedIRs.irLength, rate };
    }

    report.noiseCorrection = m.noiseCorrection;
    estimateMicNoise (report, p.plainMicPower, p.micNoiseFloor, p.spectra.micPower);
    MatchMeter meter (pickupPower.power(), micPower, rate);
    meter.removeMicNoise (report.micNoiseRemovedDb);

    // The picture shows what the match was learned from, taken before the
    // export fits below can touch anything.
    MatchPlot plot;
    plot.pickupName = m.pickup.getFileName().toStdString();
    plot.micName = m.mic.getFileName().toStdString();
    plot.spectraRate = p.spectra.sampleRate;
    plot.pickupPower = p.spectra.pickupPower;
    plot.micPower = p.spectra.micPower;
    plot.noiseCorrection = m.noiseCorrection;
    plot.transferHz = p.transferFunction.frequencyHz;
    plot.transferDb = p.transferFunction.magnitudeDb;
    plot.bandHz = report.bandHz;
    plot.framesUsed = report.framesUsed;
    plot.coherence = report.coherence;

    for (const auto& [level, file] : irs)
    {
        const auto temp = outputs.stage (file);

        if (temp == juce::File())
            return fail (s, "Could not write " + file.getFullPathName());

        // The export reads the selected character; a length the live fit does
        // not cover is fitted in the background first.
        p.selectQuackLevel (level);
        const auto exportStarted = juce::Time::getMillisecondCounterHiRes();
        IRExport::exportToFile (p, temp, m.length, irRate);
        const bool fitted = waitForFits (p, s, "Fitting the " + std::to_string (m.length) + "-sample IR");
        report.fitSeconds += (juce::Time::getMillisecondCounterHiRes() - exportStarted) / 1000.0;
        const auto written = fitted ? readExpectedIR (temp, m.length, irRate) : std::vector<float>();

        if (written.empty())
            return fail (s, "Could not write " + file.getFullPathName());

        // The report judges the file as written: its length, its rate.
        IrMatch match { characterName (level), file.getFullPathName().toStdString(), m.length, irRate, {}, 0.0 };
        meter.measure (match, written, irRate);

        if (m.plot != juce::File())
            plot.irs.push_back ({ match.character, file.getFileName().toStdString(), written, irRate, match.bandDb, match.rmsDb });

        report.irs.push_back (std::move (match));
    }

    if (m.plot != juce::File())
    {
        const auto temp = outputs.stage (m.plot);

        if (temp == juce::File() || ! writePng (plot.draw(), temp))
            return fail (s, "Could not write " + m.plot.getFullPathName());

        report.plotFile = m.plot.getFullPathName().toStdString();
    }

    if (const auto failed = outputs.commit(); failed != juce::File())
        return fail (s, "Could not write " + failed.getFullPathName() + "; no file was written or replaced.");

    s.out << (m.json ? toJson (report) + "\n" : toText (report)) << std::flush;
    return exitOk;
}
} // namespace

int run (const std::vector<std::string>& args, Streams streams)
{
    const auto parsed = parse (args, juce::File::getCurrentWorkingDirectory());

    if (! parsed.ok)
    {
        streams.err << "velorin: " << parsed.message << "\n";

        if (parsed.showUsage)
            streams.err << "\n" << helpText ("");

        return parsed.exitCode;
    }

    const auto& command = parsed.command;

    switch (command.kind)
    {
        case Command::Kind::help:
            streams.out << helpText (command.helpTopic);
            return exitOk;

        case Command::Kind::version:
            streams.out << versionText();
            return exitOk;

        case Command::Kind::demo:
        {
            const auto error = DemoPair::writePair (command.demoDir);

            if (error.isNotEmpty())
                return fail (streams, error);

            streams.out << "Wrote " << command.demoDir.getChildFile ("pickup.wav").getFullPathName() << "\n"
                        << "Wrote " << command.demoDir.getChildFile ("mic.wav").getFullPathName() << "\n";
            return exitOk;
        }

        case Command::Kind::match:
            return runMatch (command.match, streams);
    }

    return exitFailure;
}
} // namespace Cli
