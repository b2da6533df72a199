#include "EqBiquad.h"

#include <algorithm>
#include <cmath>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif
#if defined (__x86_64__)
 #include <immintrin.h>
#endif

#include <cstdlib>

float BandBiquad::designFrequency (float freq, float sampleRate) noexcept
{
    return std::min (freq, maxDesignFraction * sampleRate);
}

void BandBiquad::setDesign (const BandParameters& params, float sampleRate) noexcept
{
    design = params;

    if (params.muted || std::abs (params.gain) < gainThresholdDb)
    {
        b0 = 1.0f;
        b1 = b2 = a1 = a2 = 0.0f;
        return;
    }

    constexpr float twoPi = 6.2831855f;
    const float A = std::pow (10.0f, params.gain / 40.0f);
    const float w = twoPi * designFrequency (params.freq, sampleRate) / sampleRate;
    const float cosW = std::cos (w);
    const float alpha = std::sin (w) / (2.0f * params.q);

    const float nb0 = 1.0f + alpha * A;
    const float nb1 = -2.0f * cosW;
    const float nb2 = 1.0f - alpha * A;
    const float a0  = 1.0f + alpha / A;
    const float na1 = -2.0f * cosW;
    const float na2 = 1.0f - alpha / A;

    b0 = nb0 / a0;
    b1 = nb1 / a0;
    b2 = nb2 / a0;
    a1 = na1 / a0;
    a2 = na2 / a0;
}

namespace
{
// One filter's coefficients and memories in registers for the length of a block.
// The recursion runs in double precision on the single-precision coefficients:
// a band near 20 Hz has poles so close to 1 that rounding every output to float
// bends its response by more than a tenth of a dB at 96 kHz, whereas this way
// the filter does what its coefficients say (and what the editor draws). Each
// step is latency-bound either way, so the wider type costs no time.
struct Recursion
{
    double b0, b1, b2, a1, a2, x1, x2, y1, y2;

    explicit Recursion (const BandBiquad& f) noexcept
        : b0 (f.b0), b1 (f.b1), b2 (f.b2), a1 (f.a1), a2 (f.a2), x1 (f.x1), x2 (f.x2), y1 (f.y1), y2 (f.y2) {}

    float tick (float input) noexcept
    {
        const double x = input;
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return (float) y;
    }

    void storeInto (BandBiquad& f) const noexcept
    {
        // A huge or non-finite input could leave the recursion at infinity or NaN
        // for good and silence the band; it starts afresh instead.
        if (std::isfinite (x1) && std::isfinite (x2) && std::isfinite (y1) && std::isfinite (y2))
        {
            f.x1 = x1;
            f.x2 = x2;
            f.y1 = y1;
            f.y2 = y2;
        }
        else
        {
            f.resetMemories();
        }
    }
};
} // namespace

void BandBiquad::process (float* samples, int numSamples) noexcept
{
    Recursion r (*this);

    for (int i = 0; i < numSamples; ++i)
        samples[i] = r.tick (samples[i]);

    r.storeInto (*this);
}

#if defined (__SSE2__)
namespace
{
// Writes a finished recursion's memories back (the lane `lane` of each register),
// with the same reset as Recursion::storeInto.
void storeLane (BandBiquad& f, __m128d x1, __m128d x2, __m128d y1, __m128d y2, int lane) noexcept
{
    alignas (16) double v[4][2];
    _mm_store_pd (v[0], x1);
    _mm_store_pd (v[1], x2);
    _mm_store_pd (v[2], y1);
    _mm_store_pd (v[3], y2);

    Recursion r (f);
    r.x1 = v[0][lane];
    r.x2 = v[1][lane];
    r.y1 = v[2][lane];
    r.y2 = v[3][lane];
    r.storeInto (f);
}

// G bands of the cascade, both channels at once (lane 0 the first channel, lane 1
// the second). The operations are those of Recursion::tick in the same order,
// so every lane rounds exactly as the scalar code does; SSE2 has no fused
// multiply-add, so no step can be contracted differently either.
//
// The bands run as a wavefront: in step i, band k filters sample i - D * k, the
// sample band k - 1 finished D steps earlier. The G recursions within a step
// are then independent of each other, and each one's input is ready long
// before it is needed, so the processor overlaps them fully instead of waiting
// for one band's output before the next band can start.
template <size_t G, size_t D>
struct CascadeGroup
{
    __m128d b0[G], b1[G], b2[G], a1[G], a2[G], x1[G], x2[G], y1[G], y2[G];
    __m128d queue[G][D];  // queue[k][0] is band k's input in this step (k >= 1)

