// Trainer for the amp-model WaveNet shape: one layer array of 23 non-gated
// LeakyReLU layers (C channels, kernel 6 or 15), 1x1 mixers, raw-input mixin,
// skip sum into a kernel-16 head with bias, fixed head scale. Gradients are
// written by hand for exactly this shape; the weight vector is kept in the
// model file's flat order so the exporter only has to print it.
//
// Signals are computed in "valid" mode over a segment: the first kContext
// samples of a segment only feed the receptive field, so a segment whose
// context is zeros reproduces a prewarmed streaming model exactly.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The shape is fixed at compile time: the gradient code, the layout and the static_asserts below
// all assume these 23 layers.
constexpr int kLayers = 23;
// Per-layer dilation; tap k of layer l reads (K-1-k)*d samples back, so the largest reach of any
// tap is 239*5 = 1195 samples.
constexpr int kDilations[kLayers] = {1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239,
                                     1, 13, 1, 3, 7, 17, 41, 101, 239};
constexpr int kKernels[kLayers] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
                                   15, 15, 6, 6, 6, 6, 6, 6, 6};
constexpr int kHeadKernel = 16;
constexpr float kSlope = 0.01f;
constexpr float kHeadScale = 0.01f;
constexpr int kChunk = 64;       // time block kept in registers by the inner loops
// One chunk of front padding covers roundedStart moving the first chunk up to 63 samples before
// time 0.
constexpr int kFrontPad = kChunk;
// The backward pass reads dz up to 1195 + 63 = 1258 samples past the end, which stays inside this
// pad.
constexpr int kBackPad = 1280;   // >= largest tap offset (239 * 5)

// Sums each earlier layer's reach d*(K-1); a layer's output is valid from layerStart(l + 1), since
// every sample from there on has its full receptive field inside the segment.
constexpr int layerStart(int layer) // first valid time of a layer's input
{
    int s = 0;
    for (int l = 0; l < layer; ++l)
        s += kDilations[l] * (kKernels[l] - 1);
    return s;
}
constexpr int kLayerSpan = layerStart(kLayers);
// kLayerSpan is 2045 for each of the three groups of seven kernel-6 layers plus 14*(1+13) = 196
// for the two kernel-15 layers, 6331 in all; the head's 15 further taps give 6346.
constexpr int kContext = kLayerSpan + kHeadKernel - 1; // 6346 past samples reach the output

// Offsets into the flat weight vector: C rechannel weights at 0, then each layer's block, then the
// head's C*16 taps, its bias and its scale; for C = 3 a kernel-6 layer takes 54 + 3 + 3 + 9 + 3 =
// 72 floats.
template <int C>
struct Layout
{
    static constexpr int rechannel = 0;
    static constexpr int convSize(int l) { return C * C * kKernels[l]; }
    static constexpr int layerSize(int l) { return convSize(l) + C + C + C * C + C; }
    static constexpr int layerOffset(int l)
    {
        int o = C;
        for (int i = 0; i < l; ++i)
            o += layerSize(i);
        return o;
    }
    static constexpr int head = layerOffset(kLayers);
    static constexpr int headBias = head + C * kHeadKernel;
    static constexpr int headScale = headBias + 1;
    static constexpr int count = headScale + 1;
    // Within a layer: conv W[o][j][k], conv bias[o], mixin[o], layer1x1 W[o][j], layer1x1 bias[o].
    static constexpr int convBias(int l) { return layerOffset(l) + convSize(l); }
    static constexpr int mixin(int l) { return convBias(l) + C; }
    static constexpr int mixer(int l) { return mixin(l) + C; }
    static constexpr int mixerBias(int l) { return mixer(l) + C * C; }
};

// Pin the totals for the two supported widths, so a change to the layer table or to a block size
// that alters the count fails to compile.
static_assert(Layout<3>::count == 1871);
static_assert(Layout<8>::count == 12146);

// kSlope is also the derivative below zero that backward applies when forming dz.
inline float leaky(float v) { return v > 0.0f ? v : kSlope * v; }

// A multi-channel signal indexed by segment time t in [-kFrontPad, length + kBackPad).
struct Signal
{
    int channels = 0, length = 0, stride = 0;
    std::vector<float> data;
    void allocate(int c, int len)
    {
        channels = c;
        length = len;
        // Each channel row holds the front pad, the samples and the back pad, rounded up to 16
        // floats so rows start 64 bytes apart; e.g. length 22730 gives 24074, rounded to 24080.
        stride = kFrontPad + len + kBackPad;
        stride = (stride + 15) & ~15;
        // Zero-filled, so pads read before anything writes them hold silence.
        data.assign(size_t(c) * stride, 0.0f);
    }
    // The pointer is shifted by kFrontPad so that index t is segment time and negative indices
    // reach the front pad.
    float* at(int c) { return data.data() + size_t(c) * stride + kFrontPad; }
    const float* at(int c) const { return data.data() + size_t(c) * stride + kFrontPad; }
    void zeroRange(int c, int from, int to)
    {
        float* p = at(c);
        for (int t = from; t < to; ++t)
            p[t] = 0.0f;
    }
};

// Moves the start down so end - start is a whole number of chunks and the chunk loops finish
// exactly at end; e.g. validStart 6331, end 22730 give 257 chunks and start 6282. Samples before
// validStart are computed too, but from incomplete history.
inline int roundedStart(int validStart, int end)
{
    int n = (end - validStart + kChunk - 1) / kChunk;
    return end - n * kChunk;
}

