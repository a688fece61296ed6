/*
 * Reads a causal convolution's weights from the flat weight list into a dense matrix with zeros
 * outside each group, and cuts leading sub-matrices out of one.
 */
#include "nam/ConvWeights.h"

#include "nam/ModelError.h"

namespace nam
{
ConvWeights ConvWeights::read (WeightReader& reader, int inChannels, int outChannels, int kernelSize, int dilation, int groups,
                               bool hasBias, const std::string& where)
{
    // Each group needs whole numbers of inputs and outputs. For example, 4 inputs and 6 outputs
    // split into 2 groups, but not into 4.
    if (groups < 1 || inChannels % groups != 0 || outChannels % groups != 0)
        throw ModelError (where + ": " + std::to_string (inChannels) + " inputs and " + std::to_string (outChannels)
                          + " outputs cannot be split into " + std::to_string (groups) + " groups");
    if (kernelSize < 1 || dilation < 1)
        throw ModelError (where + ": kernel size and dilation must be at least 1");
    ConvWeights c;
    c.outChannels = outChannels;
    c.inChannels = inChannels;
    c.kernelSize = kernelSize;
    c.dilation = dilation;
    // Zero-filled, so entries outside each output's group stay zero in the dense matrix.
    c.weights.assign ((std::size_t) outChannels * (std::size_t) inChannels * (std::size_t) kernelSize, 0.0f);
    const int inputsPerGroup = inChannels / groups;
    const int outputsPerGroup = outChannels / groups;
    for (int o = 0; o < outChannels; ++o)
    {
        // Output o belongs to group o / outputsPerGroup and reads only that group's inputs. With 4
        // inputs, 4 outputs and 2 groups, output 3 is in group 1 and reads inputs 2 and 3.
        const int firstInput = (o / outputsPerGroup) * inputsPerGroup;
        for (int j = 0; j < inputsPerGroup; ++j)
            for (int k = 0; k < kernelSize; ++k)
                c.at (o, firstInput + j, k) = reader.next();
    }
    if (hasBias)
        c.bias = reader.take ((std::size_t) outChannels);
    return c;
}

// Expects rows and columns no larger than this convolution's. The bias keeps its first rows
// entries, and an empty bias stays empty.
ConvWeights ConvWeights::slice (int rows, int columns) const
{
    ConvWeights s;
    s.outChannels = rows;
    s.inChannels = columns;
    s.kernelSize = kernelSize;
    s.dilation = dilation;
    s.weights.resize ((std::size_t) rows * (std::size_t) columns * (std::size_t) kernelSize);
    for (int o = 0; o < rows; ++o)
        for (int i = 0; i < columns; ++i)
            for (int k = 0; k < kernelSize; ++k)
                s.at (o, i, k) = at (o, i, k);
    if (! bias.empty())
        s.bias.assign (bias.begin(), bias.begin() + rows);
    return s;
}
} // namespace nam
