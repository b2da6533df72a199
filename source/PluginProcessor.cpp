#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "MatchAmount.h"
#include "ThirdOctaves.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

const std::array<const char*, VelorinProcessor::numBandFields> VelorinProcessor::bandFieldKeys {
    "active", "muted", "freq", "gain", "q"
};

namespace
{
constexpr int fieldActive = 0, fieldMuted = 1, fieldFreq = 2, fieldGain = 3, fieldQ = 4;

bool isOn (const std::atomic<float>* raw) noexcept
{
    return VelorinProcessor::isSwitchOn (raw->load());
}
} // namespace

//==============================================================================
VelorinProcessor::VelorinProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)),
      parameters (*this, nullptr, "Parameters", createParameterLayout())
{
    // The weak-reference master is made here, on the constructing thread, so
    // that a host restoring the state on another thread does not create it
    // concurrently with a fit started on the message thread.
    [[maybe_unused]] const juce::WeakReference<VelorinProcessor> master (this);

    bypassParam = parameters.getRawParameterValue ("bypass");
    hostBypassParameter = parameters.getParameter ("bypass");

    for (int b = 0; b < numBands; ++b)
        for (int k = 0; k < numBandFields; ++k)
            bandParamPtrs[(size_t) b][(size_t) k] = parameters.getRawParameterValue (bandParamID (b, bandFieldKeys[(size_t) k]));

    matchAmountParam = parameters.getRawParameterValue (matchAmountID);

    // The amount and the compare gain follow their settings from the message
    // thread; the audio thread only reads what this hands it.
    startTimer (followIntervalMs);
}

VelorinProcessor::~VelorinProcessor()
{
    stopTimer();

    // A job that outlives cancelFits' time-out is waited for by the fitter's
    // destructor; it touches nothing of the processor itself.
    cancelFits();
    masterReference.clear();
}

juce::AudioProcessorValueTreeState::ParameterLayout VelorinProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));

    for (int b = 0; b < numBands; ++b)
    {
        const auto id = [b] (const char* key) { return juce::ParameterID { bandParamID (b, key), 1 }; };
        const auto name = "Band " + juce::String (b + 1) + " ";

        juce::NormalisableRange<float> freqRange (20.0f, 20000.0f, 0.0f, 0.3f);
        juce::NormalisableRange<float> gainRange (-24.0f, 24.0f, 0.1f, 1.0f);
        juce::NormalisableRange<float> qRange (0.1f, 10.0f, 0.0f, 0.5f);

        layout.add (std::make_unique<juce::AudioParameterBool> (id ("active"), name + "Active", false));
        layout.add (std::make_unique<juce::AudioParameterBool> (id ("muted"), name + "Muted", false));
        layout.add (std::make_unique<juce::AudioParameterFloat> (id ("freq"), name + "Freq", freqRange, 1000.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (id ("gain"), name + "Gain", gainRange, 0.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (id ("q"), name + "Q", qRange, 1.0f));
    }

    // Appended after the 81 parameters above, so that their indices stay.
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { matchAmountID, 1 }, "Match amount",
        juce::NormalisableRange<float> (MatchAmount::minPercent, MatchAmount::maxPercent, 0.1f), MatchAmount::defaultPercent,
        juce::AudioParameterFloatAttributes().withLabel ("%")));

    return layout;
}

juce::String VelorinProcessor::bandParamID (int band, const juce::String& field)
{
    return "band" + juce::String (band) + "_" + field;
}

juce::RangedAudioParameter* VelorinProcessor::getBandParameter (int band, const juce::String& field)
{
    return parameters.getParameter (bandParamID (band, field));
}

std::vector<BandParameters> VelorinProcessor::getActiveBandsFromParams() const
{
    std::vector<BandParameters> bands;

    for (int b = 0; b < numBands; ++b)
    {
        const auto& p = bandParamPtrs[(size_t) b];

        if (isOn (p[fieldActive]))
            bands.push_back ({ p[fieldFreq]->load(), p[fieldGain]->load(), p[fieldQ]->load(), isOn (p[fieldMuted]), b });
    }

    return bands;
}

