#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <vector>

// Fits the impulse responses that turn the pickup's tone into the microphone's,
// from the averaged spectra of a training run, and resamples a fitted response
// to another sample rate. Plain functions over std::vector; safe to call from
// any thread as long as each call has its own inputs.
class IRFitter
{
public:
    // Averaged spectra of one training run. Coarse spectra have n bins of an
    // (2n - 2)-point transform (4097 bins in practice); the fine power spectra
    // (8193 bins in practice) are optional and may be left empty.
    struct Spectra
    {
        std::vector<float> pickupPower;     // pickup power per coarse bin
        std::vector<float> micPower;        // microphone power per coarse bin
        std::vector<float> crossRe;         // conj(pickup) * microphone, real part
        std::vector<float> crossIm;         // conj(pickup) * microphone, imaginary part
        std::vector<float> finePickupPower; // fine pickup power, or empty
        std::vector<float> fineMicPower;    // fine microphone power, or empty
        double sampleRate = 48000.0;        // rate of the analysed audio, Hz
    };

    // Attack character; the values index the result of fit().
    enum Quack : int
    {
        Direct = 0,
        Natural = 1,
        Roomy = 2
    };

    using Result = std::array<std::vector<float>, 3>;

    // Fits three responses of irLength samples (raised to 64, at most the
    // coarse transform size), indexed by Quack. progress (may be empty) is
    // called from the calling thread with values rising from 0 towards 1;
    // cancel (may be null) is polled once per optimiser iteration. Returns
    // three empty vectors when the spectra are unusable or the fit was
    // cancelled. Spectra holding a NaN or infinite value count as unusable.
    static Result fit (const Spectra& spectra,
                       int irLength,
                       const std::function<void (float)>& progress,
                       const std::atomic<bool>* cancel);

    // Band-limited resampling of an impulse response through its frequency
    // response. The result has `length` samples at targetRate, the magnitude
    // response of `ir` up to a raised-cosine roll-off over the top 10 % below
    // the lower of the two Nyquist frequencies, nothing above it, and a delay
    // of ceil(0.0003 * targetRate) samples. Equal rates (within 1 Hz) only cut
    // or zero-pad. Empty when length <= 0, ir is empty or a rate is not a
    // positive finite number.
    static std::vector<float> resample (const std::vector<float>& ir,
                                        double sourceRate,
                                        double targetRate,
                                        int length);
};
