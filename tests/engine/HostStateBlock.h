#pragma once

// A host state block as JUCE's copyXmlToBinary lays it out (magic "VC2!", the text's
// length, the text and a terminating zero), built from raw bytes so that tests and
// benchmarks can hand the engine text no XML writer would make.

#include <juce_core/juce_core.h>

#include <string>

namespace zelvo::test
{
inline juce::MemoryBlock hostStateBlockOf (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}
} // namespace zelvo::test