//==============================================================================
bool VelorinProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainIn = layouts.getMainInputChannelSet();

    if (mainIn != juce::AudioChannelSet::mono() && mainIn != juce::AudioChannelSet::stereo())
        return false;

    if (layouts.getMainOutputChannelSet() != mainIn)
        return false;

    if (layouts.inputBuses.size() >= 2)
    {
        const auto side = layouts.getChannelSet (true, 1);

        if (side.size() >= 1 && side != juce::AudioChannelSet::mono() && side != juce::AudioChannelSet::stereo())
            return false;
    }

    return true;
}

void VelorinProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    analysisSampleRate = sampleRate;
    hostSampleRate = sampleRate;

    analyzer.resetRings();
    analyzer.resetAccumulators();

    // The framework never runs prepareToPlay concurrently with processBlock,
    // so the audio thread's mixing buffer is resized while it is unused.
    pickupMix.assign ((size_t) std::max (maximumBlockSize, 0), 0.0f);
    transportFollowed = false;
    lastCapturedBlock = 0;

    convolution.prepare (sampleRate, maximumBlockSize);

    eqSampleRate = sampleRate;
    resetEqMemories (true);

    // Room for the input of a whole block, for mixing the matched sound with
    // the compared pickup (a larger block than announced is switched at once).
    dryCopy.setSize (2, std::max (1, maximumBlockSize));
    compareMix = comparing.load() ? 1.0f : 0.0f;
    playedCompareGain = compareGain.load();

    // Recordings loaded for playback follow the new rate. The framework never runs
    // prepareToPlay concurrently with processBlock; the swap itself still goes
    // through the recordings' hand-over. It belongs to the message thread (the
    // standalone application prepares there when the device changes); a host that
    // prepares on another thread gets it done there shortly afterwards.
    if (recordingSampleRate > 0.0 && playbackSampleRate > 0.0 && sampleRate != playbackSampleRate)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            resampleRecordingsForHostRate();
        else
            juce::MessageManager::callAsync ([weak = juce::WeakReference<VelorinProcessor> (this)] {
                if (auto* self = weak.get())
                    self->resampleRecordingsForHostRate();
            });
    }

    const int latency = convolution.getLatency();

    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void VelorinProcessor::releaseResources()
{
    analyzer.resetRings();
    analyzer.resetAccumulators();
    convolution.reset();
    resetEqMemories (false);
}

void VelorinProcessor::resetEqMemories (bool forceRedesign) noexcept
{
    for (auto& band : eqBands)
    {
        for (auto& f : band.filters)
            f.resetMemories();

        if (forceRedesign)
            band.lastFreq = band.lastGain = band.lastQ = 0.0f;
    }
}

//==============================================================================
void VelorinProcessor::stopFits()
{
    fitter.cancel();
    exportsWaiting = 0;   // their fits will not deliver
}

void VelorinProcessor::cancelFits()
{
    stopFits();
    fittedIRs = {};
    publishMatch();
}

void VelorinProcessor::startFit (int irLength, FitCallback onDone)
{
    fitter.startFit (spectra, irLength, std::move (onDone));
}

void VelorinProcessor::handBackFit (int generation, const IRFitter::Result& result, const FitCallback& onDone)
{
    fitter.handBack (generation, result, onDone);
}

