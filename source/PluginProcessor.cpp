#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <algorithm>
#include <cmath>

const std::array<const char*, VelorinProcessor::numBandFields> VelorinProcessor::bandFieldKeys {
    "active", "muted", "freq", "gain", "q"
};

namespace
{
constexpr int fieldActive = 0, fieldMuted = 1, fieldFreq = 2, fieldGain = 3, fieldQ = 4;

bool isOn (const std::atomic<float>* raw) noexcept
{
    return raw->load() >= 0.5f;
}

const juce::Identifier quackLevelProperty { "quackLevel" };
} // namespace

//==============================================================================
VelorinProcessor::VelorinProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)),
      parameters (*this, nullptr, "Parameters", createParameterLayout())
{
    bypassParam = parameters.getRawParameterValue ("bypass");

    for (int b = 0; b < numBands; ++b)
        for (int k = 0; k < numBandFields; ++k)
            bandParamPtrs[(size_t) b][(size_t) k] = parameters.getRawParameterValue (bandParamID (b, bandFieldKeys[(size_t) k]));
}

VelorinProcessor::~VelorinProcessor()
{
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

int VelorinProcessor::getQuackLevel() const
{
    const int level = parameters.state.getProperty (quackLevelProperty, (int) QuackLevel::Natural);
    return juce::jlimit ((int) QuackLevel::Direct, (int) QuackLevel::Roomy, level);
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

    convolution.prepare (sampleRate, maximumBlockSize);

    eqSampleRate = sampleRate;
    resetEqMemories (true);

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
void VelorinProcessor::cancelFits()
{
    // Nothing is submitted to fitPool yet; running fits are stopped and awaited
    // here, and the fitted responses emptied, once fits are started.
}

void VelorinProcessor::clearTraining()
{
    playback.playing = false;
    playback.position = 0;
    recordingsExclusion.runExclusive ([this] { playback.lengthSamples = 0; });

    trainingActive = false;
    trainingFrames = 0;
    captureExclusion.runExclusive ([this] { analyzer.resetAccumulators(); });

    cancelFits();
    toneMatchActive = false;
    convolution.clearIR();
    recordingSampleRate = 0.0;
}

void VelorinProcessor::startTraining()
{
    captureExclusion.runExclusive ([this] {
        analyzer.resetAccumulators();
        trainingFrames = 0;
        trainingActive = true;
    });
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

    recordingsExclusion.runExclusive ([&] {
        // The old buffers move into the arguments and are freed by the caller's
        // thread when they go out of scope, never on the audio thread.
        std::swap (pickupRecording, pickup);
        std::swap (micRecording, mic);
        const auto available = (juce::int64) std::min (pickupRecording.getNumSamples(), micRecording.getNumSamples());
        playback.lengthSamples = juce::jlimit ((juce::int64) 0, available, length);
    });

    playback.position = 0;
}

//==============================================================================
void VelorinProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();
    const auto state = parameters.copyState();

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VelorinProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr)
        return;

    auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr)
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid())
        return;

    parameters.replaceState (tree);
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

    captureTraining (mainView, hasSideChain ? &sideView : nullptr, n);

    if (bypassParam->load() >= 0.5f)
        return;

    const bool skip = playedRecording && (! playback.lastPlayPickup || ! playback.lastProcessPickup);

    if (! skip)
        silenceNonFiniteSamples (mainView, n);

    if (toneMatchActive.load() && ! skip && convolution.isReady())
        convolution.process (mainView, n);

    designBands();

    if (! skip)
        filterBands (mainView, n);

    applyFades (mainView, n);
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

    if (playPickup != pb.lastPlayPickup || processPickup != pb.lastProcessPickup || (pb.lastScrubbing && ! scrubbing))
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
    analyzer.pushBlock (mainView.getReadPointer (0), sideView != nullptr ? sideView->getReadPointer (0) : nullptr, n);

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

void VelorinProcessor::silenceNonFiniteSamples (juce::AudioBuffer<float>& mainView, int n) noexcept
{
    // The framework's convolution keeps a NaN or infinity in its history for
    // good, so a single bad sample from the host would silence the match until
    // the next prepare. Such samples are replaced by silence before processing.
    for (int c = 0; c < mainView.getNumChannels(); ++c)
    {
        auto* x = mainView.getWritePointer (c);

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

    for (auto& band : eqBands)
    {
        if (! band.active || band.muted)
            continue;

        for (int c = 0; c < channels; ++c)
            band.filters[(size_t) c].process (mainView.getWritePointer (c), n);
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

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelorinProcessor();
}
