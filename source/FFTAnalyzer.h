#pragma once

#include <juce_dsp/juce_dsp.h>

#include "MatchTarget.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// Keeps the newest pickup and microphone samples, publishes display spectra
// every hop, estimates the microphone's delay and accumulates averaged power and
// cross spectra for the tone match. Owns no thread and takes no lock; every
// buffer is allocated at construction.
class FFTAnalyzer
{
public:
    static constexpr int frameOrder = 13;
    static constexpr int frameSize = 1 << frameOrder;      // 8192
    static constexpr int numBins = frameSize / 2 + 1;      // 4097
    static constexpr int fineOrder = 14;
    static constexpr int fineSize = 1 << fineOrder;        // 16384
    static constexpr int numFineBins = fineSize / 2 + 1;   // 8193
    static constexpr int ringLength = fineSize + 2048;     // 18432
    static constexpr int hopSize = 4096;
    static constexpr int numDisplaySlots = 4;   // the slot is the publication word's low two bits
    static constexpr float energyGate = 1.0e-6f;
    static constexpr double lagBandLow = 300.0, lagBandHigh = 4000.0;
    static constexpr int lagEstimateFrames = 32;
    static constexpr int maxLag = 2047;

    struct DisplaySlot
    {
        float pickupPower[numBins];
        float micPower[numBins];
    };

    FFTAnalyzer();

    // Audio thread. `mic` may be null (no side-chain): the microphone ring then
    // receives zeros. `micRight` is a stereo microphone's second channel (null
    // for a mono one). Runs the display step when a hop is complete.
    void pushBlock (const float* pickup, const float* mic, int numSamples, const float* micRight = nullptr) noexcept;

    // Audio thread, while training with a side-chain and a hop pending. Returns
    // true exactly when a frame was accumulated.
    bool captureTrainingFrame (double sampleRate) noexcept;

    // Adds the spectra in pickupFrameSpectrum / micFrameSpectrum to the sums
    // and the microphone's power to the noise-floor statistics. With
    // `stereoMic`, micRightFrameSpectrum holds the microphone's second channel:
    // its power is the two channels' average, and each channel's cross
    // spectrum is summed on its own (see combinedCross).
    void accumulateFrame (bool stereoMic = false) noexcept;

    // The noise-floor statistics' share of accumulateFrame: the microphone and
    // pickup powers whose running sums are in micPowerPrefix and
    // pickupPowerPrefix, averaged over each bin's floor band, into history slot
    // frameIndex % floorSmoothingFrames; once that many frames are in, their
    // means update `floor`. A few operations per bin, no allocation.
    void addFloorFrame (int frameIndex) noexcept;

    // Windows, transforms and adds the power spectra of 16384 raw samples each;
    // with `micRight`, the microphone's is its two channels' average.
    void accumulateFineFrame (const float* pickup, const float* mic, const float* micRight = nullptr) noexcept;

    // The cross spectrum of the training sums as the judge and the match use
    // it. A mono microphone's is crossSumRe / crossSumIm as they are. A stereo
    // microphone's channels are summed apart (the second in crossRightSumRe /
    // Im) and combined here: the magnitude is the root mean square of the
    // channels' magnitudes, the phase that of their sum. Each channel's
    // coherence with the pickup then counts whole: a spaced pair, whose
    // channels differ in phase, is not taken for noise, and the coherent
    // power is the channels' power average, as the microphone's power is.
    // Message thread, while nothing is being accumulated.
    void combinedCross (std::vector<double>& re, std::vector<double>& im) const;

    // Reader side of the display ring (one reader, e.g. the spectrum display).
    // If a frame was published since the last call, copies the one published
    // last (numBins values each) into the two arrays, marks it read and returns
    // true; otherwise leaves the arrays alone and returns false. Never waits: if
    // the writer keeps publishing while it tries to take the newest slot, it
    // gives up after a few tries (false, arrays untouched) and the next call
    // takes the frame.
    bool readDisplayFrame (float* pickupPower, float* micPower) noexcept;

    // Clears the training sums, counts and lag state (not the rings or display).
    void resetAccumulators() noexcept;

    // Zeroes the rings and the hop state (prepareToPlay / releaseResources).
    void resetRings() noexcept;

    // Blackman window of length n, in single precision.
    static std::vector<float> blackmanWindow (int n);

    // Sum of squares of n samples (the energy the frame gate compares).
    static float sumOfSquares (const float* x, int n) noexcept;

    // True when the n samples hold both sound and a stretch of digital
    // silence (at least silentRunLength samples below silentLevel): the
    // audio starts or stops inside them, as when a host's transport stops
    // and rolls on. Such a frame relates the two signals wrongly (the
    // microphone is cut off while it still answers the pickup's last
    // samples, and the step splashes over every frequency, most where the
    // instrument is weakest), so training leaves it out, live and from files.
    // Frames silent throughout are the gate's, or the judge's.
    static bool cutBySilence (const float* x, int n) noexcept;
    // cutBySilence of any of a frame's channels (`micRight` may be null).
    static bool cutBySilence (int n, const float* pickup, const float* mic, const float* micRight = nullptr) noexcept;
    static constexpr int silentRunLength = 64;
    static constexpr float silentLevel = 1.0e-10f;   // -200 dBFS: a host's stopped transport, not a quiet recording

    // Audio thread, before the next pushBlock: the host's transport jumped (a
    // loop, a relocation while playing) somewhere in the last `uncertain`
    // samples written or at the start of the next block. Like a stop without
    // the silence, the jump joins audio that does not belong together, so
    // training takes no frame that reaches back across it.
    void noteJump (int uncertain) noexcept;

