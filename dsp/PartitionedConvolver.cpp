#include "dsp/PartitionedConvolver.h"

#include <algorithm>
#include <cstring>

namespace dsp
{
namespace
{
    size_t nextPowerOfTwo (size_t value)
    {
        size_t result = 1;
        while (result < value)
            result <<= 1;
        return result;
    }

    // Spectra are stored at this stride so that every slot keeps FFTW's alignment.
    size_t paddedBins (size_t bins) { return (bins + 15) & ~size_t (15); }

    constexpr size_t firstLevelPartitions = 15;
    constexpr size_t partitionsPerLevel = 6;
    // A level takes all the rest once it fits in this many partitions of its size: more
    // partitions cost multiply-adds, larger ones longer transforms at a single tick.
    constexpr size_t partitionsOfLastLevel = 16;
    constexpr size_t largestPartition = 1024;
    // With an FFT head (ticks from smallestFftTick to largestTick): the whole response
    // in the head while it needs at most uniformHeadPartitions, else headPartitions of
    // them; later partitions grow up to largestPartitionPerTick ticks.
    constexpr size_t headPartitions = 8;
    constexpr size_t uniformHeadPartitions = 24;
    constexpr size_t largestPartitionPerTick = 8;
    constexpr size_t smallestFftTick = 128;
    constexpr size_t largestTick = 2048;

   #if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && ! defined(__SANITIZE_THREAD__)
    // Built for AVX2 with FMA as well, picked at load time where the processor has them.
    // (Not under ThreadSanitizer: the load-time resolver runs before its runtime is up.)
    #define ZELVO_DSP_VECTOR_CLONES __attribute__ ((target_clones ("arch=haswell", "default")))
   #else
    #define ZELVO_DSP_VECTOR_CLONES
   #endif

    // sum += x * h over split complex spectra.
    ZELVO_DSP_VECTOR_CLONES
    void multiplyAdd (float* __restrict sumReal, float* __restrict sumImaginary, const float* __restrict xr, const float* __restrict xi,
                      const float* __restrict hr, const float* __restrict hi, size_t bins) noexcept
    {
        for (size_t k = 0; k < bins; ++k)
        {
            sumReal[k] += xr[k] * hr[k] - xi[k] * hi[k];
            sumImaginary[k] += xr[k] * hi[k] + xi[k] * hr[k];
        }
    }

    // The direct-form head over `count` samples: window holds taps - 1 earlier samples first.
    ZELVO_DSP_VECTOR_CLONES
    void directForm (const float* __restrict reversedTaps, size_t taps, const float* __restrict window, float* __restrict output, size_t count) noexcept
    {
        std::fill_n (output, count, 0.0f);
        for (size_t j = 0; j < taps; ++j)
        {
            const float tap = reversedTaps[j];
            for (size_t i = 0; i < count; ++i)
                output[i] += tap * window[j + i];
        }
    }

    // Spectra of consecutive partitions of the response (size taps each from offset),
    // with the inverse transform's scale folded in; time is scratch of 2 * size.
    void transformPartitions (RealFft& fft, AlignedFloats& time, const float* response, size_t responseLength, size_t offset,
                              size_t size, size_t count, float* spectra, size_t stride)
    {
        const float scale = 1.0f / static_cast<float> (2 * size);
        for (size_t p = 0; p < count; ++p)
        {
            time.clear();
            const size_t first = offset + p * size;
            const size_t taps = first < responseLength ? std::min (size, responseLength - first) : 0;
            for (size_t k = 0; k < taps; ++k)
                time[k] = response[first + k] * scale;
            fft.forward (time.data(), spectra + 2 * p * stride, spectra + (2 * p + 1) * stride);
        }
        time.clear();
    }

    // Copies count samples ending just before the absolute time `end` out of a ring.
    void copyFromRing (const std::vector<float>& ring, size_t mask, size_t end, size_t count, float* destination)
    {
        const size_t start = (end - count) & mask;
        const size_t first = std::min (count, ring.size() - start);
        std::memcpy (destination, ring.data() + start, first * sizeof (float));
        std::memcpy (destination + first, ring.data(), (count - first) * sizeof (float));
    }
} // namespace

struct PartitionedConvolver::FftLevel
{
    FftLevel (const Level& level, const float* response, size_t responseLength, size_t tickSize)
        : size (level.partitionSize),
          numPartitions (level.numPartitions),
          spread (level.offset >= 2 * level.partitionSize),
          ticksPerPeriod (level.partitionSize / tickSize),
          transformPhase (ticksPerPeriod / 2),
          firstSlot (level.offset / level.partitionSize - (spread ? 2 : 1)),
          numSlots (firstSlot + numPartitions),
          stride (paddedBins (size + 1)),
          fft (2 * size),
          time (2 * size),
          responses (numPartitions * 2 * stride),
          slots (numSlots * 2 * stride),
          sums (2 * 2 * stride)
    {
        transformPartitions (fft, time, response, responseLength, level.offset, size, numPartitions, responses.data(), stride);
    }

