#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "AudioThreadExclusion.h"
#include "ConvolutionEngine.h"
#include "EqBiquad.h"
#include "EqHistory.h"
#include "FFTAnalyzer.h"
#include "IRFitter.h"
#include "LearnedMatch.h"
#include "LevelMeter.h"
#include "MatchFitter.h"
#include "PairJudge.h"

namespace FileTraining { struct Take; }

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Runtime state of one EQ band; audio thread only (and prepare/release).
struct EqBandState
{
    std::array<BandBiquad, 2> filters;  // channel 0 and channel 1, always designed identically
    bool active = false;
    bool muted = false;
    float lastFreq = 0.0f, lastGain = 0.0f, lastQ = 0.0f;
};

// Transport of the loaded recordings, shared by the audio thread and the
// playback controls.
struct PlaybackState
{
    // Written only by the message thread while the audio thread is kept out of its
    // transport step (VelorinProcessor::recordingsExclusion); read only inside it.
    juce::int64 lengthSamples = 0;

    std::atomic<juce::int64> position { 0 };
    std::atomic<bool> playing { false };

    // Switches of the playback controls: written by the message thread, read once
    // per block by the audio thread. Atomics, so that the read is race-free.
    std::atomic<bool> playPickup { true };
    std::atomic<bool> processPickup { true };
    std::atomic<bool> scrubbing { false };

    // Audio thread only.
    int fadeInRemaining = 0;
    int fadeOutRemaining = 0;
    bool lastPlayPickup = true;
    bool lastProcessPickup = true;
    bool lastScrubbing = false;
    bool wasPlaying = false;
};

