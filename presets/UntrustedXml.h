#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace Service
{
/** Parses XML that comes from outside the program: preset files and host state blocks.

    JUCE's parser expands entities declared in a DOCTYPE without any bound and recurses
    once per nesting level, so a few hundred bytes can exhaust memory and a deep document
    the stack. Our own writers never emit a DOCTYPE, nest two levels and write a few
    dozen elements, so anything beyond the limits below is refused before JUCE parses it,
    in one linear pass over the text. */
class UntrustedXml
{
public:
    static constexpr size_t maxBytes = 1024 * 1024;
    /** Elements inside each other, the document element counting as 1. */
    static constexpr int maxDepth = 8;
    static constexpr int maxElements = 4096;
    static constexpr int maxAttributes = 8192;

    /** The reason the text would be refused, or an empty string when it may be parsed. */
    static juce::String findReasonToRefuse (const char* text, size_t numBytes);

    /** Parses UTF-8 text; nullptr with the reason in error when refused or malformed. */
    static std::unique_ptr<juce::XmlElement> parse (const char* utf8, size_t numBytes, juce::String& error);

    /** Reads and parses a regular file of at most maxBytes; the text is decoded as
        JUCE decodes files (byte-order marks honoured). */
    static std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file, juce::String& error);
};
} // namespace Service