    float* first;
    float* second;
    int numSamples;

    CascadeGroup (BandBiquad* const* firsts, BandBiquad* const* seconds, float* f, float* s, int n) noexcept
        : first (f), second (s), numSamples (n)
    {
        for (size_t k = 0; k < G; ++k)
        {
            const auto& a = *firsts[k];
            const auto& b = *seconds[k];
            b0[k] = _mm_setr_pd (a.b0, b.b0);
            b1[k] = _mm_setr_pd (a.b1, b.b1);
            b2[k] = _mm_setr_pd (a.b2, b.b2);
            a1[k] = _mm_setr_pd (a.a1, b.a1);
            a2[k] = _mm_setr_pd (a.a2, b.a2);
            x1[k] = _mm_setr_pd (a.x1, b.x1);
            x2[k] = _mm_setr_pd (a.x2, b.x2);
            y1[k] = _mm_setr_pd (a.y1, b.y1);
            y2[k] = _mm_setr_pd (a.y2, b.y2);

            for (auto& q : queue[k])
                q = _mm_setzero_pd();
        }
    }

    // One step of the wavefront. `guarded` is needed only in the first and last
    // D * (G - 1) steps, where some bands have no sample to filter: those skip
    // the step and keep their memories (what they pass on is never read).
    template <bool guarded>
    void step (int i) noexcept
    {
        __m128d passed[G];

        for (size_t k = 0; k < G; ++k)
        {
            const int s = i - (int) (D * k);
            passed[k] = _mm_setzero_pd();

            if (guarded && (s < 0 || s >= numSamples))
                continue;

            const __m128d x = k == 0 ? _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (first + s), _mm_load_ss (second + s)))
                                     : queue[k][0];
            const __m128d y = _mm_sub_pd (_mm_sub_pd (_mm_add_pd (_mm_add_pd (_mm_mul_pd (b0[k], x),
                                                                              _mm_mul_pd (b1[k], x1[k])),
                                                                  _mm_mul_pd (b2[k], x2[k])),
                                                      _mm_mul_pd (a1[k], y1[k])),
                                          _mm_mul_pd (a2[k], y2[k]));
            x2[k] = x1[k];
            x1[k] = x;
            y2[k] = y1[k];
            y1[k] = y;

            // The next band reads this band's output as a float, as it would from the buffer.
            const __m128 out = _mm_cvtpd_ps (y);

            if (k + 1 < G)
            {
                passed[k] = _mm_cvtps_pd (out);
            }
            else
            {
                _mm_store_ss (first + s, out);
                _mm_store_ss (second + s, _mm_shuffle_ps (out, out, 1));
            }
        }

        for (size_t k = 1; k < G; ++k)
        {
            for (size_t j = 0; j + 1 < D; ++j)
                queue[k][j] = queue[k][j + 1];

            queue[k][D - 1] = passed[k - 1];
        }
    }

    void run() noexcept
    {
        // Band 0 reads sample i in step i and the last band writes an earlier one,
        // so filtering in place never reads a sample already overwritten.
        const int lag = (int) (D * (G - 1));
        const int steps = numSamples + lag;
        const int fullFrom = std::min (lag, steps);
        const int fullTo = std::max (fullFrom, numSamples);

        for (int i = 0; i < fullFrom; ++i)
            step<true> (i);

        for (int i = fullFrom; i < fullTo; ++i)
            step<false> (i);

        for (int i = fullTo; i < steps; ++i)
            step<true> (i);
    }

    void storeInto (BandBiquad* const* firsts, BandBiquad* const* seconds) const noexcept
    {
        for (size_t k = 0; k < G; ++k)
        {
            storeLane (*firsts[k], x1[k], x2[k], y1[k], y2[k], 0);
            storeLane (*seconds[k], x1[k], x2[k], y1[k], y2[k], 1);
        }
    }
};