template <int C>
struct Workspace
{
    using L = Layout<C>;
    int length = 0;
    Signal x;
    std::vector<Signal> h;  // h[l] = input of layer l, h[kLayers] unused output
    std::vector<Signal> z;  // pre-activation of layer l
    Signal skip, dh0, dh1, dz, dskip, dy;
    std::vector<float> y;
    bool forTraining = false;

    // Training keeps every layer's input and pre-activation for backward; inference keeps two h
    // signals used alternately and a single z, and allocates no gradient signals.
    void allocate(int len, bool training)
    {
        length = len;
        forTraining = training;
        x.allocate(1, len);
        int stored = training ? kLayers + 1 : 2;
        h.assign(stored, Signal{});
        z.assign(training ? kLayers : 1, Signal{});
        for (auto& s : h)
            s.allocate(C, len);
        for (auto& s : z)
            s.allocate(C, len);
        skip.allocate(C, len);
        if (training)
        {
            dh0.allocate(C, len);
            dh1.allocate(C, len);
            dz.allocate(C, len);
            dskip.allocate(C, len);
            dy.allocate(1, len);
        }
        y.assign(len, 0.0f);
    }

    // Without training storage even layers read h[0] and write h[1] and odd layers the reverse, so
    // backward, which indexes h and z directly, needs allocate with training true.
    Signal& hIn(int l) { return forTraining ? h[l] : h[l & 1]; }
    Signal& hOut(int l) { return forTraining ? h[l + 1] : h[(l + 1) & 1]; }
    Signal& zOf(int l) { return forTraining ? z[l] : z[0]; }

    // Output y[t] valid for t in [kContext, length).
    void forward(const float* w)
    {
        const int T = length;
        const float* xin = x.at(0);
        {
            // The rechannel step: h0 is the rechannel weight times the input, from the
            // chunk-aligned start before 0, where the front-pad input is zero.
            int st = roundedStart(0, T);
            Signal& h0 = hIn(0);
            for (int c = 0; c < C; ++c)
            {
                float r = w[L::rechannel + c];
                float* hp = h0.at(c);
                for (int t = st; t < T; ++t)
                    hp[t] = r * xin[t];
            }
        }
        // The head reads skip only from kLayerSpan on, by which time every layer has contributed;
        // the whole row is cleared because skip is accumulated with += across layers and across
        // calls.
        const int skipStart = kLayerSpan;
        for (int c = 0; c < C; ++c)
            skip.zeroRange(c, -kFrontPad, T);

        for (int l = 0; l < kLayers; ++l)
        {
            const int K = kKernels[l], d = kDilations[l];
            // s1 is this layer's first valid output time; the chunk loop starts at its
            // chunk-aligned start.
            const int s1 = layerStart(l + 1);
            const int st = roundedStart(s1, T);
            const float* W = w + L::layerOffset(l);
            const float* bias = w + L::convBias(l);
            const float* mix = w + L::mixin(l);
            const float* M1 = w + L::mixer(l);
            const float* b1 = w + L::mixerBias(l);
            Signal& hin = hIn(l);
            Signal& hout = hOut(l);
            Signal& zs = zOf(l);
            const float* hp[C];
            for (int j = 0; j < C; ++j)
                hp[j] = hin.at(j);
            for (int t0 = st; t0 < T; t0 += kChunk)
            {
                // a holds one chunk of activations for all C output channels, so the 1x1 mixer
                // below can combine them before the next chunk.
                alignas(64) float a[C][kChunk];
                for (int o = 0; o < C; ++o)
                {
                    alignas(64) float acc[kChunk];
                    const float bo = bias[o], mo = mix[o];
                    // The conv bias and the raw-input mixin term start each accumulator.
                    for (int i = 0; i < kChunk; ++i)
                        acc[i] = bo + mo * xin[t0 + i];
                    const float* Wo = W + o * C * K;
                    for (int j = 0; j < C; ++j)
                        for (int k = 0; k < K; ++k)
                        {
                            const float wv = Wo[j * K + k];
                            // Causal dilated tap: the last tap reads the current sample and tap 0
                            // reads (K-1)*d back, so the earliest read is layerStart(l) - 63,
                            // never below the front pad.
                            const float* src = hp[j] + t0 - (K - 1 - k) * d;
                            for (int i = 0; i < kChunk; ++i)
                                acc[i] += wv * src[i];
                        }
                    float* zp = zs.at(o) + t0;
                    for (int i = 0; i < kChunk; ++i)
                    {
                        // The pre-activation is stored for backward, which needs its sign for the
                        // LeakyReLU derivative and leaky(z) for the mixer gradient.
                        zp[i] = acc[i];
                        a[o][i] = leaky(acc[i]);
                    }
                }
                for (int o = 0; o < C; ++o)
                {
                    alignas(64) float acc[kChunk];
                    const float* hi = hp[o] + t0;
                    // Residual: the layer's output is its input plus the mixer bias and the mixed
                    // activations.
                    for (int i = 0; i < kChunk; ++i)
                        acc[i] = hi[i] + b1[o];
                    for (int j = 0; j < C; ++j)
                    {
                        const float m = M1[o * C + j];
                        for (int i = 0; i < kChunk; ++i)
                            acc[i] += m * a[j][i];
                    }
                    float* ho = hout.at(o) + t0;
                    for (int i = 0; i < kChunk; ++i)
                        ho[i] = acc[i];
                    // Only chunks reaching skipStart add to skip; earlier chunks would only add
                    // values the head never reads.
                    if (t0 + kChunk > skipStart)
                    {
                        float* sp = skip.at(o) + t0;
                        for (int i = 0; i < kChunk; ++i)
                            sp[i] += a[o][i];
                    }
                }
            }
        }
        // Skip values before skipStart were accumulated from partial sums; the head
        // only reads from skipStart on.
        const float* Wh = w + L::head;
        const float bh = w[L::headBias];
        // Valid mode: only outputs from kContext on are written, and y before that keeps the zeros
        // from allocate.
        for (int t = kContext; t < T; ++t)
        {
            float acc = bh;
            for (int j = 0; j < C; ++j)
            {
                const float* sp = skip.at(j) + t - (kHeadKernel - 1);
                const float* wj = Wh + j * kHeadKernel;
                for (int k = 0; k < kHeadKernel; ++k)
                    acc += wj[k] * sp[k];
            }
            // The constant kHeadScale is applied here, not w[L::headScale]; train sets that entry
            // to the same constant before it starts.
            y[t] = kHeadScale * acc;
        }
    }

