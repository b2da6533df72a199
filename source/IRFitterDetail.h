#pragma once

// Internals of the impulse-response fitter, shared only by IRFitter.cpp and
// its tests and benchmarks. Not part of the public interface: include
// IRFitter.h everywhere else.

#include "IRFitter.h"

#include <complex>
#include <functional>
#include <utility>
#include <vector>

namespace IRFitterDetail
{

// Double-precision real FFT of a fixed power-of-two size N >= 2, computed
// through one complex transform of N/2 points. Tables are built once; the
// transforms allocate nothing. One thread at a time per instance.
class RealFFT
{
public:
    // allowAvx2 = false keeps the portable kernels even on a processor with
    // AVX2 (the two paths give the same bits; the tests compare them).
    explicit RealFFT (int n, bool allowAvx2 = true);

    // Whether this instance runs the AVX2 kernels.
    bool usesAvx2() const { return avx2; }

    // Whether the processor running this program has AVX2.
    static bool avx2Supported();

    int size() const { return n; }

    // out[0..N/2] = unnormalised DFT of in[0..len-1], zero-padded or cut to N.
    void forward (const double* in, int len, std::complex<double>* out);

    // out[0..N-1] = inverse of the conjugate-symmetric spectrum in[0..N/2],
    // divided by N. Only the real parts of in[0] and in[N/2] are read.
    void inverse (const std::complex<double>* in, double* out);

private:
    std::pair<double*, double*> transform (bool inverseDirection, bool firstQuarterOnly);

    int n = 0;
    int m = 0;                              // n / 2
    bool avx2 = false;                      // chosen once, at construction
    std::vector<double> twiddles;           // per radix-4 stage, about m values in all
    std::vector<double> splitCos, splitSin; // e^(-2 pi i k / n), k <= m
    std::vector<double> workRe, workIm;     // the complex work array (m points)
    std::vector<double> spareRe, spareIm;   // second array of the ping-pong stages
};

// Counters of one minimisation (filled by LBFGS) or one fit stage.
struct MinimizeStats
{
    int iterations = 0;  // accepted steps
    int evaluations = 0; // objective calls, including the initial one
    int maxHistory = 0;  // largest number of correction pairs held
    // Line search: steps doubled in the first phase, steps halved after a
    // non-finite value, zoom phases entered, zoom evaluations, zooms that used
    // up their iterations or reached the interval tolerance, and zooms that
    // settled for the best decrease without meeting both conditions.
    int expansions = 0;
    int halvings = 0;
    int zooms = 0;
    int zoomEvaluations = 0;
    int zoomsExhausted = 0;
    int zoomFallbacks = 0;
    int historyDiscards = 0; // recursion gave no descent direction
    int pairsRejected = 0;   // curvature test failed, pair not stored
    double seconds = 0;  // wall time, filled by the fit only
};

// Limited-memory BFGS with a strong-Wolfe line search. The function returns
// its value at x and writes its gradient.
class LBFGS
{
public:
    using Function = std::function<double (const std::vector<double>& x, std::vector<double>& gradient)>;

    LBFGS (Function objective, int n);

    // Minimises from x0 (n values); returns the last accepted point, x0 itself
    // when no step was accepted. cancel may be null, onIteration empty.
    std::vector<double> minimize (const std::vector<double>& x0,
                                  const std::atomic<bool>* cancel,
                                  const std::function<void (int)>& onIteration);

    const MinimizeStats& lastStats() const { return stats; }

private:
    double evaluate (const std::vector<double>& x, double alpha, double& slope);
    bool lineSearch (const std::vector<double>& x, double f0, double g0, double alpha, double& fOut);
    bool zoom (const std::vector<double>& x, double f0, double g0,
               double alphaLo, double alphaHi, double fLo, double fHi, double gLo, double gHi,
               double& fOut);

    Function objective;
    int n;
    std::vector<double> gradient, direction, trialPoint, trialGradient;
    MinimizeStats stats;
};

// A half-open range [lo, hi) of bins of the spectra used for the magnitude fit.
struct Band
{
    int lo;
    int hi;
};

// Everything a fit derives once from its spectra and IR length.
struct FitProblem
{
    int coarseBins = 0;  // n
    int coarseSize = 0;  // Nc = 2n - 2
    int bins = 0;        // B, bins of the spectra used for the magnitude fit
    int size = 0;        // N = 2B - 2
    int stride = 1;      // N / Nc
    int length = 0;      // L, samples of the impulse response
    int candidates = 0;  // J0, 1/24-octave band candidates
    double sampleRate = 0;

    std::vector<double> pickup, mic; // P_k, M_k (B each), floored at 1e-30
    std::vector<Band> bands;
    std::vector<double> targets;     // band levels of the microphone, dB

    std::vector<double> window;      // w (L)
    std::vector<double> lateQuartic; // e1 (L)
    std::vector<double> lateStep;    // e2 (L)

    int delay = 0;                             // microphone delay d, samples
    std::vector<std::complex<double>> target;  // complex target T_l (n)
    std::vector<double> targetWeight;          // c_l (n)
    double targetWeightSum = 0;                // C
};

// Derives the fit quantities; false when the spectra are unusable.
bool setUpProblem (const IRFitter::Spectra& spectra, int irLength, FitProblem& problem);

// The minimum-phase spectrum (bins 0..N/2 of fft's N points) whose natural
// log magnitude is logMagnitude[0..N/2], from the folded real cepstrum.
std::vector<std::complex<double>> minimumPhaseSpectrum (const std::vector<double>& logMagnitude, RealFFT& fft);

// Minimum-phase response of the band-smoothed microphone/pickup power ratio,
// L samples.
std::vector<double> minimumPhaseStart (const FitProblem& problem);

// The function the fit minimises over the L samples of the impulse response,
// with its exact gradient.
class Objective
{
public:
    explicit Objective (const FitProblem& problem);

    // lambda1 > 0 switches the complex term on (weights summing to lambda1 * J);
    // lateWeights is e1 or e2 of the problem and must outlive the stage.
    void setStage (double lambda1, const std::vector<double>& lateWeights, double lambda2);

    double operator() (const std::vector<double>& x, std::vector<double>& gradient);

private:
    const FitProblem& problem;
    RealFFT fft;
    std::vector<double> windowed;             // b
    std::vector<std::complex<double>> spectrum; // X
    std::vector<double> weightedPower;        // |X_k|^2 P_k
    std::vector<double> binFactor;            // p_k
    std::vector<std::complex<double>> gradientSpectrum;
    std::vector<double> timeGradient;

    const std::vector<double>* late = nullptr;
    double lambda2 = 0;
    std::vector<int> complexBins;       // coarse bins l with q_l != 0
    std::vector<double> complexWeights; // q_l of those bins
};

// The whole fit; stats (may be null) receives the counters of the three
// stages in the order they run (Direct, Roomy, Natural).
IRFitter::Result runFit (const IRFitter::Spectra& spectra,
                         int irLength,
                         const std::function<void (float)>& progress,
                         const std::atomic<bool>* cancel,
                         std::array<MinimizeStats, 3>* stats);

} // namespace IRFitterDetail