template <size_t G, size_t D>
void cascadeGroup (BandBiquad* const* firsts, BandBiquad* const* seconds,
                   float* firstSamples, float* secondSamples, int numSamples) noexcept
{
    CascadeGroup<G, D> group (firsts, seconds, firstSamples, secondSamples, numSamples);
    group.run();
    group.storeInto (firsts, seconds);
}

#if defined (__x86_64__) && defined (__GNUC__)
 #define VELORIN_EQ_AVX 1
 #define VELORIN_AVX_TARGET __attribute__ ((target ("avx")))
#else
 #define VELORIN_EQ_AVX 0
#endif

#if VELORIN_EQ_AVX
// Four bands of the cascade on a processor with AVX: two 256-bit units of two
// bands each, every band with both channels, lanes (band, channel) =
// (0 L, 0 R, 1 L, 1 R) in the first unit and (2 L, 2 R, 3 L, 3 R) in the
// second. As in CascadeGroup, band k filters sample i - skew * k in step i,
// and every lane does Recursion::tick's operations in the same order (AVX
// alone, without FMA, so nothing can be contracted). Between bands the output
// is kept as the float it is rounded to, just as the scalar code stores it.
// Twice the lanes per instruction and three-operand instructions make this
// about twice as fast as the SSE2 groups; the memories of four bands fit in
// the sixteen AVX registers.
struct AvxQuad
{
    static constexpr int skew = 3;

    __m256d b0[2], b1[2], b2[2], a1[2], a2[2], x1[2], x2[2], y1[2], y2[2];
    // The rounded outputs of the last `skew` steps, four floats per unit, in a
    // ring: history[i % skew][u] holds unit u's output of step i - skew until
    // step i replaces it (a ring rather than a shifted queue, which cost more
    // stores than the filters themselves).
    __m128 history[skew][2];

    float* first;
    float* second;
    int numSamples;

    VELORIN_AVX_TARGET static __m256d pack (double l0, double r0, double l1, double r1) noexcept
    {
        return _mm256_setr_pd (l0, r0, l1, r1);
    }

    VELORIN_AVX_TARGET AvxQuad (BandBiquad* const* f, BandBiquad* const* s, float* firstIn, float* secondIn, int n) noexcept
        : first (firstIn), second (secondIn), numSamples (n)
    {
        for (int u = 0; u < 2; ++u)
        {
            const auto& f0 = *f[2 * u];
            const auto& s0 = *s[2 * u];
            const auto& f1 = *f[2 * u + 1];
            const auto& s1 = *s[2 * u + 1];
            b0[u] = pack (f0.b0, s0.b0, f1.b0, s1.b0);
            b1[u] = pack (f0.b1, s0.b1, f1.b1, s1.b1);
            b2[u] = pack (f0.b2, s0.b2, f1.b2, s1.b2);
            a1[u] = pack (f0.a1, s0.a1, f1.a1, s1.a1);
            a2[u] = pack (f0.a2, s0.a2, f1.a2, s1.a2);
            x1[u] = pack (f0.x1, s0.x1, f1.x1, s1.x1);
            x2[u] = pack (f0.x2, s0.x2, f1.x2, s1.x2);
            y1[u] = pack (f0.y1, s0.y1, f1.y1, s1.y1);
            y2[u] = pack (f0.y2, s0.y2, f1.y2, s1.y2);
        }

        for (auto& h : history)
            h[0] = h[1] = _mm_setzero_ps();
    }