    // Requires forward() with training storage; dy holds dLoss/dy for t in [kContext, T)
    // and zero elsewhere. Adds the gradient into g (same layout as w).
    void backward(const float* w, double* g)
    {
        const int T = length;
        const float* xin = x.at(0);
        const float* dyp = dy.at(0);
        // Head.
        {
            // Head gradients: y is kHeadScale times bias plus taps, so each gets kHeadScale times
            // the matching sum over the valid outputs.
            double gb = 0;
            for (int t = kContext; t < T; ++t)
                gb += dyp[t];
            g[L::headBias] += kHeadScale * gb;
            for (int j = 0; j < C; ++j)
                for (int k = 0; k < kHeadKernel; ++k)
                {
                    const float* sp = skip.at(j) - (kHeadKernel - 1 - k);
                    float acc = 0;
                    for (int t = kContext; t < T; ++t)
                        acc += dyp[t] * sp[t];
                    g[L::head + j * kHeadKernel + k] += double(kHeadScale) * acc;
                }
            const float* Wh = w + L::head;
            for (int j = 0; j < C; ++j)
            {
                float* ds = dskip.at(j);
                // Cleared on each call because only [kLayerSpan, T) is written below and the rest
                // must read as zero.
                dskip.zeroRange(j, -kFrontPad, T + kBackPad);
                // dskip[u] collects every output whose head taps read skip at u, at t = u + 15 -
                // k; for u near T those t lie past T, where dy is zero in the back pad.
                for (int u = kLayerSpan; u < T; ++u)
                {
                    float acc = 0;
                    for (int k = 0; k < kHeadKernel; ++k)
                        acc += Wh[j * kHeadKernel + k] * dyp[u + kHeadKernel - 1 - k];
                    ds[u] = kHeadScale * acc;
                }
            }
        }
        // The last layer's output h[kLayers] feeds nothing, so the gradient flowing into it starts
        // at zero; each lower layer then receives it from the one above through the swap.
        Signal* dNext = &dh0; // gradient w.r.t. the output of the current layer
        Signal* dCur = &dh1;
        for (int c = 0; c < C; ++c)
            dNext->zeroRange(c, -kFrontPad, T + kBackPad);

        for (int l = kLayers - 1; l >= 0; --l)
        {
            const int K = kKernels[l], d = kDilations[l];
            // s0 and s1 are the first valid input and output times; the sums run only over t from
            // s1 because gradients before it are kept at zero.
            const int s0 = layerStart(l), s1 = layerStart(l + 1);
            const float* W = w + L::layerOffset(l);
            const float* M1 = w + L::mixer(l);
            Signal& hin = h[l];
            Signal& zs = z[l];
            // Mixer gradients and da -> dz (stored in dz).
            for (int o = 0; o < C; ++o)
            {
                const float* dn = dNext->at(o);
                double gb = 0;
                for (int t = s1; t < T; ++t)
                    gb += dn[t];
                g[L::mixerBias(l) + o] += gb;
                // Mixer weight gradient: dNext[o] times the activation leaky(z[j]), recomputed
                // from the stored pre-activation.
                for (int j = 0; j < C; ++j)
                {
                    const float* zp = zs.at(j);
                    float acc = 0;
                    for (int t = s1; t < T; ++t)
                        acc += dn[t] * leaky(zp[t]);
                    g[L::mixer(l) + o * C + j] += acc;
                }
            }
            for (int j = 0; j < C; ++j)
            {
                float* dzp = dz.at(j);
                const float* zp = zs.at(j);
                const float* ds = dskip.at(j);
                for (int t = s1; t < T; ++t)
                {
                    // An activation feeds both skip (gradient dskip, the same for every layer
                    // since skip is their plain sum) and the mixer; the total goes through the
                    // LeakyReLU derivative, 1 above zero and kSlope otherwise.
                    float acc = ds[t];
                    for (int o = 0; o < C; ++o)
                        acc += M1[o * C + j] * dNext->at(o)[t];
                    dzp[t] = zp[t] > 0.0f ? acc : kSlope * acc;
                }
                // Zeroed outside [s1, T) so the transposed conv below reads zero past the end and
                // no stale value left by an earlier layer.
                dz.zeroRange(j, -kFrontPad, s1);
                dz.zeroRange(j, T, T + kBackPad);
            }
            // Conv bias, mixin, conv weights.
            for (int o = 0; o < C; ++o)
            {
                const float* dzp = dz.at(o);
                double gb = 0, gm = 0;
                for (int t = s1; t < T; ++t)
                {
                    gb += dzp[t];
                    // The mixin term multiplies the raw input, so its gradient correlates dz with
                    // xin.
                    gm += dzp[t] * xin[t];
                }
                g[L::convBias(l) + o] += gb;
                g[L::mixin(l) + o] += gm;
                for (int j = 0; j < C; ++j)
                {
                    const float* hp = hin.at(j);
                    for (int k = 0; k < K; ++k)
                    {
                        // The same tap offset as forward, so each weight gradient correlates dz
                        // with the input that weight multiplied.
                        const float* src = hp - (K - 1 - k) * d;
                        float acc = 0;
                        for (int t = s1; t < T; ++t)
                            acc += dzp[t] * src[t];
                        g[L::layerOffset(l) + (o * C + j) * K + k] += acc;
                    }
                }
            }
            // Input gradient: residual plus transposed conv.
            const int st = roundedStart(s0, T);
            // dCur is dNext (the residual path) plus the transposed dilated conv of dz, which
            // reads forward in time by (K-1-k)*d; it is computed in whole chunks from
            // roundedStart(s0, T).
            for (int j = 0; j < C; ++j)
            {
                const float* dn = dNext->at(j);
                float* dc = dCur->at(j);
                for (int u0 = st; u0 < T; u0 += kChunk)
                {
                    alignas(64) float acc[kChunk];
                    for (int i = 0; i < kChunk; ++i)
                        acc[i] = dn[u0 + i];
                    for (int o = 0; o < C; ++o)
                    {
                        const float* dzp = dz.at(o);
                        const float* Wo = W + (o * C + j) * K;
                        for (int k = 0; k < K; ++k)
                        {
                            const float wv = Wo[k];
                            const float* src = dzp + u0 + (K - 1 - k) * d;
                            for (int i = 0; i < kChunk; ++i)
                                acc[i] += wv * src[i];
                        }
                    }
                    for (int i = 0; i < kChunk; ++i)
                        dc[u0 + i] = acc[i];
                }
                // Clears the chunk rounding below s0 and the back pad, keeping the
                // zero-outside-the-valid-range rule the next layer down relies on.
                dCur->zeroRange(j, -kFrontPad, s0);
                dCur->zeroRange(j, T, T + kBackPad);
            }
            // After the swap dNext holds the gradient with respect to this layer's input, which is
            // the next lower layer's output.
            std::swap(dNext, dCur);
        }
        // After the last layer dNext is the gradient at h0 = rechannel * x, so each rechannel
        // weight gets the correlation of that gradient with the input.
        for (int c = 0; c < C; ++c)
        {
            const float* dn = dNext->at(c);
            double acc = 0;
            for (int t = 0; t < T; ++t)
                acc += dn[t] * xin[t];
            g[L::rechannel + c] += acc;
        }
    }
};

