// The kernels, written once with GCC vector extensions and compiled once per
// instruction set (see KernelsBaseline.cpp, KernelsAvx2.cpp, KernelsAvx512.cpp).
// Everything here has internal linkage inside a per-variant namespace, so no inline
// function compiled for a wider instruction set can be picked by the linker for
// another variant.
#include "nam/simd/Kernels.h"

#include <array>
#include <immintrin.h>
#include <type_traits>
#include <utility>

#ifndef NAM_SIMD_NAMESPACE
#error "define NAM_SIMD_NAMESPACE before including this file"
#endif

namespace nam::simd::NAM_SIMD_NAMESPACE
{
namespace
{
// kMaxRows output rows are computed per pass over the inputs, with up to
// kAccumulators vector registers of sums; the rest hold inputs and broadcasts.
#if defined(__AVX512F__)
constexpr int kVectorBytes = 64;
constexpr int kAccumulators = 24;
constexpr int kMaxRows = 8;
#elif defined(__AVX2__)
constexpr int kVectorBytes = 32;
constexpr int kAccumulators = 12;
constexpr int kMaxRows = 4;
#else
constexpr int kVectorBytes = 16;
constexpr int kAccumulators = 12;
constexpr int kMaxRows = 4;
#endif
constexpr int kLanes = kVectorBytes / 4;
static_assert (kRowPadding % 16 == 0 && kRowPadding >= 4 * kLanes);

typedef float Vec __attribute__ ((vector_size (kVectorBytes)));

template <typename V>
using IntVecOf = decltype (V {} < V {});

template <typename V>
inline V load (const float* p)
{
    V v;
    __builtin_memcpy (&v, p, sizeof (V));
    return v;
}

template <typename V>
inline void store (float* p, V v)
{
    __builtin_memcpy (p, &v, sizeof (V));
}

template <typename V>
inline V splat (float x)
{
    return V {} + x;
}

// A broadcast straight from memory: one load, foldable into the FMA.
inline Vec splatFrom (const float* p)
{
#if defined(__AVX512F__)
    return (Vec) _mm512_set1_ps (*p);
#elif defined(__AVX2__)
    return (Vec) _mm256_broadcast_ss (p);
#else
    return splat<Vec> (*p);
#endif
}

// 1 / x to about 1 ulp: the hardware estimate refined by one Newton step, which is
// several times cheaper than a division.
template <typename V>
inline V reciprocalOf (V x)
{
    V estimate;
    if constexpr (sizeof (V) == 64 && kVectorBytes == 64)
        estimate = (V) _mm512_maskz_rcp14_ps ((__mmask16) 0xffff, (__m512) x);
#if defined(__AVX2__)
    else if constexpr (sizeof (V) == 32)
        estimate = (V) _mm256_rcp_ps ((__m256) x);
#endif
    else if constexpr (sizeof (V) == 16)
        estimate = (V) _mm_rcp_ps ((__m128) x);
    else
        return 1.0f / x;
    return estimate * (2.0f - x * estimate);
}

// The instructions rather than compare-and-blend, which takes twice the operations
// (same result: the second operand wherever the comparison is false).
template <typename V>
inline V maxOf (V a, V b)
{
    if constexpr (sizeof (V) == 64 && kVectorBytes == 64)
        return (V) _mm512_maskz_max_ps ((__mmask16) 0xffff, (__m512) a, (__m512) b);
#if defined(__AVX2__)
    else if constexpr (sizeof (V) == 32)
        return (V) _mm256_max_ps ((__m256) a, (__m256) b);
#endif
    else if constexpr (sizeof (V) == 16)
        return (V) _mm_max_ps ((__m128) a, (__m128) b);
    else
        return a > b ? a : b;
}

template <typename V>
inline V minOf (V a, V b)
{
    if constexpr (sizeof (V) == 64 && kVectorBytes == 64)
        return (V) _mm512_maskz_min_ps ((__mmask16) 0xffff, (__m512) a, (__m512) b);
#if defined(__AVX2__)
    else if constexpr (sizeof (V) == 32)
        return (V) _mm256_min_ps ((__m256) a, (__m256) b);
#endif
    else if constexpr (sizeof (V) == 16)
        return (V) _mm_min_ps ((__m128) a, (__m128) b);
    else
        return a < b ? a : b;
}

template <typename V>
inline V absOf (V x)
{
    using I = IntVecOf<V>;
    return (V) ((I) x & 0x7fffffff);
}

template <typename V>
inline V withSignOf (V magnitude, V sign)
{
    using I = IntVecOf<V>;
    return (V) ((I) magnitude | ((I) sign & (int) 0x80000000u));
}

// exp(x) to about 2 ulp for x in [-87, 88]: reduction by ln 2 in two parts, a
// degree-6 Taylor polynomial on |r| <= ln(2)/2, then scaling by 2^n. The low-latency
// form evaluates the polynomial in two halves for the LSTM's sample-by-sample chain.
template <bool lowLatency = false, typename V>
inline V expOf (V x)
{
    using I = IntVecOf<V>;
#if defined(__AVX512F__)
    constexpr bool useScale = sizeof (V) == 64;
#else
    constexpr bool useScale = false;
#endif
    V n;
    I exponentBits {};
    if constexpr (useScale)
    {
#if defined(__AVX512F__)
        n = (V) _mm512_maskz_roundscale_ps ((__mmask16) 0xffff, (__m512) (x * 1.44269504088896341f), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
#endif
    }
    else
    {
        // Adding 1.5 * 2^23 + 127 rounds to an integer whose low bits are n + 127: the
        // biased exponent of 2^n, moved into place by one shift.
        const V magic = splat<V> (12583039.0f);
        const V shifted = x * 1.44269504088896341f + magic;
        n = shifted - magic;
        exponentBits = (I) shifted << 23;
    }
    const V r = x - n * 0.693145751953125f - n * 1.42860682030941723212e-6f;
    V p;
    if constexpr (lowLatency)
    {
        const V r2 = r * r;
        const V r4 = r2 * r2;
        const V high = r2 * (1.0f / 720.0f) + (r * (1.0f / 120.0f) + 1.0f / 24.0f);
        const V low = r2 * (r * (1.0f / 6.0f) + 0.5f) + (r + 1.0f);
        p = r4 * high + low;
    }
    else
    {
        p = splat<V> (1.0f / 720.0f);
        p = p * r + 1.0f / 120.0f;
        p = p * r + 1.0f / 24.0f;
        p = p * r + 1.0f / 6.0f;
        p = p * r + 0.5f;
        p = p * r + 1.0f;
        p = p * r + 1.0f;
    }
    if constexpr (useScale)
    {
#if defined(__AVX512F__)
        return (V) _mm512_maskz_scalef_ps ((__mmask16) 0xffff, (__m512) p, (__m512) n);
#endif
    }
    return p * (V) exponentBits;
}

// tanh(x) = (e^2x - 1) / (e^2x + 1), clamped at |x| = 15 where it is +-1 in float anyway.
// Written out rather than built on expOf because its operations are what the plain
// layers wait for: e^2x = 2^n e^r is reduced as h = x - n ln(2) / 2 = r / 2 (no doubling,
// one constant suffices for |n| <= 44), the Taylor coefficients of e^r carry the powers
// of two (exact), and 2^n goes into the exponent field by an integer add. The division
// runs beside the multiply-add ports and costs fewer operations than a refined
// reciprocal estimate.
template <bool lowLatency = false, typename V>
inline V tanhOf (V x)
{
    using I = IntVecOf<V>;
    const V clamped = minOf (maxOf (x, splat<V> (-15.0f)), splat<V> (15.0f));
    const V magic = splat<V> (12582912.0f);   // 1.5 * 2^23: adding it rounds to an integer in the low bits
    const V shifted = clamped * (2.0f * 1.44269504088896341f) + magic;
    const V n = shifted - magic;
    const V h = clamped - n * 0.346573590279972655f;
    V p;   // e^2h
    if constexpr (lowLatency)
    {
        const V h2 = h * h;
        const V h4 = h2 * h2;
        const V high = h2 * (64.0f / 720.0f) + (h * (32.0f / 120.0f) + 16.0f / 24.0f);
        const V low = h2 * (h * (8.0f / 6.0f) + 2.0f) + (h * 2.0f + 1.0f);
        p = h4 * high + low;
    }
    else
    {
        p = splat<V> (64.0f / 720.0f);
        p = p * h + 32.0f / 120.0f;
        p = p * h + 16.0f / 24.0f;
        p = p * h + 8.0f / 6.0f;
        p = p * h + 2.0f;
        p = p * h + 2.0f;
        p = p * h + 1.0f;
    }
    const V e = (V) ((I) p + ((I) shifted << 23));
    return (e - 1.0f) / (e + 1.0f);
}

template <bool lowLatency = false, typename V>
inline V sigmoidOf (V x)
{
    const V negated = minOf (maxOf (-x, splat<V> (-87.0f)), splat<V> (87.0f));
    return reciprocalOf (1.0f + expOf<lowLatency> (negated));
}

template <typename V>
inline V fastTanhOf (V x)
{
    const V a = absOf (x);
    const V q = x * x;
    const V numerator = x * (2.45550750702956f + 2.45550750702956f * a + (0.893229853513558f + 0.821226666969744f * a) * q);
    const V denominator = 2.44506634652299f + (2.44506634652299f + q) * absOf (x + 0.814642734961073f * x * a);
    return numerator / denominator;
}

// A LeakyReLU slope in [0, 1] makes it max(x, slope x): the same values with one
// operation fewer. A kind of the kernels' own, picked where one slope covers the call.
constexpr ActivationKind unitSlopeLeakyRelu = ActivationKind (64);

bool hasUnitSlope (const ActivationParams& p) { return p.slope >= 0.0f && p.slope <= 1.0f; }

template <ActivationKind kind>
inline Vec activateOne (Vec x, const ActivationParams& p)
{
    if constexpr (kind == ActivationKind::identity)
        return x;
    else if constexpr (kind == ActivationKind::tanh)
        return tanhOf (x);
    else if constexpr (kind == ActivationKind::hardTanh)
        return minOf (maxOf (x, splat<Vec> (-1.0f)), splat<Vec> (1.0f));
    else if constexpr (kind == ActivationKind::fastTanh)
        return fastTanhOf (x);
    else if constexpr (kind == ActivationKind::relu)
        return maxOf (x, Vec {});
    else if constexpr (kind == ActivationKind::leakyRelu)
        return x > 0.0f ? x : x * p.slope;
    else if constexpr (kind == unitSlopeLeakyRelu)
        return maxOf (x, x * p.slope);
    else if constexpr (kind == ActivationKind::sigmoid)
        return sigmoidOf (x);
    else if constexpr (kind == ActivationKind::silu)
        return x * sigmoidOf (x);
    else if constexpr (kind == ActivationKind::hardSwish)
        return x * minOf (maxOf (x + 3.0f, Vec {}), splat<Vec> (6.0f)) / 6.0f;
    else if constexpr (kind == ActivationKind::leakyHardTanh)
    {
        const Vec below = (x - p.minValue) * p.minSlope + p.minValue;
        const Vec above = (x - p.maxValue) * p.maxSlope + p.maxValue;
        return x < p.minValue ? below : (x > p.maxValue ? above : x);
    }
    else
        return x / (1.0f + absOf (x));
}

// One call covers every row of a layer, so the dependent chain of one vector
// overlaps with the next ones instead of ending at a row boundary.
template <ActivationKind kind, bool accumulate>
void activateRows (const ActivationParams& p, const float* rowSlopes, float* const* rows, float* const* sums, int numRows, int frames)
{
    ActivationParams params = p;
    for (int r = 0; r < numRows; ++r)
    {
        if (rowSlopes != nullptr)
            params.slope = rowSlopes[r];
        float* data = rows[r];
#pragma GCC unroll 2
        for (int t = 0; t < frames; t += kLanes)
        {
            const Vec a = activateOne<kind> (load<Vec> (data + t), params);
            store (data + t, a);
            if constexpr (accumulate)
                store (sums[r] + t, load<Vec> (sums[r] + t) + a);
        }
    }
}

template <bool accumulate>
void activateAll (const ActivationParams& p, const float* slopes, float* const* rows, float* const* sums, int numRows, int frames)
{
    switch (p.kind)
    {
        case ActivationKind::identity: return activateRows<ActivationKind::identity, accumulate> (p, slopes, rows, sums, numRows, frames);
        case ActivationKind::tanh: return activateRows<ActivationKind::tanh, accumulate> (p, slopes, rows, sums, numRows, frames);
        case ActivationKind::hardTanh: return activateRows<ActivationKind::hardTanh, accumulate> (p, slopes, rows, sums, numRows, frames);
        case ActivationKind::fastTanh: return activateRows<ActivationKind::fastTanh, accumulate> (p, slopes, rows, sums, numRows, frames);
        case ActivationKind::relu: return activateRows<ActivationKind::relu, accumulate> (p, slopes, rows, sums, numRows, frames);
        case ActivationKind::leakyRelu:
            if (slopes == nullptr && hasUnitSlope (p))
                return activateRows<unitSlopeLeakyRelu, accumulate> (p, slopes, rows, sums, numRows, frames);
            return activateRows<ActivationKind::leakyRelu, accumulate> (p, slopes, rows, sums, numRows, frames);
        case ActivationKind::sigmoid: return activateRows<ActivationKind::sigmoid, accumulate> (p, slopes, rows, sums, numRows, frames);
        case ActivationKind::silu: return activateRows<ActivationKind::silu, accumulate> (p, slopes, rows, sums, numRows, frames);
        case ActivationKind::hardSwish: return activateRows<ActivationKind::hardSwish, accumulate> (p, slopes, rows, sums, numRows, frames);
        case ActivationKind::leakyHardTanh:
            return activateRows<ActivationKind::leakyHardTanh, accumulate> (p, slopes, rows, sums, numRows, frames);
        case ActivationKind::softSign: return activateRows<ActivationKind::softSign, accumulate> (p, slopes, rows, sums, numRows, frames);
    }
}

void activate (const ActivationParams& p, const float* slopes, float* const* rows, int numRows, int frames)
{
    activateAll<false> (p, slopes, rows, nullptr, numRows, frames);
}

void activateAccumulate (const ActivationParams& p, const float* slopes, float* const* rows, float* const* sums, int numRows, int frames)
{
    activateAll<true> (p, slopes, rows, sums, numRows, frames);
}

void multiply (float* destination, const float* source, int frames)
{
    for (int t = 0; t < frames; t += kLanes)
        store (destination + t, load<Vec> (destination + t) * load<Vec> (source + t));
}

void add (float* destination, const float* source, int frames)
{
    for (int t = 0; t < frames; t += kLanes)
        store (destination + t, load<Vec> (destination + t) + load<Vec> (source + t));
}

void blend (float* activated, const float* raw, const float* alpha, int frames)
{
    for (int t = 0; t < frames; t += kLanes)
    {
        const Vec a = load<Vec> (alpha + t);
        store (activated + t, a * load<Vec> (activated + t) + (1.0f - a) * load<Vec> (raw + t));
    }
}

// Runs tile (width, begin, end) over a block: tiles of VT vectors of frames, then the
// rest in narrower ones. Three-wide tiling leaves a rest of four vectors as two tiles
// of two rather than three and one, since a one-vector tile has too few independent
// sums to hide the multiply-add latency. The last, single-vector tiles also cover a
// partial vector (rows are padded).
template <int VT, typename Tile>
void inTiles (int begin, int frames, const Tile& tile)
{
    const int vectors = (frames - begin) / kLanes;
    int count = vectors / VT;
    if (VT == 3 && vectors % 3 == 1 && vectors >= 4)
        --count;
    const int end = VT == 1 ? frames : begin + count * VT * kLanes;
    tile (std::integral_constant<int, VT> {}, begin, end);
    if constexpr (VT > 1)
        if (end < frames)
            inTiles<(VT == 3 ? 2 : VT / 2)> (end, frames, tile);
}

// R output rows by VT vectors of frames held in registers while every input row
// streams past once.
template <int R, int VT>
void matMulTiles (const MatMulArgs& a, int firstRow, int begin, int end)
{
    constexpr int step = VT * kLanes;
    for (int t = begin; t < end; t += step)
    {
        Vec acc[R][VT];
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r)
        {
            const float b = a.bias != nullptr ? a.bias[firstRow + r] : 0.0f;
#pragma GCC unroll 8
            for (int v = 0; v < VT; ++v)
                acc[r][v] = a.addRows != nullptr ? load<Vec> (a.addRows[firstRow + r] + t + v * kLanes) + b : splat<Vec> (b);
        }

        const float* w = a.weights + firstRow;
        for (int i = 0; i < a.numInputs; ++i, w += a.rows)
        {
            const float* x = a.inputs[i] + t;
            Vec xv[VT];
#pragma GCC unroll 8
            for (int v = 0; v < VT; ++v)
                xv[v] = load<Vec> (x + v * kLanes);
#pragma GCC unroll 16
            for (int r = 0; r < R; ++r)
            {
                const Vec wv = splatFrom (w + r);
#pragma GCC unroll 8
                for (int v = 0; v < VT; ++v)
                    acc[r][v] += wv * xv[v];
            }
        }

#pragma GCC unroll 16
        for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
            for (int v = 0; v < VT; ++v)
                store (a.outRows[firstRow + r] + t + v * kLanes, acc[r][v]);
    }
}

// A single row gets eight vectors of frames: with fewer independent sums the FMA
// latency, not the throughput, would set the pace (heads are usually one row).
template <int R>
void matMulRows (const MatMulArgs& a, int firstRow)
{
    constexpr int wide = R == 1 ? 8 : (kAccumulators / R >= 4 ? 4 : (kAccumulators / R >= 1 ? kAccumulators / R : 1));
    inTiles<wide> (0, a.frames, [&] (auto width, int begin, int end) { matMulTiles<R, width.value> (a, firstRow, begin, end); });
}

template <int R>
bool tryRows (const MatMulArgs& a, int firstRow, int count)
{
    if (count != R)
        return false;
    matMulRows<R> (a, firstRow);
    return true;
}

template <int... Rs>
void matMulChunk (const MatMulArgs& a, int firstRow, int count, std::integer_sequence<int, Rs...>)
{
    (tryRows<Rs + 1> (a, firstRow, count) || ...);
}

void matMul (const MatMulArgs& a)
{
    for (int firstRow = 0; firstRow < a.rows; firstRow += kMaxRows)
    {
        const int count = a.rows - firstRow < kMaxRows ? a.rows - firstRow : kMaxRows;
        matMulChunk (a, firstRow, count, std::make_integer_sequence<int, kMaxRows> {});
    }
}

// The plain layer fused: the gate sums of a tile stay in registers through the
// activation, the skip sum and the 1x1 mix, so nothing is written and read back.
#if defined(__AVX512F__)
constexpr int kFusedRegisters = 30;
constexpr int kFusedLanesBudget = 16;
constexpr int kStageGroup = 8;   // rows per group in the staged form
#else
constexpr int kFusedRegisters = 15;
constexpr int kFusedLanesBudget = 8;
constexpr int kStageGroup = 4;
#endif

// Layers wider than one group, in whole groups, take the staged form.
constexpr bool usesStagedForm (int c) { return c > kStageGroup && c % kStageGroup == 0; }

// Vectors of frames per fused tile: as many as the lane budget gives, widened until
// there are eight independent sums (two multiply-add ports, four cycles each) if the
// registers allow it.
constexpr int fusedWidth (int c)
{
    int vt = kFusedLanesBudget / c >= 4 ? 4 : (kFusedLanesBudget / c >= 1 ? kFusedLanesBudget / c : 1);
    while (c * vt < 8 && vt < 4 && (c + 1) * (vt + 1) <= kFusedRegisters)
        ++vt;
    return vt;
}

constexpr int fusedOutputChunk (int c, int vt)
{
    for (int chunk = c; chunk >= 1; --chunk)
        if (c % chunk == 0 && (c + chunk) * vt <= kFusedRegisters)
            return chunk;
    return 0;
}

template <int C, int VT, ActivationKind kind>
void plainLayerTiles (const PlainLayerArgs& a, int begin, int end)
{
    constexpr int chunk = fusedOutputChunk (C, VT);
    constexpr int step = VT * kLanes;
    const ActivationParams params = a.activation;
    for (int t = begin; t < end; t += step)
    {
        Vec z[C][VT];
#pragma GCC unroll 16
        for (int r = 0; r < C; ++r)
#pragma GCC unroll 4
            for (int v = 0; v < VT; ++v)
                z[r][v] = splatFrom (a.convBias + r);

        const float* w = a.convWeights;
        for (int i = 0; i < a.numInputs; ++i, w += C)
        {
            const float* x = a.inputs[i] + t;
            Vec xv[VT];
#pragma GCC unroll 4
            for (int v = 0; v < VT; ++v)
                xv[v] = load<Vec> (x + v * kLanes);
#pragma GCC unroll 16
            for (int r = 0; r < C; ++r)
            {
                const Vec wv = splatFrom (w + r);
#pragma GCC unroll 4
                for (int v = 0; v < VT; ++v)
                    z[r][v] += wv * xv[v];
            }
        }

#pragma GCC unroll 16
        for (int r = 0; r < C; ++r)
#pragma GCC unroll 4
            for (int v = 0; v < VT; ++v)
            {
                z[r][v] = activateOne<kind> (z[r][v], params);
                float* skip = a.skipRows[r] + t + v * kLanes;
                store (skip, load<Vec> (skip) + z[r][v]);
            }

        if (a.nextRows == nullptr)
            continue;
#pragma GCC unroll 16
        for (int first = 0; first < C; first += chunk)
        {
            Vec out[chunk][VT];
#pragma GCC unroll 16
            for (int o = 0; o < chunk; ++o)
#pragma GCC unroll 4
                for (int v = 0; v < VT; ++v)
                    out[o][v] = load<Vec> (a.inputRows[first + o] + t + v * kLanes) + splatFrom (a.mixBias + first + o);
#pragma GCC unroll 16
            for (int b = 0; b < C; ++b)
#pragma GCC unroll 16
                for (int o = 0; o < chunk; ++o)
                {
                    const Vec wv = splatFrom (a.mixWeights + b * C + first + o);
#pragma GCC unroll 4
                    for (int v = 0; v < VT; ++v)
                        out[o][v] += wv * z[b][v];
                }
#pragma GCC unroll 16
            for (int o = 0; o < chunk; ++o)
#pragma GCC unroll 4
                for (int v = 0; v < VT; ++v)
                    store (a.nextRows[first + o] + t + v * kLanes, out[o][v]);
        }
    }
}

// Wide layers do not fit in registers at once: each group of rows is summed (and
// activated, if that is short) and parked in a small stack buffer that stays in L1,
// long activations run there in one pass, and the 1x1 mix reads it back. A group of
// rows by three vectors of frames reuses every broadcast weight and every loaded input
// more than once: 24 sums in AVX-512's 32 registers, 12 in AVX2's 16.
template <int VT>
using StagedTile = float[VT * kLanes];

// Activations whose evaluation is a long dependent chain rather than an operation or two.
constexpr bool hasLongChain (ActivationKind kind)
{
    return kind != ActivationKind::relu && kind != ActivationKind::leakyRelu && kind != unitSlopeLeakyRelu
           && kind != ActivationKind::hardTanh && kind != ActivationKind::identity;
}

// Activates a finished row vector of a tile and adds it to the skip sum.
template <ActivationKind kind>
inline void activateStaged (const PlainLayerArgs& a, float* staged, float* skip, Vec z)
{
    const Vec activated = activateOne<kind> (z, a.activation);
    store (staged, activated);
    store (skip, load<Vec> (skip) + activated);
}

// The two matrix steps are kept out of line so that nothing else (activation
// constants hoisted by the compiler) competes for registers: their sums take all but
// four of them, and one spilled sum would put a store and a reload in its chain.
// Short activations are applied here while the sums are still in registers.
template <int C, int VT, ActivationKind kind>
__attribute__ ((noinline)) void convolveGroup (const PlainLayerArgs& a, int first, int t, StagedTile<VT>* staged)
{
    constexpr int group = kStageGroup;
    Vec z[group][VT];
#pragma GCC unroll 8
    for (int r = 0; r < group; ++r)
#pragma GCC unroll 4
        for (int v = 0; v < VT; ++v)
            z[r][v] = splatFrom (a.convBias + first + r);
    const float* w = a.convWeights + first;
    for (int i = 0; i < a.numInputs; ++i, w += C)
    {
        const float* x = a.inputs[i] + t;
        Vec xv[VT];
#pragma GCC unroll 4
        for (int v = 0; v < VT; ++v)
            xv[v] = load<Vec> (x + v * kLanes);
#pragma GCC unroll 8
        for (int r = 0; r < group; ++r)
        {
            const Vec wv = splatFrom (w + r);
#pragma GCC unroll 4
            for (int v = 0; v < VT; ++v)
                z[r][v] += wv * xv[v];
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < group; ++r)
#pragma GCC unroll 4
        for (int v = 0; v < VT; ++v)
        {
            if constexpr (hasLongChain (kind))
                store (staged[first + r] + v * kLanes, z[r][v]);
            else
                activateStaged<kind> (a, staged[first + r] + v * kLanes, a.skipRows[first + r] + t + v * kLanes, z[r][v]);
        }
}

template <int C, int VT>
__attribute__ ((noinline)) void mixGroup (const PlainLayerArgs& a, int first, int t, const StagedTile<VT>* staged)
{
    constexpr int group = kStageGroup;
    Vec out[group][VT];
#pragma GCC unroll 8
    for (int o = 0; o < group; ++o)
#pragma GCC unroll 4
        for (int v = 0; v < VT; ++v)
            out[o][v] = load<Vec> (a.inputRows[first + o] + t + v * kLanes) + splatFrom (a.mixBias + first + o);
#pragma GCC unroll 4
    for (int b = 0; b < C; ++b)
    {
        Vec av[VT];
#pragma GCC unroll 4
        for (int v = 0; v < VT; ++v)
            av[v] = load<Vec> (staged[b] + v * kLanes);
#pragma GCC unroll 8
        for (int o = 0; o < group; ++o)
        {
            const Vec wv = splatFrom (a.mixWeights + b * C + first + o);
#pragma GCC unroll 4
            for (int v = 0; v < VT; ++v)
                out[o][v] += wv * av[v];
        }
    }
#pragma GCC unroll 8
    for (int o = 0; o < group; ++o)
#pragma GCC unroll 4
        for (int v = 0; v < VT; ++v)
            store (a.nextRows[first + o] + t + v * kLanes, out[o][v]);
}

template <int C, int VT, ActivationKind kind>
void plainLayerStagedTiles (const PlainLayerArgs& a, int begin, int end)
{
    static_assert (C % kStageGroup == 0);
    constexpr int step = VT * kLanes;
    alignas (64) StagedTile<VT> staged[C];
    for (int t = begin; t < end; t += step)
    {
        for (int first = 0; first < C; first += kStageGroup)
            convolveGroup<C, VT, kind> (a, first, t, staged);

        // Long activations take all rows of the tile in one pass, so that their
        // dependent chains overlap each other.
        if constexpr (hasLongChain (kind))
            for (int r = 0; r < C; ++r)
#pragma GCC unroll 4
                for (int v = 0; v < VT; ++v)
                    activateStaged<kind> (a, staged[r] + v * kLanes, a.skipRows[r] + t + v * kLanes, load<Vec> (staged[r] + v * kLanes));

        if (a.nextRows != nullptr)
            for (int first = 0; first < C; first += kStageGroup)
                mixGroup<C, VT> (a, first, t, staged);
    }
}

template <int C, ActivationKind kind>
void plainLayerFor (const PlainLayerArgs& a)
{
    if constexpr (usesStagedForm (C))
        inTiles<3> (0, a.frames, [&] (auto width, int begin, int end) { plainLayerStagedTiles<C, width.value, kind> (a, begin, end); });
    else
        inTiles<fusedWidth (C)> (0, a.frames, [&] (auto width, int begin, int end) { plainLayerTiles<C, width.value, kind> (a, begin, end); });
}

template <int C>
bool plainLayerWidth (const PlainLayerArgs& a)
{
    if constexpr (fusedOutputChunk (C, 1) == 0 && ! usesStagedForm (C))
        return false;
    else
    {
        switch (a.activation.kind)
        {
            case ActivationKind::tanh: plainLayerFor<C, ActivationKind::tanh> (a); return true;
            case ActivationKind::leakyRelu:
                if (hasUnitSlope (a.activation))
                    plainLayerFor<C, unitSlopeLeakyRelu> (a);
                else
                    plainLayerFor<C, ActivationKind::leakyRelu> (a);
                return true;
            case ActivationKind::hardTanh: plainLayerFor<C, ActivationKind::hardTanh> (a); return true;
            case ActivationKind::relu: plainLayerFor<C, ActivationKind::relu> (a); return true;
            default: return false;
        }
    }
}

bool plainLayer (const PlainLayerArgs& a)
{
    switch (a.channels)
    {
        case 2: return plainLayerWidth<2> (a);
        case 3: return plainLayerWidth<3> (a);
        case 4: return plainLayerWidth<4> (a);
        case 5: return plainLayerWidth<5> (a);
        case 6: return plainLayerWidth<6> (a);
        case 8: return plainLayerWidth<8> (a);
        case 12: return plainLayerWidth<12> (a);
        case 16: return plainLayerWidth<16> (a);
        default: return false;
    }
}

// The recurrent part cannot run across time, so each gate block is held as N vectors
// of the widest native type that fits H, and the matrix-vector product keeps several
// partial sums per gate to hide the FMA latency.
template <int W>
struct NativeVector;
template <>
struct NativeVector<4> { typedef float type __attribute__ ((vector_size (16))); };
template <>
struct NativeVector<8> { typedef float type __attribute__ ((vector_size (32))); };
template <>
struct NativeVector<16> { typedef float type __attribute__ ((vector_size (64))); };

template <int H>
void lstmSequence (const LstmArgs& a)
{
    constexpr int W = (H % kLanes == 0) ? kLanes : ((H % 8 == 0 && kLanes >= 8) ? 8 : 4);
    constexpr int N = H / W;
    constexpr int P = N >= 4 ? 1 : 4 / N;   // partial sums per gate vector
    using V = typename NativeVector<W>::type;
    static_assert (H % W == 0 && H % P == 0);

    for (int t = 0; t < a.frames; ++t)
    {
        float layerInput = a.input[t];
        const float* columnInput = &layerInput;
        int inputColumns = 1;
        for (int layer = 0; layer < a.numLayers; ++layer)
        {
            const float* w = a.layerWeights[layer];
            const float* b = a.layerBias[layer];
            float* h = a.hidden[layer];
            float* c = a.cell[layer];
            V z[P][4 * N];
#pragma GCC unroll 16
            for (int g = 0; g < 4 * N; ++g)
            {
                z[0][g] = load<V> (b + g * W);
#pragma GCC unroll 4
                for (int p = 1; p < P; ++p)
                    z[p][g] = V {};
            }
            const float* column = w;
            for (int j = 0; j < inputColumns; ++j, column += 4 * H)
            {
                const float s = columnInput[j];
#pragma GCC unroll 16
                for (int g = 0; g < 4 * N; ++g)
                    z[P - 1][g] += load<V> (column + g * W) * s;
            }
#pragma GCC unroll 16
            for (int j = 0; j < H; j += P)
            {
#pragma GCC unroll 4
                for (int p = 0; p < P; ++p, column += 4 * H)
                {
                    const float s = h[j + p];
#pragma GCC unroll 16
                    for (int g = 0; g < 4 * N; ++g)
                        z[p][g] += load<V> (column + g * W) * s;
                }
            }
#pragma GCC unroll 4
            for (int n = 0; n < N; ++n)
            {
                V sum[4];
#pragma GCC unroll 4
                for (int gate = 0; gate < 4; ++gate)
                {
                    sum[gate] = z[0][gate * N + n];
#pragma GCC unroll 4
                    for (int p = 1; p < P; ++p)
                        sum[gate] += z[p][gate * N + n];
                }
                const V ig = sigmoidOf<true> (sum[0]);
                const V fg = sigmoidOf<true> (sum[1]);
                const V gg = tanhOf<true> (sum[2]);
                const V og = sigmoidOf<true> (sum[3]);
                const V cNew = fg * load<V> (c + n * W) + ig * gg;
                store (c + n * W, cNew);
                store (h + n * W, og * tanhOf<true> (cNew));
            }
            columnInput = h;
            inputColumns = H;
        }
        const float* last = a.hidden[a.numLayers - 1];
        V product = V {};
#pragma GCC unroll 4
        for (int n = 0; n < N; ++n)
            product += load<V> (last + n * W) * load<V> (a.headWeights + n * W);
        float sum = a.headBias;
        for (int j = 0; j < W; ++j)
            sum += product[j];
        a.output[t] = sum;
    }
}
// Any hidden size runs padded to the next size with a kernel. Past 8 units that is a
// multiple of the widest vector: fewer, wider multiply-adds and activations beat a
// tighter fit in narrow vectors, and the padding units cost nothing but their lanes.
constexpr int paddedLstmSize (int hiddenSize)
{
    if (hiddenSize <= 4)
        return 4;
    if (hiddenSize <= 8)
        return 8;
    return (hiddenSize + kLanes - 1) / kLanes * kLanes;
}

template <int... sizes>
constexpr std::array<LstmKernel, sizeof...(sizes)> lstmKernelsFor (std::integer_sequence<int, sizes...>)
{
    return { LstmKernel { lstmSequence<paddedLstmSize (sizes + 1)>, paddedLstmSize (sizes + 1) }... };
}

LstmKernel lstmKernel (int hiddenSize)
{
    static constexpr auto kernels = lstmKernelsFor (std::make_integer_sequence<int, kMaxLstmKernelSize> {});
    if (hiddenSize < 1 || hiddenSize > kMaxLstmKernelSize)
        return {};
    return kernels[(std::size_t) hiddenSize - 1];
}
} // namespace

extern const KernelTable table;
const KernelTable table {
    NAM_SIMD_NAME, matMul, activate, activateAccumulate, multiply, add, blend, plainLayer, lstmKernel,
};

} // namespace nam::simd::NAM_SIMD_NAMESPACE