    // Whether band k has a sample in step i.
    bool active (int i, int k) const noexcept
    {
        const int sample = i - skew * k;
        return sample >= 0 && sample < numSamples;
    }

    template <bool guarded>
    VELORIN_AVX_TARGET void step (int i) noexcept
    {
        // Inputs: band 0 reads the buffer, band k > 0 reads band k - 1's output
        // of `skew` steps ago.
        auto& slot = history[i % skew];
        const __m128 old0 = slot[0], old1 = slot[1];
        __m128 fresh = _mm_setzero_ps();

        if (! guarded || i < numSamples)
            fresh = _mm_unpacklo_ps (_mm_load_ss (first + i), _mm_load_ss (second + i));

        const __m128 in0 = _mm_shuffle_ps (fresh, old0, _MM_SHUFFLE (1, 0, 1, 0));  // band 0 new, band 0 old
        const __m128 in1 = _mm_shuffle_ps (old0, old1, _MM_SHUFFLE (1, 0, 3, 2));   // band 1 old, band 2 old
        const __m256d x[2] = { _mm256_cvtps_pd (in0), _mm256_cvtps_pd (in1) };
        __m128 out[2];

        for (int u = 0; u < 2; ++u)
        {
            const __m256d y = _mm256_sub_pd (_mm256_sub_pd (_mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (b0[u], x[u]),
                                                                                           _mm256_mul_pd (b1[u], x1[u])),
                                                                             _mm256_mul_pd (b2[u], x2[u])),
                                                               _mm256_mul_pd (a1[u], y1[u])),
                                             _mm256_mul_pd (a2[u], y2[u]));

            if (guarded)
            {
                // Bands without a sample in this step keep their memories.
                const bool lo = active (i, 2 * u), hi = active (i, 2 * u + 1);
                const __m256d keep = _mm256_castsi256_pd (_mm256_setr_epi64x (lo ? -1 : 0, lo ? -1 : 0, hi ? -1 : 0, hi ? -1 : 0));
                x2[u] = _mm256_blendv_pd (x2[u], x1[u], keep);
                x1[u] = _mm256_blendv_pd (x1[u], x[u], keep);
                y2[u] = _mm256_blendv_pd (y2[u], y1[u], keep);
                y1[u] = _mm256_blendv_pd (y1[u], y, keep);
            }
            else
            {
                x2[u] = x1[u];
                x1[u] = x[u];
                y2[u] = y1[u];
                y1[u] = y;
            }

            out[u] = _mm256_cvtpd_ps (y);
        }

        // Band 3's output is the cascade's output for sample i - 3 * skew.
        const int sample = i - 3 * skew;
        if (! guarded || (sample >= 0 && sample < numSamples))
        {
            const __m128 last = _mm_movehl_ps (out[1], out[1]);
            _mm_store_ss (first + sample, last);
            _mm_store_ss (second + sample, _mm_shuffle_ps (last, last, 1));
        }

        slot[0] = out[0];
        slot[1] = out[1];
    }

    VELORIN_AVX_TARGET void run() noexcept
    {
        // Band 0 reads sample i in step i and band 3 writes an earlier one, so
        // filtering in place never reads a sample already overwritten.
        const int lag = 3 * skew;
        const int steps = numSamples + lag;
        const int fullFrom = std::min (lag, steps);
        const int fullTo = std::max (fullFrom, numSamples);

        for (int i = 0; i < fullFrom; ++i)
            step<true> (i);

        for (int i = fullFrom; i < fullTo; ++i)
            step<false> (i);

        for (int i = fullTo; i < steps; ++i)
            step<true> (i);
    }

    VELORIN_AVX_TARGET void storeInto (BandBiquad* const* f, BandBiquad* const* s) const noexcept
    {
        for (int u = 0; u < 2; ++u)
        {
            const auto low = (size_t) (2 * u), high = low + 1;
            const __m128d lx1 = _mm256_castpd256_pd128 (x1[u]), lx2 = _mm256_castpd256_pd128 (x2[u]);
            const __m128d ly1 = _mm256_castpd256_pd128 (y1[u]), ly2 = _mm256_castpd256_pd128 (y2[u]);
            const __m128d hx1 = _mm256_extractf128_pd (x1[u], 1), hx2 = _mm256_extractf128_pd (x2[u], 1);
            const __m128d hy1 = _mm256_extractf128_pd (y1[u], 1), hy2 = _mm256_extractf128_pd (y2[u], 1);
            storeLane (*f[low], lx1, lx2, ly1, ly2, 0);
            storeLane (*s[low], lx1, lx2, ly1, ly2, 1);
            storeLane (*f[high], hx1, hx2, hy1, hy2, 0);
            storeLane (*s[high], hx1, hx2, hy1, hy2, 1);
        }
    }
};