// ---------------------------------------------------------------------------------
// Streaming reference: one sample at a time with ring buffers, straight from the
// file format's description. Used only to check the fast path.
template <int C>
std::vector<float> streamingReference(const float* w, const std::vector<float>& in)
{
    using L = Layout<C>;
    // 4096 steps of history exceed the largest reach of a tap (1195) or of the head (15), so
    // indexing by t % hist never overwrites a value still needed.
    const int hist = 4096;
    std::vector<std::vector<float>> ring(kLayers, std::vector<float>(static_cast<size_t>(C) * hist, 0.0f));
    std::vector<float> headRing(static_cast<size_t>(C) * hist, 0.0f);
    std::vector<float> out(in.size());
    // One time step: h starts as rechannel times x, each layer writes the current h into its ring,
    // convolves over the ring, mixes and adds the residual, and skipAcc sums the activations for
    // the head.
    auto process = [&](float xv, long t) {
        float hcur[C], skipAcc[C] = {};
        for (int c = 0; c < C; ++c)
            hcur[c] = w[L::rechannel + c] * xv;
        for (int l = 0; l < kLayers; ++l)
        {
            const int K = kKernels[l], d = kDilations[l];
            auto& r = ring[l];
            for (int c = 0; c < C; ++c)
                r[size_t(c) * hist + (t % hist)] = hcur[c];
            float a[C];
            for (int o = 0; o < C; ++o)
            {
                float acc = w[L::convBias(l) + o] + w[L::mixin(l) + o] * xv;
                for (int j = 0; j < C; ++j)
                    for (int k = 0; k < K; ++k)
                    {
                        long tt = t - long(K - 1 - k) * d;
                        // History before time 0 reads as zero.
                        float v = tt < 0 ? 0.0f : r[size_t(j) * hist + (tt % hist)];
                        acc += w[L::layerOffset(l) + (o * C + j) * K + k] * v;
                    }
                a[o] = leaky(acc);
            }
            float next[C];
            for (int o = 0; o < C; ++o)
            {
                float acc = w[L::mixerBias(l) + o];
                for (int j = 0; j < C; ++j)
                    acc += w[L::mixer(l) + o * C + j] * a[j];
                next[o] = hcur[o] + acc;
                skipAcc[o] += a[o];
            }
            std::copy(next, next + C, hcur);
        }
        for (int c = 0; c < C; ++c)
            headRing[size_t(c) * hist + (t % hist)] = skipAcc[c];
        float acc = w[L::headBias];
        for (int j = 0; j < C; ++j)
            for (int k = 0; k < kHeadKernel; ++k)
            {
                long tt = t - (kHeadKernel - 1 - k);
                float v = tt < 0 ? 0.0f : headRing[size_t(j) * hist + (tt % hist)];
                acc += w[L::head + j * kHeadKernel + k] * v;
            }
        // Unlike forward, the head scale comes from w, so any other value in that entry shows up
        // as a mismatch in checkForward.
        return w[L::headScale] * acc;
    };
    // Prewarm with kContext zeros so history holds the constant response to silence.
    long t = 0;
    for (int i = 0; i < kContext; ++i, ++t)
        process(0.0f, t);
    // After the prewarm in[0] sits at time kContext, so its output reaches back only to time 1 and
    // never to the empty history before 0.
    for (size_t i = 0; i < in.size(); ++i, ++t)
        out[i] = process(in[i], t);
    return out;
}

