// Model files: the text of a .nam file, read and built as the engine builds its models,
// then reset and run on a short block. A refused file is fine; a crash, a sanitizer
// report or an exception other than the kit's refusal is a finding.

#include "nam/ArchitectureRegistry.h"
#include "nam/ModelFactory.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const bool registered = (nam::registerDefaultArchitectures(), true);
    (void) registered;

    std::unique_ptr<nam::DSP> model;
    try
    {
        model = nam::get_dsp (nam::parseModelText (std::string_view (reinterpret_cast<const char*> (data), size)));
    }
    catch (const std::exception&)
    {
        return 0; // refused: what the engine does with a file it cannot use
    }

    // The engine resets with prewarming; a model the kit accepted must run.
    model->Reset (48000.0, 64);
    std::vector<double> in (300), out (300);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = (i % 37 == 0) ? 0.5 : 0.0;
    double* inPointer = in.data();
    double* outPointer = out.data();
    model->process (&inPointer, &outPointer, (int) in.size());
    model->ResetFromSnapshot();
    return 0;
}