    void reset() noexcept
    {
        slots.clear();
        sums.clear();
        newest = 0;
        current = 0;
        resultWaiting = false;
    }

    // Multiply-adds partitions [begin, end) of the response with their delayed input
    // spectra; `ahead` is 1 for work done before the newest spectrum exists.
    void accumulate (size_t begin, size_t end, size_t ahead) noexcept
    {
        for (size_t p = begin; p < end; ++p)
        {
            const size_t slot = (newest + ahead + 2 * numSlots - firstSlot - p) % numSlots;
            multiplyAdd (sumReal (current), sumImaginary (current), slotReal (slot), slotImaginary (slot), responseReal (p), responseImaginary (p), size + 1);
        }
    }

    const size_t size, numPartitions;
    const bool spread;
    const size_t ticksPerPeriod, transformPhase, firstSlot, numSlots, stride;
    // Each spectrum is its real part followed by its imaginary part, one stride apart:
    // FFTW's plans assume the same separation for every array they are given.
    float* responseReal (size_t p) noexcept { return responses.data() + 2 * p * stride; }
    float* responseImaginary (size_t p) noexcept { return responseReal (p) + stride; }
    float* slotReal (size_t s) noexcept { return slots.data() + 2 * s * stride; }
    float* slotImaginary (size_t s) noexcept { return slotReal (s) + stride; }
    float* sumReal (size_t which) noexcept { return sums.data() + 2 * which * stride; }
    float* sumImaginary (size_t which) noexcept { return sumReal (which) + stride; }

    RealFft fft;
    AlignedFloats time, responses, slots, sums;
    size_t newest = 0;
    // Two sums: one collects the next result while the other waits for its inverse
    // transform, which a spread level runs one tick after the forward one.
    size_t current = 0;
    bool resultWaiting = false;
    size_t resultDue = 0;
};

/** The first partitions of the response, answered at every call: the spectrum of the
    tick's input so far times the first partition, plus the older partitions' sum, which
    is prepared once per tick from the spectra of the completed ticks. */
struct PartitionedConvolver::FftHead
{
    FftHead (const Level& level, const float* response, size_t responseLength)
        : size (level.partitionSize),
          numPartitions (level.numPartitions),
          numSlots (std::max<size_t> (numPartitions - 1, 1)),
          stride (paddedBins (size + 1)),
          fft (2 * size),
          time (2 * size),
          responses (numPartitions * 2 * stride),
          slots (numSlots * 2 * stride),
          olderSum (2 * stride),
          sum (2 * stride)
    {
        transformPartitions (fft, time, response, responseLength, 0, size, numPartitions, responses.data(), stride);
    }

    void reset() noexcept
    {
        slots.clear();
        olderSum.clear();
        newest = 0;
    }

    const size_t size, numPartitions, numSlots, stride;
    float* responseReal (size_t p) noexcept { return responses.data() + 2 * p * stride; }
    float* responseImaginary (size_t p) noexcept { return responseReal (p) + stride; }
    float* slotReal (size_t s) noexcept { return slots.data() + 2 * s * stride; }
    float* slotImaginary (size_t s) noexcept { return slotReal (s) + stride; }