// ---------------------------------------------------------------------------------
std::vector<float> readF32(const std::string& path)
{
    // Reads native-endian float32 with no header; the sample count is the file size divided by 4.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw std::runtime_error("cannot open " + path);
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f) / 4;
    std::fseek(f, 0, SEEK_SET);
    std::vector<float> v(static_cast<size_t>(n));
    if (std::fread(v.data(), 4, size_t(n), f) != size_t(n))
        throw std::runtime_error("short read " + path);
    std::fclose(f);
    return v;
}

// Comma-separated files, concatenated in order.
std::vector<float> readF32List(const std::string& paths)
{
    // Training draws segments over the joined signal, so one segment may span the boundary between
    // two files.
    std::vector<float> all;
    size_t from = 0;
    for (;;)
    {
        size_t comma = paths.find(',', from);
        auto part = readF32(paths.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        all.insert(all.end(), part.begin(), part.end());
        if (comma == std::string::npos)
            return all;
        from = comma + 1;
    }
}

void writeF32(const std::string& path, const std::vector<float>& v)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    std::fwrite(v.data(), 4, v.size(), f);
    std::fclose(f);
}

struct Options
{
    int channels = 8;
    std::string trainIn, trainTarget, valIn, valTarget, init, out, valOut, log;
    std::string snapshots; // prefix: the weights at every validation go to PREFIX<step>.w
    int steps = 1000, batch = 8, segment = 16384, threads = 1, validateEvery = 200;
    double lr = 3e-3, lrEnd = 3e-4, clip = 1.0;
    unsigned seed = 1;
    double timeLimit = 0; // seconds; 0 = none
    std::string mode = "train";
};

// Uniform weights within plus or minus 1/sqrt(fan-in): C*K for a conv (C = 8, K = 6 gives about
// 0.144), C for a mixer, C*16 for the head; rechannel and mixin within 1. The fill order is fixed,
// so a seed always gives the same vector.
template <int C>
std::vector<float> randomInit(unsigned seed)
{
    using L = Layout<C>;
    std::mt19937 rng(seed);
    std::vector<float> w(L::count, 0.0f);
    auto fill = [&](int off, int n, float bound) {
        std::uniform_real_distribution<float> u(-bound, bound);
        for (int i = 0; i < n; ++i)
            w[off + i] = u(rng);
    };
    fill(L::rechannel, C, 1.0f);
    for (int l = 0; l < kLayers; ++l)
    {
        float b = 1.0f / std::sqrt(float(C * kKernels[l]));
        fill(L::layerOffset(l), L::convSize(l), b);
        fill(L::convBias(l), C, b);
        fill(L::mixin(l), C, 1.0f);
        float b2 = 1.0f / std::sqrt(float(C));
        fill(L::mixer(l), C * C, b2);
        fill(L::mixerBias(l), C, b2);
    }
    float bh = 1.0f / std::sqrt(float(C * kHeadKernel));
    fill(L::head, C * kHeadKernel, bh);
    fill(L::headBias, 1, bh);
    // Not drawn: the scale is the fixed constant, and train never updates it.
    w[L::headScale] = kHeadScale;
    return w;
}

// Runs the model over a whole signal as a prewarmed stream would (zero context).
template <int C>
std::vector<float> runModel(const std::vector<float>& w, const std::vector<float>& in, int threads)
{
    // Each block of 65536 outputs runs in its own segment with kContext samples of preceding input
    // as context, zeros before the signal's start, so the block results join into what one
    // continuous stream would give.
    const int block = 65536;
    const long n = long(in.size());
    std::vector<float> out(in.size());
    long nBlocks = (n + block - 1) / block;
    std::atomic<long> next{0};
    auto worker = [&]() {
        Workspace<C> ws;
        ws.allocate(kContext + block, false);
        for (;;)
        {
            // Threads claim block indices from the atomic counter, so each output block is written
            // by exactly one thread.
            long b = next++;
            if (b >= nBlocks)
                break;
            long start = b * block;
            float* xp = ws.x.at(0);
            for (int t = 0; t < kContext + block; ++t)
            {
                long src = start - kContext + t;
                // Past the end of the signal the last block is padded with zeros; those outputs
                // are not copied out.
                xp[t] = (src >= 0 && src < n) ? in[size_t(src)] : 0.0f;
            }
            ws.forward(w.data());
            for (int t = 0; t < block && start + t < n; ++t)
                out[size_t(start + t)] = ws.y[size_t(kContext + t)];
        }
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back(worker);
    for (auto& th : pool)
        th.join();
    return out;
}

// Error-to-signal ratio: squared error over target energy; e.g. target {1, 1} and y {1, 0} give
// 1/2. The 1e-30 floor keeps a silent target from dividing by zero.
double esr(const std::vector<float>& y, const std::vector<float>& target)
{
    double num = 0, den = 0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        double e = double(y[i]) - target[i];
        num += e * e;
        den += double(target[i]) * target[i];
    }
    return num / std::max(den, 1e-30);
}

