#pragma once

#include "nam/DSP.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace nam
{
/** Several channels of one signal with the recent past kept in front of the current
    chunk. Each channel is contiguous; when the end is reached the needed past is
    moved back to the front, so reads at any lag are plain pointer offsets. */
class SignalHistory
{
public:
    void allocate (int channels, int historyLength)
    {
        numChannels = channels;
        history = historyLength;
        capacity = history + std::max (history, kMaxChunkFrames) + kMaxChunkFrames + simd::kRowPadding;
        data.assign ((std::size_t) numChannels * (std::size_t) capacity, 0.0f);
        snapshot.assign ((std::size_t) numChannels * (std::size_t) history, 0.0f);
        position = history;
    }

    /** Keeps the past as it is now (every sample a read at any lag can reach). */
    void saveSnapshot() noexcept
    {
        for (int c = 0; c < numChannels; ++c)
            std::copy_n (current (c) - history, history, snapshot.data() + (std::size_t) c * (std::size_t) history);
    }

    /** Puts back the past saveSnapshot kept: every later read sees what it would have
        seen then. Only the past is copied, so this costs a fraction of a clear. */
    void restoreSnapshot() noexcept
    {
        for (int c = 0; c < numChannels; ++c)
            std::copy_n (snapshot.data() + (std::size_t) c * (std::size_t) history, history,
                         data.data() + (std::size_t) c * (std::size_t) capacity);
        position = history;
    }

    void clear()
    {
        std::fill (data.begin(), data.end(), 0.0f);
        position = history;
    }

    /** Makes room for the next chunk (called before anything writes it). */
    void prepare (int frames)
    {
        if (position + frames + simd::kRowPadding <= capacity)
            return;
        for (int c = 0; c < numChannels; ++c)
        {
            float* row = data.data() + (std::size_t) c * (std::size_t) capacity;
            std::memmove (row, row + position - history, sizeof (float) * (std::size_t) history);
        }
        position = history;
    }

    /** Where the current chunk of a channel starts; position - lag reads the past. */
    float* current (int channel) { return data.data() + (std::size_t) channel * (std::size_t) capacity + position; }
    const float* current (int channel) const { return data.data() + (std::size_t) channel * (std::size_t) capacity + position; }

    void advance (int frames) { position += frames; }

    int channels() const { return numChannels; }

private:
    std::vector<float> data, snapshot;
    int numChannels = 0, history = 0, capacity = 0, position = 0;
};

/** A fixed set of channels for one chunk, each padded for the kernels. */
class RowBuffer
{
public:
    static constexpr int stride = kMaxChunkFrames + simd::kRowPadding;

    void allocate (int channels)
    {
        data.assign ((std::size_t) std::max (channels, 1) * stride, 0.0f);
        pointers.resize ((std::size_t) std::max (channels, 1));
        for (std::size_t c = 0; c < pointers.size(); ++c)
            pointers[c] = data.data() + c * stride;
    }

    float* row (int channel) { return pointers[(std::size_t) channel]; }
    const float* row (int channel) const { return pointers[(std::size_t) channel]; }
    float* const* rows() const { return pointers.data(); }

private:
    std::vector<float> data;
    std::vector<float*> pointers;
};
} // namespace nam