bool VelorinProcessor::learnFromTraining (LearnedMatch& learned)
{
    if (trainingFrames.load() == 0)
        return false;

    // The sums are read here while live training is off (callers make sure of
    // it). A pair the judge refuses (silence, another take, the pickup's own
    // signal) changes nothing: the match in effect stays.
    trainingVerdict = PairJudge::judge (analyzer, analyzer.frameCount.load (std::memory_order_acquire),
                                        recordingSampleRate > 0.0 ? recordingSampleRate : hostSampleRate);

    if (trainingVerdict.refused())
        return false;

    const auto average = [] (const std::vector<double>& sum, int count, size_t size) {
        std::vector<float> v (size, 0.0f);

        if (count > 0)
            for (size_t k = 0; k < size && k < sum.size(); ++k)
                v[k] = (float) (sum[k] / (double) count);

        return v;
    };

    auto& learnedSpectra = learned.spectra;
    const int frames = analyzer.frameCount.load (std::memory_order_acquire);
    learnedSpectra.pickupPower = average (analyzer.pickupPowerSum, frames, FFTAnalyzer::numBins);
    learnedSpectra.micPower = average (analyzer.micPowerSum, frames, FFTAnalyzer::numBins);
    std::vector<double> crossRe, crossIm;
    analyzer.combinedCross (crossRe, crossIm);
    learnedSpectra.crossRe = average (crossRe, frames, FFTAnalyzer::numBins);
    learnedSpectra.crossIm = average (crossIm, frames, FFTAnalyzer::numBins);

    const int fineFrames = analyzer.fineFrameCount.load (std::memory_order_acquire);

    if (fineFrames != 0)
    {
        learnedSpectra.finePickupPower = average (analyzer.finePickupPowerSum, fineFrames, FFTAnalyzer::numFineBins);
        learnedSpectra.fineMicPower = average (analyzer.fineMicPowerSum, fineFrames, FFTAnalyzer::numFineBins);
    }
    else
    {
        learnedSpectra.finePickupPower.clear();
        learnedSpectra.fineMicPower.clear();
    }

    learnedSpectra.sampleRate = recordingSampleRate > 0.0 ? recordingSampleRate : hostSampleRate;

    // The match aims at the microphone with its estimated noise removed, so that
    // a noisy microphone's hiss is not copied onto the pickup; the plain power
    // and the floor are kept for reports.
    learned.plainMicPower = learnedSpectra.micPower;
    auto target = MatchTarget::noiseAwareMicPower (learnedSpectra, frames, analyzer.floor);
    learned.micNoiseFloor = std::move (target.noiseFloor);

    if (isNoiseCorrectionOn())
    {
        learnedSpectra.micPower = std::move (target.micPower);
        learnedSpectra.fineMicPower = std::move (target.fineMicPower);
    }

    learned.transferFunction = LearnedMatch::deriveTransferFunction (learnedSpectra);
    return true;
}

void VelorinProcessor::generateTransferFunction()
{
    LearnedMatch learned;

    if (! learnFromTraining (learned))
        return;

    cancelFits();
    toneMatchActive = false;

    spectra = std::move (learned.spectra);
    plainMicPower = std::move (learned.plainMicPower);
    micNoiseFloor = std::move (learned.micNoiseFloor);
    transferFunction = std::move (learned.transferFunction);

    startFit (liveIRLength, [this] (const std::array<std::vector<float>, 3>& irs) {
        // Runs on the message thread, only while this processor exists.
        fittedIRs.irLength = liveIRLength;
        fittedIRs.irs = irs;
        loadResponseInEffect();
        toneMatchActive = true;
        publishMatch();
    });
}

void VelorinProcessor::matchAgain()
{
    if (! toneMatchActive.load())
    {
        generateTransferFunction();
        return;
    }

    LearnedMatch learned;

    if (! learnFromTraining (learned))
        return;

    // An earlier refit (or an export fit of the match being replaced) must not
    // land after this one; the match in effect is kept, and stays on and
    // audible, until the new one replaces it whole.
    stopFits();
    fitter.startFit (learned.spectra, liveIRLength, [this, learned] (const std::array<std::vector<float>, 3>& irs) mutable {
        // Runs on the message thread, only while this processor exists.
        learned.fittedIRs.irLength = liveIRLength;
        learned.fittedIRs.irs = irs;
        installMatch (std::move (learned));
    });
}

void VelorinProcessor::buildExportIR (int length, double rate, QuackLevel level, std::function<void (std::vector<float>)> done)
{
    // The export is the response as heard: at the amount set when it was
    // asked for (the fitted response itself at 100 %).
    const float amount = getMatchAmount();
    fitter.buildExportIR (match, length, rate, level, [amount, rate, done = std::move (done)] (std::vector<float> ir) {
        done (MatchAmount::isWhole (amount) ? std::move (ir) : MatchAmount::scaleResponse (ir, amount / 100.0, rate));
    });
}