VELORIN_AVX_TARGET void cascadeQuadAvx (BandBiquad* const* firsts, BandBiquad* const* seconds,
                                        float* firstSamples, float* secondSamples, int numSamples) noexcept
{
    AvxQuad quad (firsts, seconds, firstSamples, secondSamples, numSamples);
    quad.run();
    quad.storeInto (firsts, seconds);
}

bool avxSupported() noexcept
{
    // Asked once per process (a thread-safe static, first asked from prepare or
    // the first block). VELORIN_NO_AVX2 keeps the portable kernels here too.
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx") && std::getenv ("VELORIN_NO_AVX2") == nullptr;
    }();
    return supported;
}
#endif
} // namespace
#endif

void BandBiquad::processPairCascade (BandBiquad* const* firsts, BandBiquad* const* seconds, int numBands,
                                     float* firstSamples, float* secondSamples, int numSamples, bool allowAvx) noexcept
{
    if (numSamples <= 0)
        return;

   #if defined (__SSE2__)
    // Two bands at a time, each two samples behind the one before it. Measured on
    // 16 bands (BM_EqBands): groups of two take half the time of one band at a
    // time; groups of three or four take longer than two, because their memories
    // no longer fit in the sixteen SSE registers and spill to the stack.
    constexpr size_t skew = 2;
    int k = 0;

   #if VELORIN_EQ_AVX
    if (allowAvx && avxSupported())
        for (; k + 4 <= numBands; k += 4)
            cascadeQuadAvx (firsts + k, seconds + k, firstSamples, secondSamples, numSamples);
   #endif

    for (; k + 2 <= numBands; k += 2)
        cascadeGroup<2, skew> (firsts + k, seconds + k, firstSamples, secondSamples, numSamples);

    if (k < numBands)
        cascadeGroup<1, skew> (firsts + k, seconds + k, firstSamples, secondSamples, numSamples);
   #else
    for (int k = 0; k < numBands; ++k)
    {
        firsts[k]->process (firstSamples, numSamples);
        seconds[k]->process (secondSamples, numSamples);
    }
   #endif
}

//==============================================================================
EqResponse::EqResponse (const std::vector<BandParameters>& bands, float rate) noexcept
    : sampleRate (rate)
{
    for (const auto& band : bands)
    {
        if (numFilters >= maxBands)
            break;

        // Every band is designed as the audio path designs it; muted and flat
        // bands come out as an identity and contribute exactly 1.
        filters[(size_t) numFilters++].setDesign (band, sampleRate);
    }
}

double EqResponse::magnitude (double f) const noexcept
{
    const double w = 2.0 * 3.14159265358979323846 * f / (double) sampleRate;
    const double sinW = std::sin (w), cosW = std::cos (w);
    const double sin2W = std::sin (2.0 * w), cos2W = std::cos (2.0 * w);

    double product = 1.0;

    for (int i = 0; i < numFilters; ++i)
        product *= filters[(size_t) i].magnitudeAt (sinW, cosW, sin2W, cos2W);

    return product;
}

float EqResponse::levelDb (float f) const noexcept
{
    const double product = magnitude (f);
    return product > 0.0 ? (float) (20.0 * std::log10 (product)) : lowestDb;
}
