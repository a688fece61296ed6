#pragma once

#include <cstddef>
#include <vector>

namespace dsp
{
/** Base of the kit's audio blocks: channel pointers of doubles in, channel pointers of
    doubles out. */
class DSP
{
public:
    virtual ~DSP() = default;

    /** Processes one block and returns the output channel pointers, valid until the next
        call. Blocks within the prepared size run without allocating. */
    virtual double** Process (double** inputs, size_t numChannels, size_t numFrames) = 0;

protected:
    /** Sizes the output channels; allocates only when they have to grow. */
    void prepareOutputs (size_t numChannels, size_t numFrames);

    double** getOutputPointers() noexcept { return outputChannelPointers.data(); }

private:
    std::vector<std::vector<double>> outputChannels;
    std::vector<double*> outputChannelPointers;
};

} // namespace dsp