void VelorinProcessor::clearTraining()
{
    playback.playing = false;
    playback.position = 0;
    recordingsExclusion.runExclusive ([this] { playback.lengthSamples = 0; });

    // All three inside the exclusion: a frame the audio thread is still adding
    // would otherwise be counted after the count was reset, leaving "captured"
    // with empty sums.
    captureExclusion.runExclusive ([this] {
        trainingActive = false;
        trainingFrames = 0;
        analyzer.resetAccumulators();
    });

    trainingVerdict = {};
    cancelFits();
    toneMatchActive = false;
    convolution.clearIR();
    recordingSampleRate = 0.0;
    rememberRecordings ({}, {});
    recordingsProblem.clear();
}

void VelorinProcessor::startTraining()
{
    trainingHeardPickup = false;
    trainingHeardMic = false;
    trainingStartedMs = juce::Time::getMillisecondCounterHiRes();

    captureExclusion.runExclusive ([this] {
        analyzer.resetAccumulators();
        trainingFrames = 0;
        trainingActive = true;
    });

    trainingVerdict = {};
}

void VelorinProcessor::stopTraining()
{
    trainingActive = false;
}

float VelorinProcessor::getTrainingProgress() const
{
    return juce::jlimit (0.0f, 1.0f, (float) trainingFrames.load() / (float) trainingFrameLimit);
}

void VelorinProcessor::replaceRecordings (juce::AudioBuffer<float>&& pickup, juce::AudioBuffer<float>&& mic, juce::int64 length)
{
    playback.playing = false;
    swapRecordings (pickup, mic, length);
    playback.position = 0;

    playbackSampleRate = hostSampleRate;
    nativePickupRecording = {};
    nativeMicRecording = {};
    nativeLength = 0;
}

void VelorinProcessor::swapRecordings (juce::AudioBuffer<float>& pickup, juce::AudioBuffer<float>& mic, juce::int64 length)
{
    recordingsExclusion.runExclusive ([&] {
        // The old buffers move into the arguments and are freed by the caller's
        // thread when they go out of scope, never on the audio thread.
        std::swap (pickupRecording, pickup);
        std::swap (micRecording, mic);
        const auto available = (juce::int64) std::min (pickupRecording.getNumSamples(), micRecording.getNumSamples());
        playback.lengthSamples = juce::jlimit ((juce::int64) 0, available, length);
    });
}

namespace
{
// Rates closer than this are played without resampling.
constexpr double rateTolerance = 0.1;

int resampledLength (juce::int64 length, double ratio)
{
    return (int) std::min<double> (std::ceil ((double) length / ratio), (double) std::numeric_limits<int>::max());
}

// Resamples the first `length` samples of a mono recording by `ratio` (source
// rate / target rate) with the framework's Lagrange interpolator. It is told
// how many input samples exist: the last output sample can ask for one position
// past the end, for which it is fed silence instead of reading beyond it.
juce::AudioBuffer<float> resampleRecording (const juce::AudioBuffer<float>& in, juce::int64 length, double ratio)
{
    const int n = resampledLength (length, ratio);
    juce::AudioBuffer<float> out (1, n);
    juce::LagrangeInterpolator interpolator;
    interpolator.process (ratio, in.getReadPointer (0), out.getWritePointer (0), n, (int) length, 0);
    return out;
}
} // namespace

void VelorinProcessor::installRecordings (juce::AudioBuffer<float>&& pickup, juce::AudioBuffer<float>&& mic,
                                          juce::int64 length, double rate)
{
    length = juce::jlimit ((juce::int64) 0, (juce::int64) std::min (pickup.getNumSamples(), mic.getNumSamples()), length);
    recordingSampleRate = rate;

    if (length > 0 && hostSampleRate > 0.0 && std::abs (rate - hostSampleRate) > rateTolerance)
    {
        const double ratio = rate / hostSampleRate;
        auto playedPickup = resampleRecording (pickup, length, ratio);
        auto playedMic = resampleRecording (mic, length, ratio);
        const auto n = (juce::int64) playedPickup.getNumSamples();
        replaceRecordings (std::move (playedPickup), std::move (playedMic), n);

        // Kept at their own rate for a later change of the host rate.
        nativePickupRecording = std::move (pickup);
        nativeMicRecording = std::move (mic);
        nativeLength = length;
    }
    else
    {
        replaceRecordings (std::move (pickup), std::move (mic), length);
    }
}

