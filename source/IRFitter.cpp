#include "IRFitter.h"
#include "IRFitterDetail.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#if defined(__GNUC__) && defined(__x86_64__)
 #define VELORIN_FFT_AVX2 1
 #include <immintrin.h>
#else
 #define VELORIN_FFT_AVX2 0
#endif

namespace IRFitterDetail
{

namespace
{
constexpr double pi = 3.14159265358979323846;

bool isPowerOfTwo (long long v)
{
    return v >= 2 && (v & (v - 1)) == 0;
}

// e^(-2 pi i k / n), reduced to the first octant so that symmetric entries
// agree and quarter turns are exact (e^(-i pi) is exactly -1).
std::complex<double> unitRoot (long long k, long long n)
{
    k %= n;
    const long long quadrant = (4 * k) / n;
    long long r = (4 * k) % n;
    const bool swapped = 2 * r > n;
    if (swapped)
        r = n - r;
    const double theta = (pi / 2) * (double) r / (double) n;
    double c = std::cos (theta), s = std::sin (theta);
    if (swapped)
        std::swap (c, s);
    // e^(+i (quadrant * pi/2 + theta))
    std::complex<double> z;
    switch (quadrant)
    {
        case 0: z = { c, s }; break;
        case 1: z = { -s, c }; break;
        case 2: z = { -c, -s }; break;
        default: z = { s, -c }; break;
    }
    return std::conj (z);
}

#if defined(__GNUC__)
// Two doubles per operation: one SSE2 register on x86-64, one NEON register
// on 64-bit ARM.
typedef double DoubleVec __attribute__ ((vector_size (16)));
constexpr int vectorWidth = 2;
#else
typedef double DoubleVec;
constexpr int vectorWidth = 1;
#endif

template <typename V>
inline V load (const double* p)
{
    V v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

template <typename V>
inline void store (double* p, const V& v)
{
    std::memcpy (p, &v, sizeof v);
}

// The optimiser's vector kernels over n doubles. Each dot product keeps eight
// partial sums, lane j holding the products of the indices j mod 8, and adds
// them up in one fixed order; the AVX2 kernels (two registers of four lanes)
// and the portable ones (pairs of lanes) do the same operations in the same
// order, without fused multiply-adds, so both give the same bits and a fit's
// result does not depend on the processor it ran on.
constexpr size_t dotLanes = 8;

// sum + ((t0 + t1) + (t2 + t3)) with t_j = lane j + lane j+4.
inline double reduceLanes (double sum, const double* lane)
{
    const double t0 = lane[0] + lane[4], t1 = lane[1] + lane[5], t2 = lane[2] + lane[6], t3 = lane[3] + lane[7];
    return sum + ((t0 + t1) + (t2 + t3));
}

#if VELORIN_FFT_AVX2
// Four doubles per operation; called only after RealFFT::avx2Supported() said yes.
__attribute__ ((target ("avx2"))) double dotAvx2 (const double* a, const double* b, size_t n)
{
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    size_t i = 0;
    for (; i + dotLanes <= n; i += dotLanes)
    {
        s0 = _mm256_add_pd (s0, _mm256_mul_pd (_mm256_loadu_pd (a + i), _mm256_loadu_pd (b + i)));
        s1 = _mm256_add_pd (s1, _mm256_mul_pd (_mm256_loadu_pd (a + i + 4), _mm256_loadu_pd (b + i + 4)));
    }
    double sum = 0;
    for (; i < n; ++i)
        sum += a[i] * b[i];
    alignas (32) double lane[dotLanes];
    _mm256_store_pd (lane, s0);
    _mm256_store_pd (lane + 4, s1);
    return reduceLanes (sum, lane);
}

__attribute__ ((target ("avx2"))) double axpyThenDotAvx2 (double* y, double a, const double* x, const double* z, size_t n)
{
    const __m256d av = _mm256_set1_pd (a);
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    size_t i = 0;
    for (; i + dotLanes <= n; i += dotLanes)
    {
        const __m256d v0 = _mm256_add_pd (_mm256_loadu_pd (y + i), _mm256_mul_pd (av, _mm256_loadu_pd (x + i)));
        const __m256d v1 = _mm256_add_pd (_mm256_loadu_pd (y + i + 4), _mm256_mul_pd (av, _mm256_loadu_pd (x + i + 4)));
        _mm256_storeu_pd (y + i, v0);
        _mm256_storeu_pd (y + i + 4, v1);
        s0 = _mm256_add_pd (s0, _mm256_mul_pd (v0, _mm256_loadu_pd (z + i)));
        s1 = _mm256_add_pd (s1, _mm256_mul_pd (v1, _mm256_loadu_pd (z + i + 4)));
    }
    double sum = 0;
    for (; i < n; ++i)
    {
        y[i] += a * x[i];
        sum += y[i] * z[i];
    }
    alignas (32) double lane[dotLanes];
    _mm256_store_pd (lane, s0);
    _mm256_store_pd (lane + 4, s1);
    return reduceLanes (sum, lane);
}
#endif

constexpr size_t dotVectors = dotLanes / (size_t) vectorWidth;

double dot (const double* a, const double* b, size_t n)
{
#if VELORIN_FFT_AVX2
    if (RealFFT::avx2Supported())
        return dotAvx2 (a, b, n);
#endif
    DoubleVec s[dotVectors] {};
    size_t i = 0;
    for (; i + dotLanes <= n; i += dotLanes)
        for (size_t v = 0; v < dotVectors; ++v)
            s[v] += load<DoubleVec> (a + i + v * vectorWidth) * load<DoubleVec> (b + i + v * vectorWidth);
    double sum = 0;
    for (; i < n; ++i)
        sum += a[i] * b[i];
    double lane[dotLanes];
    std::memcpy (lane, s, sizeof lane);
    return reduceLanes (sum, lane);
}

double dot (const std::vector<double>& a, const std::vector<double>& b)
{
    return dot (a.data(), b.data(), a.size());
}

// y += a x, and returns y . z of the updated y (one pass instead of two).
double axpyThenDot (std::vector<double>& y, double a, const std::vector<double>& x, const std::vector<double>& z)
{
    double* yp = y.data();
    const double* xp = x.data();
    const double* zp = z.data();
    const size_t n = y.size();
#if VELORIN_FFT_AVX2
    if (RealFFT::avx2Supported())
        return axpyThenDotAvx2 (yp, a, xp, zp, n);
#endif
    DoubleVec s[dotVectors] {};
    size_t i = 0;
    for (; i + dotLanes <= n; i += dotLanes)
        for (size_t v = 0; v < dotVectors; ++v)
        {
            const size_t j = i + v * vectorWidth;
            const DoubleVec w = load<DoubleVec> (yp + j) + a * load<DoubleVec> (xp + j);
            store (yp + j, w);
            s[v] += w * load<DoubleVec> (zp + j);
        }
    double sum = 0;
    for (; i < n; ++i)
    {
        yp[i] += a * xp[i];
        sum += yp[i] * zp[i];
    }
    double lane[dotLanes];
    std::memcpy (lane, s, sizeof lane);
    return reduceLanes (sum, lane);
}
} // namespace

//==============================================================================
// RealFFT

bool RealFFT::avx2Supported()
{
#if VELORIN_FFT_AVX2
    // Asked once per process (a thread-safe static). The environment variable
    // VELORIN_NO_AVX2 keeps the portable kernels everywhere: the tests run
    // that way too, so both paths are tested on a processor that has AVX2.
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") && std::getenv ("VELORIN_NO_AVX2") == nullptr;
    }();
    return supported;
#else
    return false;
#endif
}

RealFFT::RealFFT (int size, bool allowAvx2)
    : n (size), m (size / 2), avx2 (allowAvx2 && avx2Supported())
{
    // Twiddles of the radix-4 stages, per stage of length len (len = m, m/4,
    // ... while len >= 4): six blocks of len/4 values, the cosines and sines
    // of e^(-2 pi i k p / len) for k = 1, 2, 3.
    for (int len = m; len >= 4; len /= 4)
    {
        const int quarter = len / 4;
        const size_t base = twiddles.size();
        twiddles.resize (base + 6 * (size_t) quarter);
        for (int k = 1; k <= 3; ++k)
            for (int p = 0; p < quarter; ++p)
            {
                const auto w = unitRoot ((long long) k * p, len);
                twiddles[base + (size_t) (2 * (k - 1)) * (size_t) quarter + (size_t) p] = w.real();
                twiddles[base + (size_t) (2 * (k - 1) + 1) * (size_t) quarter + (size_t) p] = w.imag();
            }
    }

    splitCos.resize ((size_t) m + 1);
    splitSin.resize ((size_t) m + 1);
    for (int k = 0; k <= m; ++k)
    {
        const auto w = unitRoot (k, n);
        splitCos[(size_t) k] = w.real();
        splitSin[(size_t) k] = w.imag();
    }

    for (auto* v : { &workRe, &workIm, &spareRe, &spareIm })
        v->resize ((size_t) m);
}

namespace
{
// Bin k (0 < k < m) of the real signal's spectrum from the packed transform z.
inline std::complex<double> splitBin (const double* zr, const double* zi, const double* wc, const double* ws, int m, int k)
{
    const double ar = zr[k], ai = zi[k], br = zr[m - k], bi = zi[m - k];
    const double er = 0.5 * (ar + br), ei = 0.5 * (ai - bi);
    const double orr = 0.5 * (ai + bi), oi = 0.5 * (br - ar);
    return { er + (wc[k] * orr - ws[k] * oi), ei + (wc[k] * oi + ws[k] * orr) };
}

// Bin k (0 < k < m) of the packed spectrum the inverse transforms, from the
// real signal's spectrum.
inline void mergeBin (const std::complex<double>* in, const double* wc, const double* ws, int m, int k, double* re, double* im)
{
    const auto a = in[k];
    const auto b = in[m - k];
    const double er = 0.5 * (a.real() + b.real()), ei = 0.5 * (a.imag() - b.imag());
    const double dr = 0.5 * (a.real() - b.real()), di = 0.5 * (a.imag() + b.imag());
    re[k] = er + (dr * ws[k] - di * wc[k]);
    im[k] = ei + (dr * wc[k] + di * ws[k]);
}

// One radix-4 butterfly of a Stockham stage: reads a, b, c, d at x + r*quarterStride
// (r = 0..3), writes y + k*stride (k = 0..3) = w_k * sum_r x_r (-i)^(rk),
// with -i replaced by +i and the twiddles conjugated when sign = -1.
// V is a scalar or a vector of neighbouring q values.
template <typename V>
inline void butterfly4 (const double* xr, const double* xi, size_t quarterStride,
                        double* yr, double* yi, size_t stride,
                        double w1r, double w1i, double w2r, double w2i, double w3r, double w3i, double sign)
{
    const V ar = load<V> (xr), ai = load<V> (xi);
    const V br = load<V> (xr + quarterStride), bi = load<V> (xi + quarterStride);
    const V cr = load<V> (xr + 2 * quarterStride), ci = load<V> (xi + 2 * quarterStride);
    const V dr = load<V> (xr + 3 * quarterStride), di = load<V> (xi + 3 * quarterStride);

    const V apcR = ar + cr, apcI = ai + ci, amcR = ar - cr, amcI = ai - ci;
    const V bpdR = br + dr, bpdI = bi + di;
    const V jR = sign * (bi - di), jI = -sign * (br - dr); // -i (b - d), or +i (b - d)

    const V y1r = amcR + jR, y1i = amcI + jI;
    const V y2r = apcR - bpdR, y2i = apcI - bpdI;
    const V y3r = amcR - jR, y3i = amcI - jI;

    store (yr, apcR + bpdR);
    store (yi, apcI + bpdI);
    store (yr + stride, w1r * y1r - w1i * y1i);
    store (yi + stride, w1r * y1i + w1i * y1r);
    store (yr + 2 * stride, w2r * y2r - w2i * y2i);
    store (yi + 2 * stride, w2r * y2i + w2i * y2r);
    store (yr + 3 * stride, w3r * y3r - w3i * y3i);
    store (yi + 3 * stride, w3r * y3i + w3i * y3r);
}
} // namespace

#if VELORIN_FFT_AVX2
// The same transform with four doubles per operation, for processors with
// AVX2. These functions carry their own target attribute and are called only
// after RealFFT::avx2Supported() said yes, so the rest of the program stays
// runnable on any x86-64 processor. Each lane does the portable kernels'
// operations in their order and no fused multiply-adds (a fused operation
// rounds once where the portable code rounds twice), so the results are the
// same bits: the optimiser's path, which follows every rounding over
// thousands of steps, is the same on every processor.
namespace
{
#define VELORIN_AVX2 __attribute__ ((target ("avx2")))

VELORIN_AVX2 inline void complexMultiply (__m256d& re, __m256d& im, __m256d wr, __m256d wi)
{
    const __m256d r = _mm256_sub_pd (_mm256_mul_pd (wr, re), _mm256_mul_pd (wi, im));
    im = _mm256_add_pd (_mm256_mul_pd (wr, im), _mm256_mul_pd (wi, re));
    re = r;
}

// Rows r0..r3 (four values each) become columns: out j = (r0[j], r1[j], r2[j], r3[j]).
VELORIN_AVX2 inline void transpose4 (__m256d& r0, __m256d& r1, __m256d& r2, __m256d& r3)
{
    const __m256d t0 = _mm256_unpacklo_pd (r0, r1), t1 = _mm256_unpackhi_pd (r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd (r2, r3), t3 = _mm256_unpackhi_pd (r2, r3);
    r0 = _mm256_permute2f128_pd (t0, t2, 0x20);
    r1 = _mm256_permute2f128_pd (t1, t3, 0x20);
    r2 = _mm256_permute2f128_pd (t0, t2, 0x31);
    r3 = _mm256_permute2f128_pd (t1, t3, 0x31);
}

// Radix-4 butterfly on four neighbouring inputs (see butterfly4); the twiddles
// are vectors, already conjugated for the inverse direction.
VELORIN_AVX2 inline void butterfly4Avx2 (const double* xr, const double* xi, size_t quarterStride, __m256d sign,
                                         __m256d w1r, __m256d w1i, __m256d w2r, __m256d w2i, __m256d w3r, __m256d w3i,
                                         __m256d (&yr)[4], __m256d (&yi)[4])
{
    const __m256d ar = _mm256_loadu_pd (xr), ai = _mm256_loadu_pd (xi);
    const __m256d br = _mm256_loadu_pd (xr + quarterStride), bi = _mm256_loadu_pd (xi + quarterStride);
    const __m256d cr = _mm256_loadu_pd (xr + 2 * quarterStride), ci = _mm256_loadu_pd (xi + 2 * quarterStride);
    const __m256d dr = _mm256_loadu_pd (xr + 3 * quarterStride), di = _mm256_loadu_pd (xi + 3 * quarterStride);

    const __m256d apcR = _mm256_add_pd (ar, cr), apcI = _mm256_add_pd (ai, ci);
    const __m256d amcR = _mm256_sub_pd (ar, cr), amcI = _mm256_sub_pd (ai, ci);
    const __m256d bpdR = _mm256_add_pd (br, dr), bpdI = _mm256_add_pd (bi, di);
    const __m256d jR = _mm256_mul_pd (sign, _mm256_sub_pd (bi, di));
    const __m256d jI = _mm256_mul_pd (sign, _mm256_sub_pd (dr, br));

    yr[0] = _mm256_add_pd (apcR, bpdR);
    yi[0] = _mm256_add_pd (apcI, bpdI);
    yr[1] = _mm256_add_pd (amcR, jR);
    yi[1] = _mm256_add_pd (amcI, jI);
    yr[2] = _mm256_sub_pd (apcR, bpdR);
    yi[2] = _mm256_sub_pd (apcI, bpdI);
    yr[3] = _mm256_sub_pd (amcR, jR);
    yi[3] = _mm256_sub_pd (amcI, jI);
    complexMultiply (yr[1], yi[1], w1r, w1i);
    complexMultiply (yr[2], yi[2], w2r, w2i);
    complexMultiply (yr[3], yi[3], w3r, w3i);
}

// Stages of the Stockham transform (see RealFFT::transform), m >= 16.
VELORIN_AVX2 std::pair<double*, double*> stockhamAvx2 (double* xr, double* xi, double* yr, double* yi,
                                                       const double* tw, int m, bool inverseDirection,
                                                       bool firstQuarterOnly)
{
    const double signValue = inverseDirection ? -1.0 : 1.0;
    const __m256d sign = _mm256_set1_pd (signValue);

    size_t s = 1;
    int len = m;
    for (; len >= 4; len /= 4, s *= 4)
    {
        const size_t quarter = (size_t) len / 4;
        const double* c1 = tw;
        const double* s1 = tw + quarter;
        const double* c2 = tw + 2 * quarter;
        const double* s2 = tw + 3 * quarter;
        const double* c3 = tw + 4 * quarter;
        const double* s3 = tw + 5 * quarter;
        tw += 6 * quarter;
        const size_t quarterStride = s * quarter;

        if (s == 1)
        {
            // First stage: four neighbouring butterflies (p .. p+3) at once,
            // their outputs transposed into place (y[4p + k]). len >= 16 here
            // because m >= 16 is a power of two and this is the first stage.
            for (size_t p = 0; p < quarter; p += 4)
            {
                const __m256d w1r = _mm256_loadu_pd (c1 + p), w1i = _mm256_mul_pd (sign, _mm256_loadu_pd (s1 + p));
                const __m256d w2r = _mm256_loadu_pd (c2 + p), w2i = _mm256_mul_pd (sign, _mm256_loadu_pd (s2 + p));
                const __m256d w3r = _mm256_loadu_pd (c3 + p), w3i = _mm256_mul_pd (sign, _mm256_loadu_pd (s3 + p));
                __m256d outR[4], outI[4];
                if (firstQuarterOnly)
                {
                    // Only the first input of each butterfly is nonzero.
                    const __m256d ar = _mm256_loadu_pd (xr + p), ai = _mm256_loadu_pd (xi + p);
                    for (int k = 0; k < 4; ++k)
                        outR[k] = ar, outI[k] = ai;
                    complexMultiply (outR[1], outI[1], w1r, w1i);
                    complexMultiply (outR[2], outI[2], w2r, w2i);
                    complexMultiply (outR[3], outI[3], w3r, w3i);
                }
                else
                {
                    butterfly4Avx2 (xr + p, xi + p, quarterStride, sign, w1r, w1i, w2r, w2i, w3r, w3i, outR, outI);
                }
                transpose4 (outR[0], outR[1], outR[2], outR[3]);
                transpose4 (outI[0], outI[1], outI[2], outI[3]);
                for (int j = 0; j < 4; ++j)
                {
                    _mm256_storeu_pd (yr + 4 * (p + (size_t) j), outR[j]);
                    _mm256_storeu_pd (yi + 4 * (p + (size_t) j), outI[j]);
                }
            }
        }
        else
        {
            // s is a power of four >= 4: the inner loop runs over neighbours.
            for (size_t p = 0; p < quarter; ++p)
            {
                const __m256d w1r = _mm256_set1_pd (c1[p]), w1i = _mm256_set1_pd (signValue * s1[p]);
                const __m256d w2r = _mm256_set1_pd (c2[p]), w2i = _mm256_set1_pd (signValue * s2[p]);
                const __m256d w3r = _mm256_set1_pd (c3[p]), w3i = _mm256_set1_pd (signValue * s3[p]);
                const double* inR = xr + s * p;
                const double* inI = xi + s * p;
                double* outR = yr + 4 * s * p;
                double* outI = yi + 4 * s * p;
                for (size_t q = 0; q < s; q += 4)
                {
                    __m256d vr[4], vi[4];
                    butterfly4Avx2 (inR + q, inI + q, quarterStride, sign, w1r, w1i, w2r, w2i, w3r, w3i, vr, vi);
                    for (int k = 0; k < 4; ++k)
                    {
                        _mm256_storeu_pd (outR + q + (size_t) k * s, vr[k]);
                        _mm256_storeu_pd (outI + q + (size_t) k * s, vi[k]);
                    }
                }
            }
        }
        std::swap (xr, yr);
        std::swap (xi, yi);
    }

    if (len == 2)
    {
        // s = m / 2 >= 8.
        for (size_t q = 0; q < s; q += 4)
        {
            const __m256d ar = _mm256_loadu_pd (xr + q), ai = _mm256_loadu_pd (xi + q);
            const __m256d br = _mm256_loadu_pd (xr + q + s), bi = _mm256_loadu_pd (xi + q + s);
            _mm256_storeu_pd (yr + q, _mm256_add_pd (ar, br));
            _mm256_storeu_pd (yi + q, _mm256_add_pd (ai, bi));
            _mm256_storeu_pd (yr + q + s, _mm256_sub_pd (ar, br));
            _mm256_storeu_pd (yi + q + s, _mm256_sub_pd (ai, bi));
        }
        std::swap (xr, yr);
        std::swap (xi, yi);
    }
    return { xr, xi };
}

// Split of the packed spectrum (see RealFFT::forward), k = 1 .. m-1.
VELORIN_AVX2 void splitAvx2 (const double* zr, const double* zi, const double* wc, const double* ws, int m,
                             std::complex<double>* out)
{
    const __m256d half = _mm256_set1_pd (0.5);
    double* o = reinterpret_cast<double*> (out);
    int k = 1;
    for (; k + 4 <= m; k += 4)
    {
        const __m256d ar = _mm256_loadu_pd (zr + k), ai = _mm256_loadu_pd (zi + k);
        // z[m-k-3 .. m-k] reversed, so that lane j holds z[m - (k + j)].
        const __m256d br = _mm256_permute4x64_pd (_mm256_loadu_pd (zr + m - k - 3), 0x1B);
        const __m256d bi = _mm256_permute4x64_pd (_mm256_loadu_pd (zi + m - k - 3), 0x1B);
        const __m256d er = _mm256_mul_pd (half, _mm256_add_pd (ar, br)), ei = _mm256_mul_pd (half, _mm256_sub_pd (ai, bi));
        const __m256d orr = _mm256_mul_pd (half, _mm256_add_pd (ai, bi)), oi = _mm256_mul_pd (half, _mm256_sub_pd (br, ar));
        const __m256d c = _mm256_loadu_pd (wc + k), sn = _mm256_loadu_pd (ws + k);
        const __m256d re = _mm256_add_pd (er, _mm256_sub_pd (_mm256_mul_pd (c, orr), _mm256_mul_pd (sn, oi)));
        const __m256d im = _mm256_add_pd (ei, _mm256_add_pd (_mm256_mul_pd (c, oi), _mm256_mul_pd (sn, orr)));
        const __m256d lo = _mm256_unpacklo_pd (re, im), hi = _mm256_unpackhi_pd (re, im);
        _mm256_storeu_pd (o + 2 * k, _mm256_permute2f128_pd (lo, hi, 0x20));
        _mm256_storeu_pd (o + 2 * k + 4, _mm256_permute2f128_pd (lo, hi, 0x31));
    }
    for (; k < m; ++k)
        out[k] = splitBin (zr, zi, wc, ws, m, k);
}

// Merge into the packed spectrum (see RealFFT::inverse), k = 1 .. m-1.
VELORIN_AVX2 void mergeAvx2 (const std::complex<double>* in, const double* wc, const double* ws, int m,
                             double* re, double* im)
{
    const __m256d half = _mm256_set1_pd (0.5);
    const double* v = reinterpret_cast<const double*> (in);
    int k = 1;
    for (; k + 4 <= m; k += 4)
    {
        // in[k .. k+3] as real and imaginary vectors.
        const __m256d v0 = _mm256_loadu_pd (v + 2 * k), v1 = _mm256_loadu_pd (v + 2 * k + 4);
        const __m256d p0 = _mm256_permute2f128_pd (v0, v1, 0x20), p1 = _mm256_permute2f128_pd (v0, v1, 0x31);
        const __m256d ar = _mm256_unpacklo_pd (p0, p1), ai = _mm256_unpackhi_pd (p0, p1);
        // in[m-k-3 .. m-k], reversed.
        const __m256d u0 = _mm256_loadu_pd (v + 2 * (m - k - 3)), u1 = _mm256_loadu_pd (v + 2 * (m - k - 3) + 4);
        const __m256d q0 = _mm256_permute2f128_pd (u0, u1, 0x20), q1 = _mm256_permute2f128_pd (u0, u1, 0x31);
        const __m256d br = _mm256_permute4x64_pd (_mm256_unpacklo_pd (q0, q1), 0x1B);
        const __m256d bi = _mm256_permute4x64_pd (_mm256_unpackhi_pd (q0, q1), 0x1B);

        const __m256d er = _mm256_mul_pd (half, _mm256_add_pd (ar, br)), ei = _mm256_mul_pd (half, _mm256_sub_pd (ai, bi));
        const __m256d dr = _mm256_mul_pd (half, _mm256_sub_pd (ar, br)), di = _mm256_mul_pd (half, _mm256_add_pd (ai, bi));
        const __m256d c = _mm256_loadu_pd (wc + k), sn = _mm256_loadu_pd (ws + k);
        _mm256_storeu_pd (re + k, _mm256_add_pd (er, _mm256_sub_pd (_mm256_mul_pd (dr, sn), _mm256_mul_pd (di, c))));
        _mm256_storeu_pd (im + k, _mm256_add_pd (ei, _mm256_add_pd (_mm256_mul_pd (dr, c), _mm256_mul_pd (di, sn))));
    }
    for (; k < m; ++k)
        mergeBin (in, wc, ws, m, k, re, im);
}

// out[2j] = re[j] * scale, out[2j+1] = im[j] * scale, j < m (m a multiple of 4).
VELORIN_AVX2 void interleaveAvx2 (const double* re, const double* im, double scale, int m, double* out)
{
    const __m256d sc = _mm256_set1_pd (scale);
    for (int j = 0; j < m; j += 4)
    {
        const __m256d r = _mm256_mul_pd (_mm256_loadu_pd (re + j), sc), i = _mm256_mul_pd (_mm256_loadu_pd (im + j), sc);
        const __m256d lo = _mm256_unpacklo_pd (r, i), hi = _mm256_unpackhi_pd (r, i);
        _mm256_storeu_pd (out + 2 * j, _mm256_permute2f128_pd (lo, hi, 0x20));
        _mm256_storeu_pd (out + 2 * j + 4, _mm256_permute2f128_pd (lo, hi, 0x31));
    }
}

// re[j] = in[2j], im[j] = in[2j+1], j < pairs.
VELORIN_AVX2 void deinterleaveAvx2 (const double* in, int pairs, double* re, double* im)
{
    int j = 0;
    for (; j + 4 <= pairs; j += 4)
    {
        const __m256d v0 = _mm256_loadu_pd (in + 2 * j), v1 = _mm256_loadu_pd (in + 2 * j + 4);
        const __m256d p0 = _mm256_permute2f128_pd (v0, v1, 0x20), p1 = _mm256_permute2f128_pd (v0, v1, 0x31);
        _mm256_storeu_pd (re + j, _mm256_unpacklo_pd (p0, p1));
        _mm256_storeu_pd (im + j, _mm256_unpackhi_pd (p0, p1));
    }
    for (; j < pairs; ++j)
    {
        re[j] = in[2 * j];
        im[j] = in[2 * j + 1];
    }
}
#undef VELORIN_AVX2
} // namespace
#endif

// Complex transform of the m points in (workRe, workIm), natural order in and
// out: Stockham radix-4 stages ping-ponging between the work and spare
// arrays (no bit reversal, unit-stride inner loops), and one radix-2 stage
// when m is not a power of four. Returns the arrays that hold the result.
std::pair<double*, double*> RealFFT::transform (bool inverseDirection, bool firstQuarterOnly)
{
    double* xr = workRe.data();
    double* xi = workIm.data();
    double* yr = spareRe.data();
    double* yi = spareIm.data();
    const double sign = inverseDirection ? -1.0 : 1.0;
    const double* tw = twiddles.data();
#if VELORIN_FFT_AVX2
    if (avx2 && m >= 16)
        return stockhamAvx2 (xr, xi, yr, yi, tw, m, inverseDirection, firstQuarterOnly);
#endif

    size_t s = 1;
    int len = m;
    for (; len >= 4; len /= 4, s *= 4)
    {
        const size_t quarter = (size_t) len / 4;
        const double* c1 = tw;
        const double* s1 = tw + quarter;
        const double* c2 = tw + 2 * quarter;
        const double* s2 = tw + 3 * quarter;
        const double* c3 = tw + 4 * quarter;
        const double* s3 = tw + 5 * quarter;
        tw += 6 * quarter;

        const size_t quarterStride = s * quarter;
        if (firstQuarterOnly && s == 1)
        {
            // Zero-padded input: only the first of the four inputs of each
            // butterfly is nonzero, so every output is that input times its
            // twiddle.
            for (size_t p = 0; p < quarter; ++p)
            {
                const double ar = xr[p], ai = xi[p];
                double* outR = yr + 4 * p;
                double* outI = yi + 4 * p;
                outR[0] = ar;
                outI[0] = ai;
                outR[1] = c1[p] * ar - sign * s1[p] * ai;
                outI[1] = c1[p] * ai + sign * s1[p] * ar;
                outR[2] = c2[p] * ar - sign * s2[p] * ai;
                outI[2] = c2[p] * ai + sign * s2[p] * ar;
                outR[3] = c3[p] * ar - sign * s3[p] * ai;
                outI[3] = c3[p] * ai + sign * s3[p] * ar;
            }
            std::swap (xr, yr);
            std::swap (xi, yi);
            continue;
        }
        for (size_t p = 0; p < quarter; ++p)
        {
            const double w1r = c1[p], w1i = sign * s1[p];
            const double w2r = c2[p], w2i = sign * s2[p];
            const double w3r = c3[p], w3i = sign * s3[p];
            const double* inR = xr + s * p;
            const double* inI = xi + s * p;
            double* outR = yr + 4 * s * p;
            double* outI = yi + 4 * s * p;
            if (s % vectorWidth == 0)
            {
                for (size_t q = 0; q < s; q += vectorWidth)
                    butterfly4<DoubleVec> (inR + q, inI + q, quarterStride, outR + q, outI + q, s,
                                           w1r, w1i, w2r, w2i, w3r, w3i, sign);
            }
            else
            {
                for (size_t q = 0; q < s; ++q)
                    butterfly4<double> (inR + q, inI + q, quarterStride, outR + q, outI + q, s,
                                        w1r, w1i, w2r, w2i, w3r, w3i, sign);
            }
        }
        std::swap (xr, yr);
        std::swap (xi, yi);
    }

    if (len == 2)
    {
        for (size_t q = 0; q < s; ++q)
        {
            const double ar = xr[q], ai = xi[q], br = xr[q + s], bi = xi[q + s];
            yr[q] = ar + br;
            yi[q] = ai + bi;
            yr[q + s] = ar - br;
            yi[q + s] = ai - bi;
        }
        std::swap (xr, yr);
        std::swap (xi, yi);
    }
    return { xr, xi };
}

void RealFFT::forward (const double* in, int len, std::complex<double>* out)
{
    // Pack x[2j] + i x[2j+1], zero-padded.
    double* re = workRe.data();
    double* im = workIm.data();
    const int used = std::min (std::max (len, 0), n);
    const int pairs = used / 2;
#if VELORIN_FFT_AVX2
    if (avx2 && m >= 16)
        deinterleaveAvx2 (in, pairs, re, im);
    else
#endif
    for (int j = 0; j < pairs; ++j)
    {
        re[j] = in[2 * j];
        im[j] = in[2 * j + 1];
    }
    // A signal that fits in the first quarter (odd sample included) lets the
    // first stage skip the zeros, which then need not be written either.
    const bool firstQuarterOnly = m >= 4 && (used + 1) / 2 <= m / 4;
    if (pairs < m)
    {
        const auto zeroEnd = firstQuarterOnly ? (size_t) m / 4 : (size_t) m;
        std::fill (workRe.begin() + pairs, workRe.begin() + (std::ptrdiff_t) zeroEnd, 0.0);
        std::fill (workIm.begin() + pairs, workIm.begin() + (std::ptrdiff_t) zeroEnd, 0.0);
        if (used % 2 == 1)
            re[pairs] = in[used - 1];
    }

    const auto [zr, zi] = transform (false, firstQuarterOnly);

    // Split the packed spectrum into the spectrum of the real signal.
    const double* wc = splitCos.data();
    const double* ws = splitSin.data();
    out[0] = { zr[0] + zi[0], 0.0 };
    out[m] = { zr[0] - zi[0], 0.0 };
#if VELORIN_FFT_AVX2
    if (avx2 && m >= 16)
    {
        splitAvx2 (zr, zi, wc, ws, m, out);
        return;
    }
#endif
    for (int k = 1; k < m; ++k)
        out[k] = splitBin (zr, zi, wc, ws, m, k);
}

void RealFFT::inverse (const std::complex<double>* in, double* out)
{
    double* re = workRe.data();
    double* im = workIm.data();
    const double* wc = splitCos.data();
    const double* ws = splitSin.data();

    // Merge into the packed spectrum.
    re[0] = 0.5 * (in[0].real() + in[m].real());
    im[0] = 0.5 * (in[0].real() - in[m].real());
#if VELORIN_FFT_AVX2
    if (avx2 && m >= 16)
        mergeAvx2 (in, wc, ws, m, re, im);
    else
#endif
    for (int k = 1; k < m; ++k)
        mergeBin (in, wc, ws, m, k, re, im);

    const auto [zr, zi] = transform (true, false);

    const double scale = 1.0 / m;
#if VELORIN_FFT_AVX2
    if (avx2 && m >= 16)
    {
        interleaveAvx2 (zr, zi, scale, m, out);
        return;
    }
#endif
    for (int j = 0; j < m; ++j)
    {
        out[2 * j] = zr[j] * scale;
        out[2 * j + 1] = zi[j] * scale;
    }
}

//==============================================================================
// LBFGS

namespace
{
constexpr int historySize = 10;
constexpr double gradientTolerance = 1e-5;
constexpr double relativeDecreaseTolerance = 2.220446049250313e-9;
// Converged: the value fell by less than stallTolerance of itself over the
// last stallWindow steps. Unlike the gradient test (an absolute bound on the
// gradient, which scales with the inverse of the variables' scale: on spectra
// trained from real recordings the band-level objective has curvatures of
// 1e10 and more, and the bound is never met) and the one-step decrease test
// (one step of a quasi-Newton method on an ill-conditioned objective can gain
// next to nothing while the next ones gain much), it depends on neither the
// objective's scale nor the variables'.
constexpr int stallWindow = 100;
constexpr double stallTolerance = 1e-3;
constexpr int iterationLimit = 3000;
constexpr double c1 = 1e-4;
constexpr double c2 = 0.9;
constexpr int bracketTrials = 25;
constexpr int zoomIterations = 40;
constexpr double pairAngleTolerance = 1e-10; // s.y > 1e-10 |s| |y| to store a pair
} // namespace

LBFGS::LBFGS (Function f, int size)
    : objective (std::move (f)), n (size),
      gradient ((size_t) size), direction ((size_t) size),
      trialPoint ((size_t) size), trialGradient ((size_t) size)
{
}

double LBFGS::evaluate (const std::vector<double>& x, double alpha, double& slope)
{
    for (int i = 0; i < n; ++i)
        trialPoint[(size_t) i] = x[(size_t) i] + alpha * direction[(size_t) i];
    const double f = objective (trialPoint, trialGradient);
    ++stats.evaluations;
    slope = dot (trialGradient, direction);
    return f;
}

bool LBFGS::lineSearch (const std::vector<double>& x, double f0, double g0, double alpha, double& fOut)
{
    double alphaPrev = 0, fPrev = f0, gPrev = g0;
    for (int trial = 0; trial < bracketTrials; ++trial)
    {
        double g = 0;
        const double f = evaluate (x, alpha, g);

        if (! std::isfinite (f))
        {
            alpha = 0.5 * (alphaPrev + alpha);
            ++stats.halvings;
            continue;
        }
        if (f > f0 + c1 * alpha * g0 || (trial > 0 && f >= fPrev))
        {
            ++stats.zooms;
            return zoom (x, f0, g0, alphaPrev, alpha, fPrev, f, gPrev, g, fOut);
        }
        if (std::abs (g) <= -c2 * g0)
        {
            fOut = f;
            return true;
        }
        if (g >= 0)
        {
            ++stats.zooms;
            return zoom (x, f0, g0, alpha, alphaPrev, f, fPrev, g, gPrev, fOut);
        }

        alphaPrev = alpha;
        fPrev = f;
        gPrev = g;
        alpha *= 2;
        ++stats.expansions;
    }
    return false;
}

bool LBFGS::zoom (const std::vector<double>& x, double f0, double g0,
                  double alphaLo, double alphaHi, double fLo, double fHi, double gLo, double gHi,
                  double& fOut)
{
    for (int it = 0; it < zoomIterations; ++it)
    {
        const double lo = std::min (alphaLo, alphaHi);
        const double hi = std::max (alphaLo, alphaHi);

        // Minimiser of the cubic through both ends, kept 10 % away from each
        // end; bisection otherwise.
        double alpha = 0.5 * (alphaLo + alphaHi);
        const double d1 = gLo + gHi - 3.0 * (fLo - fHi) / (alphaLo - alphaHi);
        const double disc = d1 * d1 - gLo * gHi;
        if (disc >= 0)
        {
            const double d2 = alphaHi > alphaLo ? std::sqrt (disc) : -std::sqrt (disc);
            const double cubic = alphaHi - (alphaHi - alphaLo) * (gHi + d2 - d1) / (gHi - gLo + 2.0 * d2);
            const double margin = 0.1 * (hi - lo);
            if (std::isfinite (cubic) && cubic > lo + margin && cubic < hi - margin)
                alpha = cubic;
        }

        if (hi - lo <= 1e-16 * std::max (hi, 1.0))
            break;

        double g = 0;
        const double f = evaluate (x, alpha, g);
        ++stats.zoomEvaluations;
        if (std::isfinite (f) && f < fLo && f <= f0 + c1 * alpha * g0)
        {
            if (std::abs (g) <= -c2 * g0)
            {
                fOut = f;
                return true;
            }
            if (g * (alphaHi - alphaLo) >= 0)
            {
                alphaHi = alphaLo;
                fHi = fLo;
                gHi = gLo;
            }
            alphaLo = alpha;
            fLo = f;
            gLo = g;
        }
        else
        {
            alphaHi = alpha;
            fHi = f;
            gHi = g;
        }
    }

    // No point meets both Wolfe conditions: settle for the best decrease found.
    ++stats.zoomsExhausted;
    if (alphaLo > 0 && fLo < f0)
    {
        double g = 0;
        fOut = evaluate (x, alphaLo, g);
        ++stats.zoomFallbacks;
        return true;
    }
    return false;
}

std::vector<double> LBFGS::minimize (const std::vector<double>& x0,
                                     const std::atomic<bool>* cancel,
                                     const std::function<void (int)>& onIteration)
{
    stats = {};
    std::vector<double> x (x0);
    std::deque<std::vector<double>> sHistory, yHistory;
    std::deque<double> rhoHistory;
    double alphas[historySize] = {};
    std::vector<double> sNew ((size_t) n), yNew ((size_t) n);
    double newestGamma = 1.0;

    double f = objective (x, gradient);
    ++stats.evaluations;
    std::array<double, stallWindow + 1> recent {};
    recent[0] = f;

    for (int k = 0;; ++k)
    {
        if (cancel != nullptr && cancel->load (std::memory_order_relaxed))
            break;

        double maxGradient = 0;
        for (double g : gradient)
            maxGradient = std::max (maxGradient, std::abs (g));
        if (maxGradient <= gradientTolerance)
            break;

        // Two-loop recursion: direction = -H * gradient. Each update of q is
        // fused with the dot product the next pair needs.
        const int pairs = (int) sHistory.size();
        auto& q = direction;
        if (pairs == 0)
        {
            for (int i = 0; i < n; ++i)
                q[(size_t) i] = -gradient[(size_t) i];
        }
        else
        {
            q = gradient;
            double sq = dot (sHistory.back(), q);
            for (int p = pairs - 1; p >= 0; --p)
            {
                alphas[p] = rhoHistory[(size_t) p] * sq;
                const auto& next = sHistory[(size_t) std::max (p - 1, 0)];
                sq = axpyThenDot (q, -alphas[p], yHistory[(size_t) p], next);
            }
            const double gamma = newestGamma;
            for (auto& v : q)
                v *= gamma;
            double yq = dot (yHistory.front(), q);
            for (int p = 0; p < pairs; ++p)
            {
                const double beta = rhoHistory[(size_t) p] * yq;
                const auto& next = yHistory[(size_t) std::min (p + 1, pairs - 1)];
                yq = axpyThenDot (q, alphas[p] - beta, sHistory[(size_t) p], next);
            }
            for (auto& v : q)
                v = -v;
        }

        double d0 = dot (direction, gradient);
        if (d0 >= 0)
        {
            if (! sHistory.empty())
                ++stats.historyDiscards;
            sHistory.clear();
            yHistory.clear();
            rhoHistory.clear();
            for (int i = 0; i < n; ++i)
                direction[(size_t) i] = -gradient[(size_t) i];
            d0 = -dot (gradient, gradient);
        }

        const double alpha = sHistory.empty() ? std::min (1.0, 1.0 / std::sqrt (-d0)) : 1.0;

        double fNew = 0;
        if (! lineSearch (x, f, d0, alpha, fNew))
            break;

        // Store the correction pair only when it keeps the update positive
        // definite: s.y must be positive relative to |s| |y| (the cosine of
        // their angle above 1e-10), a test that does not depend on the scale
        // of the objective. Comparing s.y with 1e-10 (y.y) instead would reject
        // every pair whose curvature (y.y)/(s.y) exceeds 1e10; on spectra
        // trained from real recordings the band-level objective has curvatures
        // of 1e10 to 1e11 from the first step on (synthetic spectra: about
        // 1e5), which left the method a steepest descent of some 20
        // evaluations per step. The scratch pair swaps storage with the
        // dropped oldest pair, so a full history allocates nothing.
        for (int i = 0; i < n; ++i)
        {
            sNew[(size_t) i] = trialPoint[(size_t) i] - x[(size_t) i];
            yNew[(size_t) i] = trialGradient[(size_t) i] - gradient[(size_t) i];
        }
        const double sy = dot (sNew, yNew);
        const double yy = dot (yNew, yNew);
        const double ss = dot (sNew, sNew);
        if (sy > pairAngleTolerance * std::sqrt (ss * yy))
        {
            std::vector<double> s, y;
            if ((int) sHistory.size() == historySize)
            {
                s = std::move (sHistory.front());
                y = std::move (yHistory.front());
                sHistory.pop_front();
                yHistory.pop_front();
                rhoHistory.pop_front();
            }
            else
            {
                s.resize ((size_t) n);
                y.resize ((size_t) n);
            }
            std::swap (s, sNew);
            std::swap (y, yNew);
            sHistory.push_back (std::move (s));
            yHistory.push_back (std::move (y));
            rhoHistory.push_back (1.0 / sy);
            newestGamma = sy / yy; // (s.y)/(y.y) of the newest pair
            stats.maxHistory = std::max (stats.maxHistory, (int) sHistory.size());
        }
        else
        {
            ++stats.pairsRejected;
        }

        std::swap (x, trialPoint);
        std::swap (gradient, trialGradient);
        const double fOld = f;
        f = fNew;

        stats.iterations = k + 1;
        if (onIteration)
            onIteration (k + 1);

        if ((fOld - f) / std::max ({ std::abs (fOld), std::abs (f), 1.0 }) <= relativeDecreaseTolerance)
            break;
        recent[(size_t) ((k + 1) % (stallWindow + 1))] = f;
        if (k + 1 >= stallWindow && recent[(size_t) ((k + 1 - stallWindow) % (stallWindow + 1))] - f <= stallTolerance * std::abs (f))
            break;
        if (k + 1 == iterationLimit)
            break;
    }

    return x;
}

//==============================================================================
// Fit set-up

namespace
{
constexpr int minimumLength = 64;
constexpr int cepstrumSize = 65536;
constexpr double floorPower = 1e-30;

std::vector<double> flooredPower (const std::vector<float>& v)
{
    std::vector<double> out (v.size());
    for (size_t k = 0; k < v.size(); ++k)
        out[k] = std::max ((double) v[k], floorPower);
    return out;
}
} // namespace

bool setUpProblem (const IRFitter::Spectra& sp, int irLength, FitProblem& pr)
{
    const size_t nBins = sp.pickupPower.size();
    if (nBins < 3 || sp.micPower.size() != nBins || sp.crossRe.size() != nBins || sp.crossIm.size() != nBins)
        return false;

    // Every transform of the fit needs a power-of-two size; other bin counts
    // cannot come from this system's analyzer, so they count as unusable.
    const int n = (int) nBins;
    const int nc = 2 * n - 2;
    if (! isPowerOfTwo (nc))
        return false;

    pr = FitProblem {};
    pr.coarseBins = n;
    pr.coarseSize = nc;
    pr.sampleRate = sp.sampleRate;

    // Capped at Nc also for irLength < 64: with tiny spectra a 64-sample
    // response would be longer than the transform that sees it.
    pr.length = std::min (irLength < minimumLength ? minimumLength : irLength, nc);

    const size_t fine = sp.finePickupPower.size();
    const bool useFine = fine > nBins && sp.fineMicPower.size() == fine && (fine - 1) % (nBins - 1) == 0
                         && isPowerOfTwo (2 * (long long) fine - 2);
    pr.pickup = flooredPower (useFine ? sp.finePickupPower : sp.pickupPower);
    pr.mic = flooredPower (useFine ? sp.fineMicPower : sp.micPower);
    pr.bins = (int) pr.pickup.size();
    pr.size = 2 * pr.bins - 2;
    pr.stride = pr.size / nc;

    // 1/24-octave bands from 40 Hz to Nyquist. A rate that is not a positive
    // finite number has no band (and would make the candidate count undefined).
    const double sr = sp.sampleRate;
    const double candidates = std::ceil (24.0 * std::log2 (sr / 80.0));
    if (! std::isfinite (candidates) || candidates < 1)
        return false;
    pr.candidates = (int) candidates;

    const double binWidth = sr / pr.size;
    const double lowEdge = std::pow (2.0, -1.0 / 48.0), highEdge = std::pow (2.0, 1.0 / 48.0);
    for (int j = 0; j < pr.candidates; ++j)
    {
        const double fc = 40.0 * std::pow (2.0, j / 24.0);
        const int lo = (int) (fc * lowEdge / binWidth);
        int hi = (int) std::ceil (fc * highEdge / binWidth);
        hi = std::min (std::max (hi, lo + 2), pr.bins);
        if (lo < hi)
            pr.bands.push_back ({ lo, hi });
    }
    if (pr.bands.empty())
        return false;

    for (const auto& band : pr.bands)
    {
        double sum = 0;
        for (int k = band.lo; k < band.hi; ++k)
            sum += pr.mic[(size_t) k];
        pr.targets.push_back (10.0 * std::log10 (sum + floorPower));
    }

    const int L = pr.length;
    pr.window.assign ((size_t) L, 1.0);
    if (L > 3)
    {
        const int fade = std::min (L / 4, 256);
        for (int k = 0; k < fade; ++k)
            pr.window[(size_t) (L - fade + k)] = (std::cos ((k + 1) * pi / (fade + 1)) + 1.0) / 2.0;
    }

    pr.lateQuartic.resize ((size_t) L);
    pr.lateStep.resize ((size_t) L);
    for (int i = 0; i < L; ++i)
    {
        const double t = (double) i / L;
        pr.lateQuartic[(size_t) i] = t * t * t * t;
        pr.lateStep[(size_t) i] = 1.0 / (1.0 + std::exp (-2.0 * (1000.0 * i / sr - 8.0)));
    }

    // Microphone delay: peak of the cross-correlation of the 300 Hz - 4 kHz band.
    {
        RealFFT fft (nc);
        std::vector<std::complex<double>> cross ((size_t) n);
        for (int k = 0; k < n; ++k)
        {
            const double f = sr * k / nc;
            if (f >= 300.0 && f <= 4000.0)
                cross[(size_t) k] = { (double) sp.crossRe[(size_t) k], (double) sp.crossIm[(size_t) k] };
        }
        std::vector<double> correlation ((size_t) nc);
        fft.inverse (cross.data(), correlation.data());

        const int maxLag = std::min (nc / 4, 2000);
        double best = -1;
        for (int lag = -maxLag; lag <= maxLag; ++lag)
        {
            const double v = std::abs (correlation[(size_t) ((nc + lag) % nc)]);
            if (v > best)
            {
                best = v;
                pr.delay = lag;
            }
        }
    }

    // Complex target: the measured transfer function with the delay removed
    // except for 5 samples, weighted by coherence relative to its level.
    pr.target.resize ((size_t) n);
    pr.targetWeight.assign ((size_t) n, 0.0);
    for (int l = 0; l < n; ++l)
    {
        const double pc = std::max ((double) sp.pickupPower[(size_t) l], floorPower);
        const double mc = std::max ((double) sp.micPower[(size_t) l], floorPower);
        const double cr = sp.crossRe[(size_t) l], ci = sp.crossIm[(size_t) l];
        const double a = std::sqrt (mc / pc);
        const double phase = std::atan2 (ci, cr) + 2.0 * pi * l * (pr.delay - 5) / nc;
        pr.target[(size_t) l] = { a * std::cos (phase), a * std::sin (phase) };

        const double f = sr * l / nc;
        if (f > 60.0 && f < 8000.0)
        {
            const double coherence = (cr * cr + ci * ci) / (pc * mc);
            pr.targetWeight[(size_t) l] = coherence / (a * a + 1e-20);
        }
        pr.targetWeightSum += pr.targetWeight[(size_t) l];
    }

    return true;
}

std::vector<std::complex<double>> minimumPhaseSpectrum (const std::vector<double>& logMagnitude, RealFFT& fft)
{
    // Folded real cepstrum: the causal part doubled, the rest dropped.
    const int n = fft.size();
    const int half = n / 2;
    std::vector<std::complex<double>> spectrum ((size_t) half + 1);
    for (int m = 0; m <= half; ++m)
        spectrum[(size_t) m] = { logMagnitude[(size_t) m], 0.0 };

    std::vector<double> cepstrum ((size_t) n);
    fft.inverse (spectrum.data(), cepstrum.data());
    for (int i = 1; i < half; ++i)
        cepstrum[(size_t) i] *= 2.0;
    std::fill (cepstrum.begin() + half + 1, cepstrum.end(), 0.0);

    fft.forward (cepstrum.data(), n, spectrum.data());
    for (auto& z : spectrum)
        z = std::exp (z.real()) * std::complex<double> (std::cos (z.imag()), std::sin (z.imag()));
    return spectrum;
}

std::vector<double> minimumPhaseStart (const FitProblem& pr)
{
    const int B = pr.bins;

    // Band-smoothed power ratio; overlapping bands add up in both sums.
    std::vector<double> accM ((size_t) B, 0.0), accP ((size_t) B, 0.0);
    std::vector<char> covered ((size_t) B, 0);
    for (const auto& band : pr.bands)
    {
        double sm = 0, sp = 0;
        for (int k = band.lo; k < band.hi; ++k)
        {
            sm += pr.mic[(size_t) k];
            sp += pr.pickup[(size_t) k];
        }
        for (int k = band.lo; k < band.hi; ++k)
        {
            accM[(size_t) k] += sm;
            accP[(size_t) k] += sp;
            covered[(size_t) k] = 1;
        }
    }

    std::vector<double> ratio ((size_t) B, 0.0);
    int previous = -1;
    for (int k = 0; k < B; ++k)
    {
        if (! covered[(size_t) k])
            continue;
        ratio[(size_t) k] = accM[(size_t) k] / std::max (accP[(size_t) k], floorPower);
        if (previous < 0)
        {
            for (int j = 0; j < k; ++j)
                ratio[(size_t) j] = ratio[(size_t) k];
        }
        else
        {
            for (int j = previous + 1; j < k; ++j)
                ratio[(size_t) j] = ratio[(size_t) previous]
                                    + (ratio[(size_t) k] - ratio[(size_t) previous]) * (j - previous) / (k - previous);
        }
        previous = k;
    }
    for (int j = previous + 1; j < B; ++j)
        ratio[(size_t) j] = ratio[(size_t) previous];

    // Log magnitude on a fine grid, then its minimum-phase spectrum.
    constexpr int half = cepstrumSize / 2;
    RealFFT fft (cepstrumSize);
    std::vector<double> logMagnitude ((size_t) half + 1);
    for (int m = 0; m <= half; ++m)
    {
        const double pos = (double) pr.size * m / cepstrumSize;
        const int k0 = std::min (B - 2, (int) pos);
        const double f = pos - k0;
        logMagnitude[(size_t) m] = 0.5 * std::log (ratio[(size_t) k0] * (1.0 - f) + ratio[(size_t) k0 + 1] * f + 1e-20);
    }
    const auto spectrum = minimumPhaseSpectrum (logMagnitude, fft);

    std::vector<double> h ((size_t) cepstrumSize);
    fft.inverse (spectrum.data(), h.data());
    return std::vector<double> (h.begin(), h.begin() + pr.length);
}

//==============================================================================
// Objective

Objective::Objective (const FitProblem& pr)
    : problem (pr), fft (pr.size),
      windowed ((size_t) pr.length),
      spectrum ((size_t) pr.bins),
      weightedPower ((size_t) pr.bins),
      binFactor ((size_t) pr.bins),
      gradientSpectrum ((size_t) pr.bins),
      timeGradient ((size_t) pr.size)
{
    late = &pr.lateQuartic;
}

void Objective::setStage (double lambda1, const std::vector<double>& lateWeights, double newLambda2)
{
    late = &lateWeights;
    lambda2 = newLambda2;
    complexBins.clear();
    complexWeights.clear();
    if (lambda1 > 0 && problem.targetWeightSum > 0)
    {
        const double scale = lambda1 * (double) problem.bands.size() / problem.targetWeightSum;
        for (int l = 0; l < problem.coarseBins; ++l)
        {
            const double q = problem.targetWeight[(size_t) l] * scale;
            if (q != 0)
            {
                complexBins.push_back (l);
                complexWeights.push_back (q);
            }
        }
    }
}

double Objective::operator() (const std::vector<double>& x, std::vector<double>& gradient)
{
    const auto& pr = problem;
    const int L = pr.length;
    const int B = pr.bins;
    const double J = (double) pr.bands.size();
    const auto& w = pr.window;
    const auto& v = *late;

    for (int i = 0; i < L; ++i)
        windowed[(size_t) i] = w[(size_t) i] * x[(size_t) i];
    fft.forward (windowed.data(), L, spectrum.data());

    // Band term: squared dB error of each band's predicted microphone level.
    for (int k = 0; k < B; ++k)
        weightedPower[(size_t) k] = std::norm (spectrum[(size_t) k]) * pr.pickup[(size_t) k];
    std::fill (binFactor.begin(), binFactor.end(), 0.0);

    constexpr double dbPerNeper = 10.0 / 2.302585092994045684; // 10 / ln 10
    double energy = 0;
    for (size_t b = 0; b < pr.bands.size(); ++b)
    {
        const auto band = pr.bands[b];
        // Four partial sums: the high bands are hundreds of bins wide, and one
        // running sum would wait on each addition in turn.
        const double* wp = weightedPower.data();
        double h0 = 0, h1 = 0, h2 = 0, h3 = 0;
        int k = band.lo;
        for (; k + 4 <= band.hi; k += 4)
        {
            h0 += wp[k];
            h1 += wp[k + 1];
            h2 += wp[k + 2];
            h3 += wp[k + 3];
        }
        for (; k < band.hi; ++k)
            h0 += wp[k];
        const double h = floorPower + ((h0 + h1) + (h2 + h3));
        const double r = 10.0 * std::log10 (h) - pr.targets[b];
        energy += r * r;
        const double factor = 2.0 * r * dbPerNeper / h;
        for (int k = band.lo; k < band.hi; ++k)
            binFactor[(size_t) k] += factor;
    }

    // The transform's adjoint takes conj(G); we build conj(G) directly.
    for (int k = 0; k < B; ++k)
        gradientSpectrum[(size_t) k] = binFactor[(size_t) k] * pr.pickup[(size_t) k] * spectrum[(size_t) k];

    // Complex term, with the best real gain alpha between prediction and target.
    if (! complexBins.empty())
    {
        const int s = pr.stride;
        double num = 0, den = 0;
        for (size_t i = 0; i < complexBins.size(); ++i)
        {
            const int l = complexBins[i];
            const auto X = spectrum[(size_t) (s * l)];
            const auto T = pr.target[(size_t) l];
            num += complexWeights[i] * (X.real() * T.real() + X.imag() * T.imag());
            den += complexWeights[i] * std::norm (X);
        }
        const double alpha = den > 0 ? num / den : 0.0;
        for (size_t i = 0; i < complexBins.size(); ++i)
        {
            const int l = complexBins[i];
            const double q = complexWeights[i];
            const auto rho = alpha * spectrum[(size_t) (s * l)] - pr.target[(size_t) l];
            energy += q * std::norm (rho);
            gradientSpectrum[(size_t) (s * l)] += q * alpha * rho;
        }
    }

    gradientSpectrum[0] = { 2.0 * gradientSpectrum[0].real(), 0.0 };
    gradientSpectrum[(size_t) B - 1] = { 2.0 * gradientSpectrum[(size_t) B - 1].real(), 0.0 };
    fft.inverse (gradientSpectrum.data(), timeGradient.data());
    const double N = pr.size;

    // Late-energy term: weighted share of the energy, scaled by J.
    // (Two partial sums each, for the same reason as the band sums.)
    double total0 = 0, total1 = 0, weighted0 = 0, weighted1 = 0;
    int i = 0;
    for (; i + 2 <= L; i += 2)
    {
        const double a2 = windowed[(size_t) i] * windowed[(size_t) i];
        const double b2 = windowed[(size_t) i + 1] * windowed[(size_t) i + 1];
        total0 += a2;
        total1 += b2;
        weighted0 += v[(size_t) i] * a2;
        weighted1 += v[(size_t) i + 1] * b2;
    }
    for (; i < L; ++i)
    {
        const double b2 = windowed[(size_t) i] * windowed[(size_t) i];
        total0 += b2;
        weighted0 += v[(size_t) i] * b2;
    }
    const double S = std::max (total0 + total1, floorPower);
    const double A = weighted0 + weighted1;
    const double lateScale = lambda2 * J;
    energy += lateScale * A / S;

    // d(A/S)/db_i = 2 v_i b_i / S - 2 A b_i / S^2, with the divisions hoisted.
    const double perWeight = lateScale * 2.0 / S;
    const double perSample = lateScale * 2.0 * A / (S * S);
    for (i = 0; i < L; ++i)
    {
        const double b = windowed[(size_t) i];
        const double lateGradient = b * (perWeight * v[(size_t) i] - perSample);
        gradient[(size_t) i] = w[(size_t) i] * (N * timeGradient[(size_t) i] + lateGradient);
    }
    return energy;
}

//==============================================================================
// The fit

namespace
{
// Scales x so that, applied to the pickup, it reproduces the microphone's total power.
void normaliseEnergy (const FitProblem& pr, RealFFT& fft, std::vector<std::complex<double>>& spectrum,
                      std::vector<double>& x)
{
    fft.forward (x.data(), (int) x.size(), spectrum.data());
    double predicted = 0, mic = 0;
    for (int k = 0; k < pr.bins; ++k)
    {
        predicted += std::norm (spectrum[(size_t) k]) * pr.pickup[(size_t) k];
        mic += pr.mic[(size_t) k];
    }
    if (predicted > 0)
    {
        const double gain = std::sqrt (mic / predicted);
        for (auto& v : x)
            v *= gain;
    }
}

std::vector<float> toFloat (const std::vector<double>& x)
{
    return std::vector<float> (x.begin(), x.end());
}
} // namespace

IRFitter::Result runFit (const IRFitter::Spectra& spectra,
                         int irLength,
                         const std::function<void (float)>& progress,
                         const std::atomic<bool>* cancel,
                         std::array<MinimizeStats, 3>* stats)
{
    FitProblem pr;
    if (! setUpProblem (spectra, irLength, pr))
        return {};

    const auto start = minimumPhaseStart (pr);

    Objective objective (pr);
    LBFGS optimiser ([&objective] (const std::vector<double>& x, std::vector<double>& g) { return objective (x, g); },
                     pr.length);

    int stageIndex = 0;
    std::function<void (int)> onIteration;
    if (progress)
        onIteration = [&] (int i) { progress ((float) ((i / 3000.0 + stageIndex) / 3.0)); };

    auto stage = [&] (const std::vector<double>& xs, double lambda1, const std::vector<double>& late, double lambda2) {
        const auto t0 = std::chrono::steady_clock::now();
        objective.setStage (lambda1, late, lambda2);
        auto x = optimiser.minimize (xs, cancel, onIteration);
        if (stats != nullptr)
        {
            (*stats)[(size_t) stageIndex] = optimiser.lastStats();
            (*stats)[(size_t) stageIndex].seconds =
                std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        }
        ++stageIndex;
        for (int i = 0; i < pr.length; ++i)
            x[(size_t) i] *= pr.window[(size_t) i];
        return x;
    };

    RealFFT fft (pr.size);
    std::vector<std::complex<double>> spectrum ((size_t) pr.bins);
    auto norm = [&] (std::vector<double> x) {
        normaliseEnergy (pr, fft, spectrum, x);
        return x;
    };

    const auto r1 = stage (start, 0.0, pr.lateQuartic, 100.0);
    const auto direct = norm (r1);
    const auto r2 = stage (direct, 1.0, pr.lateQuartic, 100.0);
    const auto roomy = norm (r2);
    const auto r3 = stage (roomy, 2.0, pr.lateStep, 1000.0);

    if (cancel != nullptr && cancel->load())
        return {};

    IRFitter::Result result;
    result[IRFitter::Direct] = toFloat (direct);
    result[IRFitter::Natural] = toFloat (norm (r3));
    result[IRFitter::Roomy] = toFloat (roomy);
    return result;
}

} // namespace IRFitterDetail

//==============================================================================

IRFitter::Result IRFitter::fit (const Spectra& spectra,
                                int irLength,
                                const std::function<void (float)>& progress,
                                const std::atomic<bool>* cancel)
{
    // A NaN or infinite bin (a broken float recording, an overflowed sum)
    // would pass through every floor and come out as a response of NaN:
    // such spectra are as unusable as mismatched ones.
    const auto finite = [] (const std::vector<float>& v) {
        return std::all_of (v.begin(), v.end(), [] (float x) { return std::isfinite (x); });
    };

    for (const auto* v : { &spectra.pickupPower, &spectra.micPower, &spectra.crossRe, &spectra.crossIm,
                           &spectra.finePickupPower, &spectra.fineMicPower })
        if (! finite (*v))
            return {};

    return IRFitterDetail::runFit (spectra, irLength, progress, cancel, nullptr);
}

std::vector<float> IRFitter::resample (const std::vector<float>& ir, double sourceRate, double targetRate, int length)
{
    using IRFitterDetail::pi;

    if (length <= 0 || ir.empty())
        return {};
    // A zero, negative or non-finite rate has no meaningful spectrum and would
    // make the transform size below undefined.
    if (! (std::isfinite (sourceRate) && std::isfinite (targetRate) && sourceRate > 0 && targetRate > 0))
        return {};

    if (std::abs (sourceRate - targetRate) < 1.0)
    {
        std::vector<float> out (ir);
        out.resize ((size_t) length, 0.0f);
        return out;
    }

    const double needed = std::max (std::ceil (targetRate / sourceRate * (double) ir.size()), (double) length);
    int d = 2;
    while (d < 2.0 * needed)
        d *= 2;

    const double nyquist = std::min (sourceRate, targetRate) / 2.0;
    const double taperStart = 0.9 * nyquist;
    const double delay = std::ceil (targetRate * 0.0003);

    std::vector<std::complex<double>> Y ((size_t) d / 2 + 1);

    // The bins below the lower Nyquist frequency.
    int bins = 0;
    while (bins <= d / 2 && bins * targetRate / d < nyquist)
        ++bins;

    // Frequency response of the source at each bin's frequency, by Goertzel's
    // recursion (one multiply-add per sample and bin), for a group of bins at a
    // time: their recursions are independent, so they overlap instead of each
    // waiting on its own previous step. With s[n] = x[n] + 2 cos(w) s[n-1] -
    // s[n-2], the response at w is e^(-iw(N-1)) (s[N-1] - e^(-iw) s[N-2]).
    constexpr int group = 32;
    const int n = (int) ir.size();

    for (int k0 = 0; k0 < bins; k0 += group)
    {
        double omega[group], coefficient[group], s1[group], s2[group];
        for (int j = 0; j < group; ++j)
        {
            omega[j] = 2.0 * pi * ((k0 + j) * targetRate / d) / sourceRate;
            coefficient[j] = 2.0 * std::cos (omega[j]);
            s1[j] = s2[j] = 0.0;
        }

        for (float sample : ir)
        {
            const double v = sample;
            for (int j = 0; j < group; ++j)
            {
                const double s0 = v + coefficient[j] * s1[j] - s2[j];
                s2[j] = s1[j];
                s1[j] = s0;
            }
        }

        for (int j = 0; j < group && k0 + j < bins; ++j)
        {
            const int k = k0 + j;
            const std::complex<double> last (s1[j], 0.0), before (s2[j], 0.0);
            const auto X = (last - std::polar (1.0, -omega[j]) * before) * std::polar (1.0, -omega[j] * (double) (n - 1));

            const double f = k * targetRate / d;
            const double taper = f <= taperStart ? 1.0 : (std::cos ((f - taperStart) * pi / (nyquist - taperStart)) + 1.0) / 2.0;
            const double shift = -2.0 * pi * k * delay / d;
            Y[(size_t) k] = taper * X * std::complex<double> (std::cos (shift), std::sin (shift));
        }
    }

    IRFitterDetail::RealFFT fft (d);
    std::vector<double> y ((size_t) d);
    fft.inverse (Y.data(), y.data());
    return std::vector<float> (y.begin(), y.begin() + length);
}