    RealFft fft;
    AlignedFloats time, responses, slots, olderSum, sum;
    // The slot after the newest holds the oldest spectrum, which the older partitions'
    // sum no longer needs: the tick in progress transforms into it.
    size_t newest = 0;
};

size_t PartitionedConvolver::chooseTickSize (size_t expectedBlockSize) noexcept
{
    if (expectedBlockSize < smallestFftTick)
        return headSize;
    size_t tick = smallestFftTick;
    while (2 * tick <= expectedBlockSize && tick < largestTick)
        tick *= 2;
    return tick;
}

std::vector<PartitionedConvolver::Level> PartitionedConvolver::planLevels (size_t responseLength, size_t tickSize)
{
    std::vector<Level> plan;
    size_t offset = 0, count = 0, largest = largestPartition;
    if (tickSize > headSize)
    {
        // An FFT head of the tick's size: the whole response when it needs few partitions
        // (one transform pair per tick and the multiply-adds, the same at every tick),
        // else a head from whose end partitions can grow four-fold.
        const size_t total = (responseLength + tickSize - 1) / tickSize;
        count = total <= uniformHeadPartitions ? std::max<size_t> (total, 1) : headPartitions;
        plan.push_back ({ tickSize, count, 0 });
        offset = count * tickSize;
        largest = std::max (largestPartition, largestPartitionPerTick * tickSize);
    }
    else
    {
        if (responseLength <= headSize)
            return plan;

    // Each FFT level costs two transforms per partition period whatever its partition
    // count, while a partition costs only one spectral multiply-add per sample: so few
    // levels, each with several partitions. The first level answers at its own
    // boundaries and may start right after the head. A later level needs its start at
    // least two partitions into the response; starting at 1024 = 16 * 64, the partitions
    // can grow 8-fold, and six of them take the next start four times further.
        offset = headSize;
        count = std::min (firstLevelPartitions, (responseLength - offset + headSize - 1) / headSize);
        plan.push_back ({ headSize, count, offset });
        offset += count * headSize;
    }

    while (offset < responseLength)
    {
        size_t size = std::min (largest, offset / 2);
        while (offset % size != 0)
            size /= 2;
        const size_t restPartitions = (responseLength - offset + size - 1) / size;
        const bool last = restPartitions <= partitionsOfLastLevel || size == largest;
        count = last ? restPartitions : partitionsPerLevel;
        plan.push_back ({ size, count, offset });
        offset += count * size;
    }
    return plan;
}

PartitionedConvolver::PartitionedConvolver (const float* response, size_t responseLength, size_t expectedBlockSize)
    : length (responseLength),
      // A response that fits the direct head is cheaper there than behind any transform.
      tickSize (responseLength <= headSize ? headSize : chooseTickSize (expectedBlockSize)),
      headTaps (headSize, 0.0f), headWindow (2 * headSize, 0.0f)
{
    auto plan = planLevels (length, tickSize);
    if (tickSize > headSize)
    {
        fftHead = std::make_unique<FftHead> (plan.front(), response, length);
        plan.erase (plan.begin());
    }
    else
    {
        for (size_t k = 0; k < std::min (headSize, length); ++k)
            headTaps[headSize - 1 - k] = response[k];
    }

    size_t largest = tickSize;
    for (const auto& level : plan)
    {
        levels.push_back (std::make_unique<FftLevel> (level, response, length, tickSize));
        largest = std::max (largest, level.partitionSize);
    }

    // A level transforms the two partitions before its period's start, up to a period
    // late; the FFT head reads the tick before the current one.
    inputRing.assign (nextPowerOfTwo (3 * largest + 2 * tickSize), 0.0f);
    outputRing.assign (nextPowerOfTwo (2 * largest + tickSize), 0.0f);
    inputMask = inputRing.size() - 1;
    outputMask = outputRing.size() - 1;
}

PartitionedConvolver::~PartitionedConvolver() = default;

void PartitionedConvolver::reset() noexcept
{
    std::fill (inputRing.begin(), inputRing.end(), 0.0f);
    std::fill (outputRing.begin(), outputRing.end(), 0.0f);
    for (auto& level : levels)
        level->reset();
    if (fftHead != nullptr)
        fftHead->reset();
    position = 0;
}

void PartitionedConvolver::process (const double* input, double* output, size_t numFrames) noexcept
{
    if (fftHead != nullptr)
        processWithFftHead (input, output, numFrames);
    else
        processWithDirectHead (input, output, numFrames);
}

void PartitionedConvolver::processWithFftHead (const double* input, double* output, size_t numFrames) noexcept
{
    auto& head = *fftHead;
    const size_t tick = tickSize;
    float* time = head.time.data();
    float* sumReal = head.sum.data();
    float* sumImaginary = sumReal + head.stride;
    while (numFrames > 0)
    {
        const size_t inTick = position % tick;
        const size_t count = std::min (numFrames, tick - inTick);
        for (size_t i = 0; i < count; ++i)
            inputRing[(position + i) & inputMask] = static_cast<float> (input[i]);

        // The previous tick and this one so far; samples still to come count as zeros,
        // which no output up to now depends on.
        const size_t filled = inTick + count;
        copyFromRing (inputRing, inputMask, position + count, tick + filled, time);
        std::fill (time + tick + filled, time + 2 * tick, 0.0f);
        const size_t slot = (head.newest + 1) % head.numSlots;
        head.fft.forward (time, head.slotReal (slot), head.slotImaginary (slot));
        std::copy_n (head.olderSum.data(), 2 * head.stride, sumReal);
        multiplyAdd (sumReal, sumImaginary, head.slotReal (slot), head.slotImaginary (slot), head.responseReal (0), head.responseImaginary (0),
                     tick + 1);
        head.fft.inverse (sumReal, sumImaginary, time);

        mixTail (time + tick + inTick, output, count);

        input += count;
        output += count;
        numFrames -= count;
        position += count;

        if (position % tick == 0)
        {
            // The slot now holds the completed tick's spectrum.
            head.newest = slot;
            head.olderSum.clear();
            float* olderReal = head.olderSum.data();
            for (size_t p = 1; p < head.numPartitions; ++p)
            {
                const size_t older = (head.newest + head.numSlots - (p - 1)) % head.numSlots;
                multiplyAdd (olderReal, olderReal + head.stride, head.slotReal (older), head.slotImaginary (older), head.responseReal (p),
                             head.responseImaginary (p), tick + 1);
            }
            runTick();
        }
    }
}

void PartitionedConvolver::mixTail (const float* head, double* output, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i)
    {
        float& tail = outputRing[(position + i) & outputMask];
        output[i] = static_cast<double> (head[i] + tail);
        tail = 0.0f;
    }
}