void VelorinProcessor::resampleRecordingsForHostRate()
{
    const double target = hostSampleRate;

    if (recordingSampleRate <= 0.0 || playbackSampleRate <= 0.0 || target <= 0.0 || target == playbackSampleRate
        || playback.lengthSamples < 1)
        return;

    const bool backAtOwnRate = std::abs (recordingSampleRate - target) <= rateTolerance;
    const bool haveNative = nativeLength > 0;

    if (! haveNative && backAtOwnRate)
    {
        playbackSampleRate = target;  // already the recordings' own samples
        return;
    }

    // Without copies kept aside, the played recordings are at their own rate.
    const auto& sourcePickup = haveNative ? nativePickupRecording : pickupRecording;
    const auto& sourceMic = haveNative ? nativeMicRecording : micRecording;
    const juce::int64 sourceLength = haveNative ? nativeLength : playback.lengthSamples;

    const bool wasPlaying = playback.playing.exchange (false);
    const auto position = (juce::int64) std::llround ((double) playback.position.load() * target / playbackSampleRate);

    juce::AudioBuffer<float> pickup, mic;
    juce::int64 length = sourceLength;

    if (backAtOwnRate)
    {
        pickup = std::move (nativePickupRecording);
        mic = std::move (nativeMicRecording);
        nativeLength = 0;
    }
    else
    {
        const double ratio = recordingSampleRate / target;
        pickup = resampleRecording (sourcePickup, sourceLength, ratio);
        mic = resampleRecording (sourceMic, sourceLength, ratio);
        length = pickup.getNumSamples();
    }

    // After the swap `pickup` and `mic` hold the buffers played so far.
    swapRecordings (pickup, mic, length);

    if (! haveNative)
    {
        nativePickupRecording = std::move (pickup);
        nativeMicRecording = std::move (mic);
        nativeLength = sourceLength;
    }

    playbackSampleRate = target;
    playback.position = std::min (position, playback.lengthSamples);
    playback.playing = wasPlaying;
}

juce::AudioProcessorEditor* VelorinProcessor::createEditor()
{
    return new VelorinEditor (*this);
}

//==============================================================================
void VelorinProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    // An empty block changes nothing (the transport would take it for the end
    // of the recording).
    if (n <= 0)
        return;

    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        if (ch < buffer.getNumChannels())
            buffer.clear (ch, 0, n);

    // Views into the host buffer refer to its channels; for up to 32 channels
    // the framework keeps the pointer table inside the view, so nothing is allocated.
    juce::AudioBuffer<float> sideView;
    bool hasSideChain = false;

    if (getBusCount (true) >= 2)
        if (auto* side = getBus (true, 1); side != nullptr && side->getNumberOfChannels() >= 1)
        {
            sideView = getBusBuffer (buffer, true, 1);
            hasSideChain = sideView.getNumChannels() >= 1;
        }

    if (getBusCount (true) < 1)
        return;

    auto* mainBus = getBus (true, 0);

    if (mainBus == nullptr || mainBus->getNumberOfChannels() < 1)
        return;

    auto mainView = getBusBuffer (buffer, true, 0);

    if (mainView.getNumChannels() < 1)
        return;

    bool playedRecording = false;

    if (! runTransport (mainView, n, playedRecording))
        return;

    // Non-finite samples are silenced before anything reads them: the training
    // sums would keep them for good, and so would the convolution's history and
    // the filters' recursions.
    silenceNonFiniteSamples (mainView, n);

    if (hasSideChain)
        silenceNonFiniteSamples (sideView, n);

    captureTraining (mainView, hasSideChain ? &sideView : nullptr, n);

    const int meterChannels = std::min (mainView.getNumChannels(), 2);
    inputLevel.measure (mainView.getArrayOfReadPointers(), meterChannels, n);

    if (isOn (bypassParam))
    {
        outputLevel.measure (mainView.getArrayOfReadPointers(), meterChannels, n);
        return;
    }

    // The microphone's recording is played as it is. The pickup's recording
    // with "Velorin" off is compared, as the Compare switch compares.
    const bool skip = playedRecording && ! playback.lastPlayPickup;
    const bool compareTarget = comparing.load() || (playedRecording && ! playback.lastProcessPickup);

    // While compared (or moving to or from it), the input is kept for the mix;
    // the match and the EQ keep running, so that returning is seamless.
    const bool mixing = ! skip && (compareTarget || compareMix > 0.0f);
    const bool haveDry = mixing && n <= dryCopy.getNumSamples();

    if (haveDry)
        for (int c = 0; c < std::min (meterChannels, dryCopy.getNumChannels()); ++c)
            dryCopy.copyFrom (c, 0, mainView, c, 0, n);

    if (toneMatchActive.load() && ! skip && convolution.isReady())
        convolution.process (mainView, n);

    designBands();

    if (! skip)
        filterBands (mainView, n);

    if (mixing)
        mixCompare (mainView, n, compareTarget, haveDry);

    applyFades (mainView, n);
    outputLevel.measure (mainView.getArrayOfReadPointers(), meterChannels, n);
}