// Checks the chunked valid-mode forward against the one-sample streaming reference on 20000
// samples of fixed-seed noise, passing when the largest difference is at most 1e-5 of max(1,
// largest |y|).
template <int C>
int checkForward(const Options& o)
{
    auto w = o.init.empty() ? randomInit<C>(o.seed) : readF32(o.init);
    if (w.size() != size_t(Layout<C>::count))
        throw std::runtime_error("weight count mismatch");
    std::mt19937 rng(7);
    std::normal_distribution<float> nd(0.0f, 0.3f);
    std::vector<float> in(20000);
    for (auto& v : in)
        v = nd(rng);
    auto fast = runModel<C>(w, in, 1);
    auto ref = streamingReference<C>(w.data(), in);
    double maxErr = 0, maxRef = 0;
    for (size_t i = 0; i < in.size(); ++i)
    {
        maxErr = std::max(maxErr, double(std::fabs(fast[i] - ref[i])));
        maxRef = std::max(maxRef, double(std::fabs(ref[i])));
    }
    std::printf("forward check C=%d: max |fast - streaming| = %.3g (max |y| = %.3g)\n", C, maxErr, maxRef);
    return maxErr <= 1e-5 * std::max(1.0, maxRef) ? 0 : 1;
}

template <int C>
int checkGradient(const Options& o)
{
    using L = Layout<C>;
    auto w = randomInit<C>(o.seed);
    std::mt19937 rng(11);
    std::normal_distribution<float> nd(0.0f, 0.5f);
    // 300 valid outputs after the context keep each of the many loss evaluations short.
    const int T = kContext + 300;
    Workspace<C> ws;
    ws.allocate(T, true);
    std::vector<float> target(T);
    for (int t = 0; t < T; ++t)
    {
        ws.x.at(0)[t] = nd(rng);
        target[t] = 0.05f * nd(rng);
    }
    auto loss = [&](const std::vector<float>& wv) {
        ws.forward(wv.data());
        double s = 0;
        for (int t = kContext; t < T; ++t)
        {
            double e = ws.y[t] - target[t];
            s += e * e;
        }
        return s;
    };
    // This forward at the unperturbed weights must come right before backward, which reads the h,
    // z and skip it stored; the perturbed losses below overwrite them afterwards.
    loss(w);
    for (int t = -kFrontPad; t < T + kBackPad; ++t)
        ws.dy.at(0)[t] = (t >= kContext && t < T) ? 2.0f * (ws.y[t] - target[t]) : 0.0f;
    std::vector<double> g(L::count, 0.0);
    ws.backward(w.data(), g.data());
    // Compare in double-ish precision by perturbing a sample of weights.
    std::vector<int> idx;
    // About 60 evenly spaced weights below headScale, then the head bias, one mixer weight of the
    // second-to-last layer and one conv bias of layer 14, the first kernel-15 layer; with C = 8
    // the stride is 202, giving 64 checked weights in all.
    for (int i = 0; i < L::headScale; i += std::max(1, L::headScale / 60))
        idx.push_back(i);
    idx.push_back(L::headBias);
    idx.push_back(L::mixer(kLayers - 2) + 1);
    idx.push_back(L::convBias(14) + 1);
    int bad = 0;
    for (int i : idx)
    {
        // LeakyReLU kinks and float rounding both spoil a single step size: take the
        // best agreement over a few.
        double err = 1e9, fd = 0;
        for (float rel : {3e-2f, 1e-2f, 3e-3f})
        {
            const float h = rel * std::max(0.05f, std::fabs(w[i]));
            auto wp = w, wm = w;
            wp[i] += h;
            wm[i] -= h;
            // Dividing by the actual difference of the rounded floats, not by 2h, keeps float
            // rounding of the step out of the quotient.
            double f = (loss(wp) - loss(wm)) / (double(wp[i]) - double(wm[i]));
            // The float forward pass leaves about 1e-4 of noise in a difference quotient.
            double e = std::max(0.0, std::fabs(f - g[i]) - 1e-4) / std::max(1e-3, std::fabs(f) + std::fabs(g[i]));
            if (e < err)
            {
                err = e;
                fd = f;
            }
        }
        // A weight fails only when even its best step size leaves more than 2% relative
        // disagreement.
        if (err > 2e-2)
        {
            ++bad;
            std::printf("  weight %d: analytic %.6g, finite difference %.6g\n", i, g[i], fd);
        }
    }
    std::printf("gradient check C=%d: %zu weights, %d mismatches\n", C, idx.size(), bad);
    return bad == 0 ? 0 : 1;
}

