/*
 * Keeps per-channel output buffers big enough for a block, growing them but never shrinking them.
 */
#include "dsp/DSP.h"

namespace dsp
{
void DSP::prepareOutputs (size_t numChannels, size_t numFrames)
{
    if (outputChannels.size() < numChannels)
        outputChannels.resize (numChannels);

    for (auto& channel : outputChannels)
        if (channel.size() < numFrames)
            channel.resize (numFrames, 0.0);

    if (outputChannelPointers.size() != outputChannels.size())
        outputChannelPointers.resize (outputChannels.size());

    // Refreshed on every call, since any resize may move a channel's data.
    for (size_t c = 0; c < outputChannels.size(); ++c)
        outputChannelPointers[c] = outputChannels[c].data();
}

} // namespace dsp