void VelorinProcessor::mixCompare (juce::AudioBuffer<float>& mainView, int n, bool compareTarget, bool haveDry) noexcept
{
    const float target = compareTarget ? 1.0f : 0.0f;
    const float gainTo = compareGain.load();
    const int channels = std::min (mainView.getNumChannels(), 2);

    if (! haveDry)
    {
        // A block larger than prepared for: no room for the input, so the
        // switch is made at once (the compared pickup cannot be played here).
        compareMix = target;
        playedCompareGain = gainTo;
        return;
    }

    // The mix moves by 1 / fadeLength per sample and the gain glides over the
    // block, so that neither a switch nor a change of the gain clicks.
    const float step = 1.0f / (float) fadeLength;
    const float gainFrom = playedCompareGain;
    const float gainStep = (gainTo - gainFrom) / (float) n;
    float mix = compareMix;

    for (int i = 0; i < n; ++i)
    {
        mix = target > mix ? std::min (target, mix + step) : std::max (target, mix - step);
        const float g = (gainFrom + gainStep * (float) (i + 1)) * mix;

        for (int c = 0; c < channels; ++c)
        {
            auto* y = mainView.getWritePointer (c);
            y[i] = y[i] * (1.0f - mix) + dryCopy.getSample (c, i) * g;
        }
    }

    compareMix = mix;
    playedCompareGain = gainTo;
}

bool VelorinProcessor::runTransport (juce::AudioBuffer<float>& mainView, int n, bool& playedRecording) noexcept
{
    auto& pb = playback;

    // While the message thread replaces the recordings, there is no recording.
    const bool entered = recordingsExclusion.tryEnter();
    const juce::int64 L = entered ? pb.lengthSamples : 0;

    struct Leave
    {
        AudioThreadExclusion& exclusion;
        bool entered;
        ~Leave() { if (entered) exclusion.leave(); }
    } leave { recordingsExclusion, entered };

    const bool playing = pb.playing.load (std::memory_order_acquire);
    const bool scrubbing = pb.scrubbing.load();

    if (playing && L >= 1)
    {
        if (! pb.wasPlaying)
            pb.fadeInRemaining = fadeLength;
    }
    else
    {
        if (pb.wasPlaying && pb.fadeOutRemaining == 0)
            pb.fadeOutRemaining = fadeLength;

        if (L < 1 || pb.fadeOutRemaining < 1)
        {
            pb.wasPlaying = false;
            return true;
        }
    }

    pb.wasPlaying = (pb.fadeOutRemaining == 0);

    const bool playPickup = pb.playPickup.load();
    const bool processPickup = pb.processPickup.load();

    // Switching between the two recordings fades the new one in; switching
    // "Velorin" on or off crossfades instead (see mixCompare).
    if (playPickup != pb.lastPlayPickup || (pb.lastScrubbing && ! scrubbing))
        pb.fadeInRemaining = fadeLength;

    pb.lastPlayPickup = playPickup;
    pb.lastProcessPickup = processPickup;
    pb.lastScrubbing = scrubbing;

    const auto& source = playPickup ? pickupRecording : micRecording;
    const juce::int64 position = pb.position.load();
    const juce::int64 remaining = L - position;
    const auto m = (int) std::min<juce::int64> (remaining, n);

    if (m < 1)
    {
        pb.playing = false;
        mainView.clear (0, n);
        return true;
    }

    const int sourceChannels = source.getNumChannels();

    for (int c = 0; c < mainView.getNumChannels(); ++c)
    {
        if (sourceChannels < 1 || source.hasBeenCleared() || position + m > source.getNumSamples())
            mainView.clear (c, 0, m);
        else
            mainView.copyFrom (c, 0, source, std::min (c, sourceChannels - 1), (int) position, m);

        if (m < n)
            mainView.clear (c, m, n - m);
    }

    pb.position = position + m;

    if (scrubbing)
    {
        mainView.clear (0, n);
        return false;
    }

    playedRecording = true;
    return true;
}