template <int C>
int train(const Options& o)
{
    using L = Layout<C>;
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    // Training lists are joined in order; each validation file is read as one.
    auto xin = readF32List(o.trainIn), yt = readF32List(o.trainTarget);
    auto vin = readF32(o.valIn), vt = readF32(o.valTarget);
    if (xin.size() != yt.size() || vin.size() != vt.size())
        throw std::runtime_error("input and target lengths differ");
    std::vector<float> w = o.init.empty() ? randomInit<C>(o.seed) : readF32(o.init);
    if (w.size() != size_t(L::count))
        throw std::runtime_error("initial weight count mismatch");
    // Pinned because forward uses the constant and the update loop below never touches this entry.
    w[L::headScale] = kHeadScale;
    const int T = kContext + o.segment;
    // Segment starts are drawn from [0, maxStart), so every segment of T samples lies inside the
    // training audio.
    const long maxStart = long(xin.size()) - T;
    if (maxStart <= 0)
        throw std::runtime_error("training audio shorter than one segment");

    std::vector<Workspace<C>> ws(size_t(o.threads));
    for (auto& s : ws)
        s.allocate(T, true);
    // One gradient buffer and one workspace per thread, so workers write only to their own slots.
    std::vector<std::vector<double>> grads(size_t(o.threads), std::vector<double>(L::count));
    std::vector<double> m(L::count, 0.0), v(L::count, 0.0);
    std::mt19937_64 rng(o.seed * 7919ull + 17);
    const double b1 = 0.9, b2 = 0.999, eps = 1e-8;
    // If the log cannot be opened, reports still go to standard output.
    FILE* log = o.log.empty() ? nullptr : std::fopen(o.log.c_str(), "w");
    auto report = [&](const char* fmt, auto... args) {
        std::printf(fmt, args...);
        std::fflush(stdout);
        if (log)
        {
            std::fprintf(log, fmt, args...);
            std::fflush(log);
        }
    };
    // A short fixed slice of the held-out audio tracks progress; the full set is scored at the end.
    std::vector<float> vinShort(vin.begin(), vin.begin() + std::min<size_t>(vin.size(), 48000 * 8));
    // Matches vinShort's length, at most 48000 * 8 = 384000 samples; vt has vin's length, checked
    // above.
    std::vector<float> vtShort(vt.begin(), vt.begin() + long(vinShort.size()));
    // The starting weights are the first best, so a run that never improves still writes them.
    double bestVal = esr(runModel<C>(w, vinShort, o.threads), vtShort);
    report("start: val ESR (8 s) %.5f, %d weights, segment %d, batch %d\n", bestVal, L::count, o.segment, o.batch);
    std::vector<float> best = w;

    int step = 0;
    double trainEsrAvg = 0;
    for (; step < o.steps; ++step)
    {
        // Progress fraction for the schedule: elapsed time over the limit when one is set,
        // otherwise step over steps.
        double frac = o.timeLimit > 0 ? std::min(1.0, elapsed() / o.timeLimit) : double(step) / o.steps;
        if (o.timeLimit > 0 && elapsed() >= o.timeLimit)
            break;
        // Geometric decay from lr to lrEnd; with the defaults 3e-3 and 3e-4, halfway gives 3e-3 *
        // sqrt(0.1), about 9.5e-4.
        const double lr = o.lr * std::pow(o.lrEnd / o.lr, frac);
        std::vector<long> starts(size_t(o.batch));
        for (auto& s : starts)
            s = long(rng() % uint64_t(maxStart));
        // Target energy over the valid outputs of the whole batch, so the summed loss is the
        // batch's ESR.
        double energy = 0;
        for (long s : starts)
            for (int t = kContext; t < T; ++t)
                energy += double(yt[size_t(s + t)]) * yt[size_t(s + t)];
        energy = std::max(energy, 1e-9);
        std::vector<double> errs(size_t(o.threads), 0.0);
        auto worker = [&](int id) {
            auto& g = grads[size_t(id)];
            std::fill(g.begin(), g.end(), 0.0);
            auto& wk = ws[size_t(id)];
            // Batch items are dealt round robin: with 8 items and 3 threads, thread 0 takes 0, 3,
            // 6, thread 1 takes 1, 4, 7 and thread 2 takes 2, 5.
            for (int b = id; b < o.batch; b += o.threads)
            {
                const long s = starts[size_t(b)];
                std::copy(xin.begin() + s, xin.begin() + s + T, wk.x.at(0));
                wk.forward(w.data());
                float* dyp = wk.dy.at(0);
                // Cleared each time, since backward needs dy zero outside [kContext, T), including
                // the back pad its head step reads.
                for (int t = -kFrontPad; t < T + kBackPad; ++t)
                    dyp[t] = 0.0f;
                double e2 = 0;
                for (int t = kContext; t < T; ++t)
                {
                    double e = double(wk.y[size_t(t)]) - yt[size_t(s + t)];
                    e2 += e * e;
                    // The derivative of e squared over the batch energy.
                    dyp[t] = float(2.0 * e / energy);
                }
                errs[size_t(id)] += e2;
                wk.backward(w.data(), g.data());
            }
        };
        std::vector<std::thread> pool;
        for (int i = 1; i < o.threads; ++i)
            pool.emplace_back(worker, i);
        // Thread 0's share runs on the calling thread.
        worker(0);
        for (auto& th : pool)
            th.join();
        // Thread gradients are summed into grads[0] after all workers have joined.
        auto& g = grads[0];
        double trainErr = errs[0];
        for (int i = 1; i < o.threads; ++i)
        {
            trainErr += errs[size_t(i)];
            for (int k = 0; k < L::count; ++k)
                g[size_t(k)] += grads[size_t(i)][size_t(k)];
        }
        trainErr /= energy;
        // Exponential average with weight 0.02 on the new step, started at the first step's value.
        trainEsrAvg = step == 0 ? trainErr : 0.98 * trainEsrAvg + 0.02 * trainErr;
        double norm = 0;
        // Clipping and Adam cover every weight below headScale, which stays fixed; clipping scales
        // the whole gradient to norm clip, e.g. norm 4 with clip 1 multiplies it by 0.25.
        for (int k = 0; k < L::headScale; ++k)
            norm += g[size_t(k)] * g[size_t(k)];
        norm = std::sqrt(norm);
        const double scale = norm > o.clip ? o.clip / norm : 1.0;
        // Adam's bias corrections for the running moment averages, with b1 = 0.9 and b2 = 0.999.
        const double c1 = 1.0 - std::pow(b1, step + 1), c2 = 1.0 - std::pow(b2, step + 1);
        for (int k = 0; k < L::headScale; ++k)
        {
            double gk = g[size_t(k)] * scale;
            m[size_t(k)] = b1 * m[size_t(k)] + (1 - b1) * gk;
            v[size_t(k)] = b2 * v[size_t(k)] + (1 - b2) * gk * gk;
            w[size_t(k)] -= float(lr * (m[size_t(k)] / c1) / (std::sqrt(v[size_t(k)] / c2) + eps));
        }
        if ((step + 1) % o.validateEvery == 0)
        {
            double val = esr(runModel<C>(w, vinShort, o.threads), vtShort);
            if (val < bestVal)
            {
                bestVal = val;
                best = w;
            }
            report("step %d  %.1f s  lr %.2e  train ESR %.5f  val ESR (8 s) %.5f\n", step + 1, elapsed(), lr,
                   trainEsrAvg, val);
            // The best weights are rewritten at each validation, so an interrupted run still
            // leaves its best so far in out.
            writeF32(o.out, best);
            // Later selection may weigh more than this ESR (e.g. steady-tone distortion).
            if (!o.snapshots.empty())
                writeF32(o.snapshots + std::to_string(step + 1) + ".w", w);
        }
    }
    // The final weights get one more validation, since the last steps may fall after the last
    // scheduled one.
    double val = esr(runModel<C>(w, vinShort, o.threads), vtShort);
    if (val < bestVal)
        best = w;
    // The full held-out set is scored only with the chosen weights.
    auto full = runModel<C>(best, vin, o.threads);
    double fullEsr = esr(full, vt);
    writeF32(o.out, best);
    if (!o.valOut.empty())
        writeF32(o.valOut, full);
    report("done: steps %d  wall %.1f s  %.3f steps/s  held-out ESR %.6f\n", step, elapsed(), step / elapsed(),
           fullEsr);
    if (log)
        std::fclose(log);
    return 0;
}