void PartitionedConvolver::processWithDirectHead (const double* input, double* output, size_t numFrames) noexcept
{
    while (numFrames > 0)
    {
        const size_t count = std::min (numFrames, headSize - position % headSize);

        for (size_t i = 0; i < count; ++i)
            inputRing[(position + i) & inputMask] = static_cast<float> (input[i]);

        // Head: direct form over the last headSize - 1 samples and this segment.
        copyFromRing (inputRing, inputMask, position + count, headSize - 1 + count, headWindow.data());
        float head[headSize];
        directForm (headTaps.data(), headSize, headWindow.data(), head, count);

        mixTail (head, output, count);

        input += count;
        output += count;
        numFrames -= count;
        position += count;

        if (position % headSize == 0)
            runTick();
    }
}

void PartitionedConvolver::runTick() noexcept
{
    const size_t tick = position / tickSize;
    for (auto& level : levels)
        runLevelPhase (*level, tick % level->ticksPerPeriod);
}

void PartitionedConvolver::runLevelPhase (FftLevel& level, size_t phase) noexcept
{
    const size_t size = level.size;
    const size_t ticks = level.ticksPerPeriod;
    auto forward = [&] (size_t blockEnd) {
        level.newest = (level.newest + 1) % level.numSlots;
        copyFromRing (inputRing, inputMask, blockEnd, 2 * size, level.time.data());
        level.fft.forward (level.time.data(), level.slotReal (level.newest), level.slotImaginary (level.newest));
        level.accumulate (0, 1, 0);
    };
    auto inverse = [&] (size_t which, size_t due) {
        level.fft.inverse (level.sumReal (which), level.sumImaginary (which), level.time.data());
        std::fill_n (level.sumReal (which), 2 * level.stride, 0.0f);
        const float* result = level.time.data() + size;
        for (size_t i = 0; i < size; ++i)
            outputRing[(due + i) & outputMask] += result[i];
    };

    if (! level.spread)
    {
        // The first level: its result is due at once.
        level.accumulate (1, level.numPartitions, 1);
        forward (position);
        inverse (level.current, position);
        return;
    }

    // The forward transform runs at one tick halfway through the period, the inverse at
    // the next tick: tick numbers whose lowest set bit (of the number, or of the number
    // less one) differs from level to level, so no tick carries two large transforms.
    if (level.resultWaiting && phase == (level.transformPhase + 1) % ticks)
    {
        inverse (level.current ^ 1, level.resultDue);
        level.resultWaiting = false;
    }

    // Every other partition uses spectra that already exist, so the multiply-adds for the
    // next result are spread over all ticks of a period.
    const size_t sinceTransform = (phase + ticks - level.transformPhase - 1) % ticks + 1;
    const size_t others = level.numPartitions - 1;
    level.accumulate (1 + (sinceTransform - 1) * others / ticks, 1 + sinceTransform * others / ticks, 1);

    if (phase == level.transformPhase)
    {
        // The input block ended at the period's start; its result is due one period later.
        const size_t periodStart = position - phase * tickSize;
        forward (periodStart);
        level.resultDue = periodStart + size;
        level.resultWaiting = true;
        level.current ^= 1;
    }
}

} // namespace dsp
