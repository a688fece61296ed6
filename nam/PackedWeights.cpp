/*
 * Builds the input-major weight matrix and the shared bias that PackedWeights::run hands to the
 * matrix kernel. append may be called for several convolutions with the same row count, each
 * adding inputs after the previous ones. scaleRows later multiplies every row in place.
 */
#include "nam/PackedWeights.h"

#include "nam/ModelError.h"

namespace nam
{
void PackedWeights::append (const ConvWeights& conv)
{
    if (conv.outChannels != rows)
        throw ModelError ("internal: packed weights of " + std::to_string (rows) + " rows cannot take "
                          + std::to_string (conv.outChannels));
    for (int i = 0; i < conv.inChannels; ++i)
        for (int k = 0; k < conv.kernelSize; ++k)
        {
            // All rows of input n are stored next to each other, so the weight for row o sits at
            // n*rows+o. scaleRows indexes with the same rule.
            for (int o = 0; o < rows; ++o)
                weights.push_back (conv.at (o, i, k));
            ++numInputs;
        }
    if (! conv.bias.empty())
        addBias (conv.bias);
}

void PackedWeights::addBias (const std::vector<float>& extra)
{
    // The bias is created lazily as zeros, so biasData() stays null while no convolution has
    // brought a bias.
    if (bias.empty())
        bias.assign ((std::size_t) rows, 0.0f);
    for (int o = 0; o < rows; ++o)
        bias[(std::size_t) o] += extra[(std::size_t) o];
}

void PackedWeights::scaleRows (const std::vector<float>& scale)
{
    for (int i = 0; i < numInputs; ++i)
        for (int o = 0; o < rows; ++o)
            weights[(std::size_t) i * (std::size_t) rows + (std::size_t) o] *= scale[(std::size_t) o];
    for (std::size_t o = 0; o < bias.size(); ++o)
        bias[o] *= scale[o];
}
} // namespace nam