class VelorinProcessor : public juce::AudioProcessor,
                         private juce::Timer
{
public:
    static constexpr int numBands = 16;
    static constexpr int numBandFields = 5;
    static constexpr int fadeLength = 512;
    static constexpr int liveIRLength = LearnedMatch::liveIRLength;
    static constexpr int trainingFrameLimit = 256;

    // The "Match amount" parameter, after the bypass and the bands.
    static constexpr const char* matchAmountID = "matchAmount";

    // Field keys in the order of `bandParamPtrs`' second index.
    static const std::array<const char*, numBandFields> bandFieldKeys;

    VelorinProcessor();
    ~VelorinProcessor() override;

    const juce::String getName() const override { return "Velorin"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return liveIRLength / hostSampleRate; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The "bypass" parameter is the host's bypass: a VST3 host shows it as its
    // bypass button instead of a parameter the wrapper would otherwise add, and
    // the LV2 wrapper drives it from the host's "enabled" port.
    juce::AudioProcessorParameter* getBypassParameter() const override { return hostBypassParameter; }

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    static juce::String bandParamID (int band, const juce::String& field);

    // Switch parameters ("bypass", "active", "muted") are floats read as on at
    // 0.5 or more, by the audio path and the editor alike.
    static bool isSwitchOn (float rawValue) noexcept { return rawValue >= 0.5f; }
    juce::RangedAudioParameter* getBandParameter (int band, const juce::String& field);
    std::vector<BandParameters> getActiveBandsFromParams() const;

    // Attack character stored as "quackLevel" on the state root: missing reads
    // as Natural, other values are clamped to Direct..Roomy.
    int getQuackLevel() const;

    // Message thread: stores `level` as "quackLevel" (the attack-character
    // selector) and, if a response of that level has been fitted, loads it
    // into the convolution engine. Nothing is fitted again.
    void selectQuackLevel (int level);

    // The "Match amount" in per cent (0 to 150; 100 is the match as fitted).
    float getMatchAmount() const noexcept { return matchAmountParam->load(); }

    // Message thread: the response of `level` as it is heard at the current
    // match amount (the fitted response itself at 100 %); empty without a match.
    std::vector<float> responseAtAmount (int level) const;

    // Compare: the pickup is played without the match and the EQ, at the level
    // the matched output has (computed from the training's pickup spectrum, the
    // response in effect at its amount and the EQ, with the K-weighting of
    // ITU-R BS.1770), so that with and without sound equally loud. Not a
    // bypass: the "bypass" parameter stays the true bypass. Not saved: a
    // project always opens with the match heard. Any thread.
    void setComparing (bool on) noexcept { comparing.store (on); }
    bool isComparing() const noexcept { return comparing.load(); }

    // The gain (linear) the compared pickup is played at; 1 without a match.
    float getCompareGain() const noexcept { return compareGain.load(); }

    // Message thread: brings the audio path up to the current settings: a
    // changed match amount loads the response at that amount (the convolution
    // crossfades to it), and a changed amount, character or EQ sets the compare
    // gain again. A timer calls it every followIntervalMs while the processor
    // lives; callers that just changed a setting may call it at once.
    void followSettings();
    static constexpr int followIntervalMs = 20;

    // Input (the pickup, before the match) and output levels, for the meters:
    // measured on the audio thread every block.
    LevelTap inputLevel, outputLevel;

    // Returns the processor to the untrained state; keeps EQ and attack character.
    void clearTraining();

    // User settings saved with the state (message thread). Noise correction:
    // whether the next match aims at the microphone with its estimated noise
    // removed (on unless switched off). The export length and rate last chosen,
    // 0 when none was (lengths 1024 to 8192, rates 44100, 48000 or 96000).
    bool isNoiseCorrectionOn() const;
    void setNoiseCorrection (bool on);
    int getExportLength() const;
    int getExportRate() const;
    void setExportSettings (int length, int rate);

    // The folder the last export went to, kept with the state; juce::File()
    // when there was none.
    void setExportFolder (const juce::File& folder);
    juce::File getExportFolder() const;

    // The two recordings the match was trained from (standalone application),
    // remembered with the state so that they can be played again after a
    // restart; empty files when there are none.
    void rememberRecordings (const juce::File& pickup, const juce::File& mic);
    juce::File getRememberedRecording (bool pickup) const;

    // Several takes: the first is remembered as rememberRecordings does (and
    // played), the others in a child of the state of their own. Every take
    // remembered, the first first; empty when none is.
    void rememberTakes (const std::vector<FileTraining::Take>& takes);
    std::vector<FileTraining::Take> getRememberedTakes() const;

    // Standalone application: whether an audio output device is open (set by
    // the application; empty elsewhere, where the host plays). Message thread.
    std::function<bool()> audioOutputAvailable;

    // Why the remembered recordings could not be loaded again for playback;
    // empty when they were, or when there were none. Message thread.
    juce::String recordingsProblem;

    // The remembered recordings found missing by that reload (message
    // thread), and where the user found one of them: the takes remembered
    // are updated and the recordings loaded again.
    std::vector<juce::File> missingRecordings;
    void locateRecording (const juce::File& missing, const juce::File& found);

    // Live training: whether the pickup and the side-chain have brought a
    // sound since Start (set by the audio thread, relaxed: a hint only), and
    // when training started (message thread, milliseconds).
    std::atomic<bool> trainingHeardPickup { false }, trainingHeardMic { false };
    double trainingStartedMs = 0.0;

    // Message thread: keeps trainingVerdict in the state tree, as its own
    // child beside the parameters, while a match is in effect (publishMatch
    // calls it); readSavedVerdict gives it back after a restore ({} when
    // there is none or it is damaged).
    void saveVerdict();
    PairJudge::Verdict readSavedVerdict() const;

    // Standalone application: the file page is shown over the match in effect
    // while the user chooses new recordings; the match, its recordings and its
    // verdict stay until a new pair has trained. Message thread; not saved.
    bool choosingRecordings = false;

    // Message thread: makes `m` the match in effect, as if it had just been
    // fitted: running fits are cancelled, the response of the current attack
    // character is loaded and the match is switched on. `m` must hold usable
    // responses (LearnedMatch::hasResponses).
    void installMatch (LearnedMatch m);

    // Message thread: averages the training sums into `spectra` (the
    // microphone power with its estimated noise removed unless noise
    // correction is off), derives the
    // smoothed `transferFunction`, switches the match off and starts a fit of
    // the live responses; their delivery loads the current level and switches
    // the match on. Does nothing without training frames.
    void generateTransferFunction();

    // Message thread: matches the held training again (after a change of
    // noise correction) as generateTransferFunction does, except that a match
    // in effect stays on, audible and shown, until the new one replaces it.
    // Without a match in effect it is generateTransferFunction.
    void matchAgain();

    using FitCallback = MatchFitter::FitCallback;

    // Message thread: queues a fit of the current `spectra` for responses of
    // irLength samples. onDone runs later on the message thread with the three
    // responses, unless the fit fails, is cancelled or superseded by
    // cancelFits, or the processor is gone by then.
    void startFit (int irLength, FitCallback onDone);

    // Message thread: where a fit job's result arrives. Counts the fit as done
    // and calls onDone, unless the result belongs to a fit cancelled since
    // (another generation) or is no usable response: empty, not finite or
    // all zero.
    void handBackFit (int generation, const IRFitter::Result& result, const FitCallback& onDone);

    // Message thread: stops every fit (waiting up to 10 s for a running one),
    // drops results still on their way and empties fittedIRs and exportIRs.
    void cancelFits();

    // Message thread: calls `done`, now or after a background fit, with the
    // response of `level` resampled to `rate` and exactly `length` samples.
    // Reuses the live responses or the last export fit when their length fits.
    void buildExportIR (int length, double rate, QuackLevel level, std::function<void (std::vector<float>)> done);

    // Exports asked for whose file is not written yet (their response is being
    // fitted; IRExport counts them). Message thread.
    int exportsWaiting = 0;

    // An export is still to be written: one is waiting and a fit runs for it
    // (a cancelled fit writes nothing, and leaves nothing to wait for).
    bool exportPending() const noexcept { return exportsWaiting > 0 && fitsRunning.load() >= 1; }

    // Live training from the side-chain (message thread).
    void startTraining();
    void stopTraining();
    float getTrainingProgress() const;

    // Message thread: installs a new pair of mono recordings at the host rate,
    // `length` samples each, stopped at position 0. The previous buffers are
    // released here, on the calling thread.
    void replaceRecordings (juce::AudioBuffer<float>&& pickup, juce::AudioBuffer<float>&& mic, juce::int64 length);

    // Message thread: installs a pair of mono recordings of `length` samples at
    // their own `rate` (stored as recordingSampleRate). They are played at the
    // host rate, resampled when the rates differ, and resampled again from these
    // samples whenever a later prepareToPlay changes the host rate.
    void installRecordings (juce::AudioBuffer<float>&& pickup, juce::AudioBuffer<float>&& mic, juce::int64 length, double rate);

    // Message thread: runs `fn` while the audio thread is kept out of its
    // training capture step (it skips capturing meanwhile, never waits). For
    // writing the analyzer's training sums, frame spectra and lag from the
    // message thread, e.g. when training from recorded files.
    template <typename Fn>
    void runOutsideCapture (Fn&& fn) { captureExclusion.runExclusive (std::forward<Fn> (fn)); }

    //==========================================================================
    // Members, in construction order. The editor reads and writes them directly.
    juce::AudioProcessorValueTreeState parameters;
    FFTAnalyzer analyzer;
    double analysisSampleRate = 44100.0;
    // What training learned (spectra, transfer function, live responses); the
    // names below refer into it. Message thread.
    LearnedMatch match;
    TransferFunction& transferFunction { match.transferFunction };
    IRFitter::Spectra& spectra { match.spectra };
    FittedIRs& fittedIRs { match.fittedIRs };
    std::vector<float>& plainMicPower { match.plainMicPower };
    std::vector<float>& micNoiseFloor { match.micNoiseFloor };
    ConvolutionEngine convolution;
    std::array<EqBandState, numBands> eqBands;
    int selectedBand = -1;
    // The editor's undo and redo of EQ edits (message thread; not saved).
    EqHistory eqHistory;
    double eqSampleRate = 44100.0;
    std::array<std::array<std::atomic<float>*, numBandFields>, numBands> bandParamPtrs {};
    std::atomic<float>* bypassParam = nullptr;
    std::atomic<float>* matchAmountParam = nullptr;
    std::atomic<bool> trainingActive { false };
    std::atomic<int> trainingFrames { 0 };
    // The judge's verdict on the training run behind the last Generate (live or
    // from files); message thread only. Empty (frames 0) until then and after
    // Clear or a new training run.
    PairJudge::Verdict trainingVerdict;
    std::atomic<bool> toneMatchActive { false };
    // The fits of the match (worker thread, hand-back, export fits); the
    // names below refer into it.
    MatchFitter fitter;
    juce::ThreadPool& fitPool { fitter.pool };
    std::atomic<bool>& fitCancelRequested { fitter.cancelRequested };
    std::atomic<int>& fitsRunning { fitter.running };
    std::atomic<float>& fitProgress { fitter.progress };
    int& fitGeneration { fitter.generation };
    FittedIRs& exportIRs { fitter.exportIRs };
    double hostSampleRate = 44100.0;
    double recordingSampleRate = 0.0;
    juce::AudioBuffer<float> pickupRecording;
    juce::AudioBuffer<float> micRecording;
    PlaybackState playback;

    // The rate pickupRecording and micRecording are at, and the recordings at
    // their own rate (recordingSampleRate) while that differs from it: the source
    // for resampling them again after a change of the host rate. Message thread
    // only (and prepareToPlay).
    double playbackSampleRate = 0.0;
    juce::AudioBuffer<float> nativePickupRecording;
    juce::AudioBuffer<float> nativeMicRecording;
    juce::int64 nativeLength = 0;

private:
    // The saved form of the match in effect (LearnedMatch::serialise), or null
    // when there is none. Replaced as a whole on the message thread whenever the
    // match changes (publishMatch) and read by getStateInformation, which hosts
    // may call on any thread: the pointer is exchanged with std::atomic_store /
    // std::atomic_load, and the bytes it points to are never changed once
    // published, so a reader holds a complete, immutable copy.
    std::shared_ptr<const std::vector<std::uint8_t>> savedMatch;
    void publishMatch();

    // Message thread: judges the held training (trainingVerdict) and, unless
    // there is none or the judge refuses it, averages it into `learned`: its
    // spectra (the microphone as noise correction says), the plain microphone
    // power and noise floor, and the transfer function. No responses.
    bool learnFromTraining (LearnedMatch& learned);

    // Message thread: stops every fit and forgets the exports waiting for
    // one; the match in effect stays (cancelFits also drops it).
    void stopFits();

    // Message thread: loads the remembered recordings again for playback, or
    // says in recordingsProblem why they cannot be.
    void reloadRememberedRecordings();


    // The recordings and playback.lengthSamples are replaced only while the audio
    // thread is kept out of its transport step; the audio thread never waits and
    // never frees a buffer (the old ones are released by the message thread).
    AudioThreadExclusion recordingsExclusion;

    // Training sums are reset only while the audio thread is outside its capture
    // step, so a stop followed at once by a start cannot reset them under a frame
    // that is still being accumulated.
    AudioThreadExclusion captureExclusion;

    juce::AudioProcessorParameter* hostBypassParameter = nullptr;

    // Message thread: loads the response of the current character at the
    // current amount into the convolution; nothing without a fitted response.
    void loadResponseInEffect();
    void timerCallback() override { followSettings(); }

    // What the audio path was last brought up to (message thread): the amount
    // loaded, and what the compare gain was computed from.
    float loadedAmount = -1.0f;
    std::vector<float> compareGainInputs;
    int matchVersion = 0;   // counts the changes of the match in effect (publishMatch)

    // The compare gain for the current settings (see setComparing).
    double compareLevelGain() const;

    std::atomic<bool> comparing { false };
    std::atomic<float> compareGain { 1.0f };

    // Audio thread only: how far the output has moved from the matched sound
    // (0) to the compared pickup (1), the gain it was last played at, and a
    // copy of the input for mixing the two (sized in prepareToPlay).
    float compareMix = 0.0f;
    float playedCompareGain = 1.0f;
    juce::AudioBuffer<float> dryCopy;
    void mixCompare (juce::AudioBuffer<float>& mainView, int numSamples, bool compareTarget, bool haveDry) noexcept;

    // Message thread: plays the recordings at hostSampleRate, resampled from
    // their own samples; keeps the transport's place in time.
    void resampleRecordingsForHostRate();

    // Swaps the recordings in while the audio thread is outside its transport
    // step; the arguments receive the previous buffers.
    void swapRecordings (juce::AudioBuffer<float>& pickup, juce::AudioBuffer<float>& mic, juce::int64 length);

    void captureTraining (const juce::AudioBuffer<float>& mainView, const juce::AudioBuffer<float>* sideView, int numSamples) noexcept;

    // A stereo pickup's channels mixed for the analyzer; audio thread only,
    // sized by prepareToPlay.
    std::vector<float> pickupMix;
    // The host's transport as the capture follows it, to find where it
    // jumps while playing; audio thread only, reset by prepareToPlay.
    // followTransport is called once per block before the analyzer hears it.
    void followTransport (int numSamples) noexcept;
    static constexpr juce::int64 transportJumpTolerance = 256;   // samples; a host's rounding is no jump
    juce::int64 expectedTransportSample = 0;
    bool transportFollowed = false;
    int lastCapturedBlock = 0;
    bool runTransport (juce::AudioBuffer<float>& mainView, int numSamples, bool& playedRecording) noexcept;
    static void silenceNonFiniteSamples (juce::AudioBuffer<float>& view, int numSamples) noexcept;
    void designBands() noexcept;
    void filterBands (juce::AudioBuffer<float>& mainView, int numSamples) noexcept;
    void applyFades (juce::AudioBuffer<float>& mainView, int numSamples) noexcept;
    void resetEqMemories (bool forceRedesign) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelorinProcessor)
    JUCE_DECLARE_WEAK_REFERENCEABLE (VelorinProcessor)
};