// Runs the weights from --init over --val-in into --out, printing the ESR when --val-target is
// given.
template <int C>
int render(const Options& o)
{
    auto w = readF32(o.init);
    if (w.size() != size_t(Layout<C>::count))
        throw std::runtime_error("weight count mismatch");
    auto in = readF32(o.valIn);
    auto out = runModel<C>(w, in, o.threads);
    writeF32(o.out, out);
    if (!o.valTarget.empty())
        std::printf("ESR %.6f\n", esr(out, readF32(o.valTarget)));
    return 0;
}

template <int C>
int dispatch(const Options& o)
{
    if (o.mode == "train")
        return train<C>(o);
    if (o.mode == "render")
        return render<C>(o);
    if (o.mode == "check")
        return checkForward<C>(o) | checkGradient<C>(o);
    if (o.mode == "bench")
    {
        Workspace<C> ws;
        const int T = kContext + o.segment;
        ws.allocate(T, true);
        auto w = randomInit<C>(1);
        std::vector<double> g(Layout<C>::count);
        // A fixed sine input and seed-1 weights keep timings comparable between runs; g only
        // accumulates and is not read.
        for (int t = 0; t < T; ++t)
            ws.x.at(0)[t] = std::sin(0.01f * t);
        auto start = std::chrono::steady_clock::now();
        int reps = 5;
        for (int r = 0; r < reps; ++r)
        {
            ws.forward(w.data());
            ws.backward(w.data(), g.data());
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
        std::printf("C=%d segment %d: %.4f s per forward+backward, %.0f output samples/s\n", C, o.segment, s,
                    o.segment / s);
        return 0;
    }
    throw std::runtime_error("unknown mode " + o.mode);
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    try
    {
        // Every option takes one value; a missing value, an unknown option or a number stoi or
        // stod cannot parse ends in exit status 2 with the message.
        for (int i = 1; i < argc; ++i)
        {
            std::string a = argv[i];
            auto next = [&]() -> std::string {
                if (i + 1 >= argc)
                    throw std::runtime_error("missing value for " + a);
                return argv[++i];
            };
            if (a == "--mode") o.mode = next();
            else if (a == "--channels") o.channels = std::stoi(next());
            else if (a == "--train-in") o.trainIn = next();
            else if (a == "--train-target") o.trainTarget = next();
            else if (a == "--val-in") o.valIn = next();
            else if (a == "--val-target") o.valTarget = next();
            else if (a == "--init") o.init = next();
            else if (a == "--out") o.out = next();
            else if (a == "--val-out") o.valOut = next();
            else if (a == "--log") o.log = next();
            else if (a == "--snapshots") o.snapshots = next();
            else if (a == "--steps") o.steps = std::stoi(next());
            else if (a == "--batch") o.batch = std::stoi(next());
            else if (a == "--segment") o.segment = std::stoi(next());
            else if (a == "--threads") o.threads = std::stoi(next());
            else if (a == "--validate-every") o.validateEvery = std::stoi(next());
            else if (a == "--lr") o.lr = std::stod(next());
            else if (a == "--lr-end") o.lrEnd = std::stod(next());
            else if (a == "--clip") o.clip = std::stod(next());
            else if (a == "--seed") o.seed = unsigned(std::stoul(next()));
            else if (a == "--time-limit") o.timeLimit = std::stod(next());
            else throw std::runtime_error("unknown option " + a);
        }
        // Checked before the width is chosen, so every mode refuses such a segment.
        if (o.segment % kChunk != 0)
            throw std::runtime_error("--segment must be a multiple of 64");
        // Only widths 3 and 8 are instantiated; the width is a template parameter so the per-chunk
        // arrays and the loops over C have a fixed size.
        if (o.channels == 3)
            return dispatch<3>(o);
        if (o.channels == 8)
            return dispatch<8>(o);
        throw std::runtime_error("--channels must be 3 or 8");
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "wavenet-trainer: %s\n", e.what());
        return 2;
    }
}