void VelorinProcessor::captureTraining (const juce::AudioBuffer<float>& mainView, const juce::AudioBuffer<float>* sideView,
                                        int n) noexcept
{
    // A stereo pickup is heard as its channels' mean (a mono source on both
    // channels reads exactly as itself); a stereo side-chain as its two
    // channels, whose powers the analyzer averages. A channel without one
    // sound in the block (a mono track that reaches one side only) is left
    // out, so that it does not halve the pickup's or the microphone's power.
    // A block longer than the host announced, beyond the mixing buffer, is
    // heard by its first channel (nothing is allocated here).
    const auto sounds = [n] (const float* x) { return std::any_of (x, x + n, [] (float v) { return v != 0.0f; }); };
    const float* pickup = mainView.getReadPointer (0);
    const int mainChannels = std::min (mainView.getNumChannels(), 32);

    if (mainChannels >= 2 && (size_t) n <= pickupMix.size())
    {
        const float* heard[32];
        int count = 0;

        for (int c = 0; c < mainChannels; ++c)
            if (sounds (mainView.getReadPointer (c)))
                heard[count++] = mainView.getReadPointer (c);

        if (count >= 2)
        {
            const float scale = 1.0f / (float) count;

            for (int i = 0; i < n; ++i)
            {
                float sum = 0.0f;

                for (int c = 0; c < count; ++c)
                    sum += heard[c][i];

                pickupMix[(size_t) i] = sum * scale;
            }

            pickup = pickupMix.data();
        }
        else if (count == 1)
        {
            pickup = heard[0];
        }
    }

    const float* mic = sideView != nullptr ? sideView->getReadPointer (0) : nullptr;
    const float* micRight = nullptr;

    if (sideView != nullptr && sideView->getNumChannels() >= 2 && sounds (sideView->getReadPointer (1)))
    {
        if (sounds (mic))
            micRight = sideView->getReadPointer (1);
        else
            mic = sideView->getReadPointer (1);
    }

    followTransport (n);
    analyzer.pushBlock (pickup, mic, n, micRight);

    // What has arrived since Start, for the training strip's hint.
    if (trainingActive.load (std::memory_order_relaxed))
    {
        if (! trainingHeardPickup.load (std::memory_order_relaxed) && sounds (pickup))
            trainingHeardPickup.store (true, std::memory_order_relaxed);

        if (mic != nullptr && ! trainingHeardMic.load (std::memory_order_relaxed) && sounds (mic))
            trainingHeardMic.store (true, std::memory_order_relaxed);
    }

    if (sideView == nullptr || ! captureExclusion.tryEnter())
        return;

    if (trainingActive.load() && analyzer.hopPending.load (std::memory_order_acquire)
        && analyzer.captureTrainingFrame (analysisSampleRate))
    {
        if (trainingFrames.fetch_add (1) >= trainingFrameLimit - 1)
            trainingActive.store (false, std::memory_order_release);
    }

    captureExclusion.leave();
}