    // Windows `frame` (frameSize samples) with frameWindow into `work`
    // (2 * frameSize floats, zero-padded) and transforms it in place with `fft`,
    // which must have frameOrder. The caller chooses the transform object so that
    // work off the audio thread never shares one with the display step.
    void transformFrame (const float* frame, float* work, const juce::dsp::FFT& fft) const noexcept;

    // Adds conj(pickup) * microphone of the bins in the lag band (frequencies
    // lagBandLow..lagBandHigh inclusive) of pickupFrameSpectrum and
    // micFrameSpectrum to lagCrossRe / lagCrossIm.
    void addLagCross (double sampleRate) noexcept;

    // The lag in -maxLag..maxLag that maximises the magnitude of the circular
    // cross-correlation of the summed lag cross-spectrum; the lowest lag wins a
    // tie and 0 is returned when the correlation is zero everywhere. Positive
    // means the microphone is late. `work` holds 2 * frameSize floats and `fft`
    // has frameOrder.
    int lagFromCrossSums (const juce::dsp::FFT& fft, float* work) const noexcept;

    //==========================================================================
    juce::dsp::FFT frameFFT { frameOrder };
    std::vector<float> frameWindow;
    int lagSamples = 0;
    bool lagLocked = false;
    int lagFrames = 0;
    // Training from recorded files: the microphone's offset removed before the
    // lag search and that search's reach, in samples (0 in live training).
    // Written with the sums, read with them by the judge.
    long long alignmentOffset = 0;
    long long alignmentReach = 0;
    bool alignmentInverted = false;   // the microphone's polarity opposite the pickup's
    double alignmentDriftPpm = 0.0;   // the microphone's clock against the pickup's, corrected
    int takes = 1;                    // how many recorded takes the sums hold
    std::vector<double> lagCrossRe, lagCrossIm;
    std::vector<float> pickupRing, micRing;
    // How many of the newest samples of micRing are zeros written for a block
    // without a microphone (at most ringLength; the ring starts zeroed).
    int micSilentSamples = ringLength;
    int ringWritePos = 0;
    int hopCounter = 0;
    // How many of the newest samples were written after the host's transport
    // last jumped (noteJump), up to jumpClear; audio thread only. A frame
    // needs its length plus the lag of them.
    static constexpr int jumpClear = fineSize + maxLag + 1;
    int samplesSinceJump = jumpClear;
    std::vector<float> fftWork;
    std::vector<float> pickupFrameSpectrum, micFrameSpectrum;
    std::vector<double> pickupPowerSum, micPowerSum;
    std::vector<double> crossSumRe, crossSumIm;
    // A stereo microphone's second channel: its ring (written while blocks
    // bring one; micStereo says whether the last did), its frame spectrum
    // and its cross-spectrum sum. A mono frame adds its cross spectrum here
    // too, as if both channels were the one; stereoFrames counts the others.
    std::vector<float> micRightRing;
    bool micStereo = false;
    std::vector<float> micRightFrameSpectrum;
    std::vector<double> crossRightSumRe, crossRightSumIm;
    int stereoFrames = 0;
    std::vector<float> fineMicRightFrame;
    std::atomic<int> frameCount { 0 };
    juce::dsp::FFT fineFFT { fineOrder };
    std::vector<float> fineWindow;
    std::vector<float> fineWork;
    std::vector<float> finePickupFrame, fineMicFrame;
    std::vector<double> finePickupPowerSum, fineMicPowerSum;
    std::atomic<int> fineFrameCount { 0 };
    // Noise-floor statistics of the microphone for the match target
    // (MatchTarget): per accumulated frame, the microphone's and the pickup's
    // power averaged over each bin's floor band and smoothed over the last
    // floorSmoothingFrames frames; `floor` keeps the microphone's minimum over
    // the run and the pickup's value in that frame. Written by the
    // accumulating thread with the sums and read, like them, only after
    // training has stopped.
    std::vector<int> floorBandLo, floorBandHi;  // per bin, inclusive; fixed at construction
    std::vector<double> floorBandScale;         // 1 / band width
    std::vector<double> micPowerPrefix, pickupPowerPrefix;     // numBins + 1 running sums of one frame's power
    std::vector<float> micFloorHistory, pickupFloorHistory;    // floorSmoothingFrames rows of numBins
    MatchTarget::FloorStatistics floor;         // numBins each
    std::atomic<bool> hopPending { false };
    // Display ring (see displayStep and readDisplayFrame for the ordering).
    // displayPublished is (publication count << 2) | slot of the newest frame;
    // the start value, count 0 with slot 3, means nothing published yet.
    // displayHeldSlot is the slot the reader is copying, -1 for none; only the
    // reader stores it and the writer never writes that slot.
    static constexpr std::uint32_t displaySlotMask = 3;
    static constexpr std::uint32_t displayNothingPublished = 3;
    std::array<DisplaySlot, numDisplaySlots> displaySlots {};
    std::atomic<std::uint32_t> displayPublished { displayNothingPublished };
    std::atomic<int> displayHeldSlot { -1 };
    std::uint32_t displayLastRead = displayNothingPublished;   // reader's own; only readDisplayFrame touches it
    std::vector<float> displayPickupFrame, displayMicFrame;

private:
    // Copies the newest `n` samples of `ring`, oldest first, each taken `delay`
    // positions earlier.
    void copyNewest (const std::vector<float>& ring, float* dest, int n, int delay) const noexcept;

    // transformFrame with the analyzer's own frameFFT (audio thread).
    void transformFrame (const float* frame, float* work) const noexcept { transformFrame (frame, work, frameFFT); }

    void displayStep() noexcept;
    void estimateLag (double sampleRate) noexcept;
};