void VelorinProcessor::followTransport (int n) noexcept
{
    // A host reports where its transport is at each block (a VST3 host) or
    // only when it changes (an LV2 host sends its position then): in between
    // it moves on by the blocks played. A playing transport found elsewhere
    // than that jumped: a loop or a relocation, somewhere in the last block
    // (a host that does not split its block there says so only in the next
    // one) or at the start of this one. The play head is asked here, inside
    // processBlock, where the framework allows it; nothing here allocates.
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            const auto sample = position->getTimeInSamples();

            if (position->getIsPlaying() && sample.hasValue())
            {
                if (transportFollowed && std::abs (*sample - expectedTransportSample) > transportJumpTolerance)
                    analyzer.noteJump (lastCapturedBlock);

                expectedTransportSample = *sample;
                transportFollowed = true;
            }
            else
            {
                transportFollowed = false;
            }
        }
    }

    expectedTransportSample += n;
    lastCapturedBlock = n;
}

void VelorinProcessor::silenceNonFiniteSamples (juce::AudioBuffer<float>& view, int n) noexcept
{
    for (int c = 0; c < view.getNumChannels(); ++c)
    {
        auto* x = view.getWritePointer (c);

        for (int i = 0; i < n; ++i)
            if (! std::isfinite (x[i]))
                x[i] = 0.0f;
    }
}

void VelorinProcessor::designBands() noexcept
{
    const auto fs = (float) eqSampleRate;

    for (int b = 0; b < numBands; ++b)
    {
        const auto& p = bandParamPtrs[(size_t) b];
        auto& band = eqBands[(size_t) b];

        const bool active = isOn (p[fieldActive]);
        const bool muted = isOn (p[fieldMuted]);
        const float freq = p[fieldFreq]->load();
        const float gain = p[fieldGain]->load();
        const float q = p[fieldQ]->load();

        band.active = active;
        band.muted = muted;

        if (! active)
            continue;

        if (freq == band.lastFreq && gain == band.lastGain && q == band.lastQ && muted == band.filters[0].design.muted)
            continue;

        const BandParameters design { freq, gain, q, muted, b };

        for (auto& f : band.filters)
            f.setDesign (design, fs);

        band.lastFreq = freq;
        band.lastGain = gain;
        band.lastQ = q;
    }
}

void VelorinProcessor::filterBands (juce::AudioBuffer<float>& mainView, int n) noexcept
{
    const int channels = std::min (mainView.getNumChannels(), 2);

    if (channels < 1 || n < 1)
        return;

    // The running bands, in band order; pointers into eqBands, on the stack.
    std::array<BandBiquad*, numBands> firsts {}, seconds {};
    int running = 0;

    for (auto& band : eqBands)
    {
        if (! band.active || band.muted)
            continue;

        firsts[(size_t) running] = &band.filters[0];
        seconds[(size_t) running] = &band.filters[1];
        ++running;
    }

    if (channels == 1)
    {
        for (int k = 0; k < running; ++k)
            firsts[(size_t) k]->process (mainView.getWritePointer (0), n);
    }
    else
    {
        BandBiquad::processPairCascade (firsts.data(), seconds.data(), running,
                                        mainView.getWritePointer (0), mainView.getWritePointer (1), n);
    }
}

void VelorinProcessor::applyFades (juce::AudioBuffer<float>& mainView, int n) noexcept
{
    auto& pb = playback;
    const int channels = mainView.getNumChannels();
    constexpr float len = (float) fadeLength;

    if (pb.fadeInRemaining >= 1)
    {
        const int k = std::min (n, pb.fadeInRemaining);

        for (int c = 0; c < channels; ++c)
        {
            auto* x = mainView.getWritePointer (c);

            for (int i = 0; i < k; ++i)
                x[i] *= (float) (fadeLength - pb.fadeInRemaining + i) / len;
        }

        pb.fadeInRemaining -= k;
    }

    if (pb.fadeOutRemaining >= 1)
    {
        const int k = std::min (n, pb.fadeOutRemaining);

        for (int c = 0; c < channels; ++c)
        {
            auto* x = mainView.getWritePointer (c);

            for (int i = 0; i < k; ++i)
                x[i] *= (float) (pb.fadeOutRemaining - i) / len;

            if (pb.fadeOutRemaining < n)
                juce::FloatVectorOperations::clear (x + k, n - k);
        }

        pb.fadeOutRemaining -= k;
    }
}
