#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace Service
{
/** The one door for XML that comes from outside the program: preset files and host
    state blocks.

    JUCE's own parser was made for trusted text: it recurses once per nesting level,
    expands entities without bound, loops for ever on some inputs and reads past the
    end of others. Outside text therefore goes through expat, a streaming parser made
    for hostile input (iterative, continuously fuzzed, strict about well-formedness and
    UTF-8), and the element tree is built here from its events within the limits below.

    What JUCE's parser built from a document it accepted is kept: comments are skipped
    (text on both sides of one is one text element), text that is only whitespace
    between elements is dropped, CDATA becomes a text element of its own, and the
    character references JUCE's writer uses for control characters (which XML 1.0 has
    no character for) read back as those characters. Refused: anything that is not
    well-formed XML, invalid UTF-8, a document type or entity declaration, a processing
    instruction other than the XML declaration, and anything beyond the limits. */
class UntrustedXml
{
public:
    static constexpr size_t maxBytes = 1024 * 1024;
    /** Elements inside each other, the document element counting as 1. */
    static constexpr int maxDepth = 8;
    static constexpr int maxElements = 4096;
    static constexpr int maxAttributes = 8192;
    /** JUCE's element looks through its attributes for each one added (and so does the
        state's save), so the time one element takes grows with the square of their
        number: 8,192 on one element took 12 times a plain document of 1 MB. */
    static constexpr int maxAttributesPerElement = 1024;

    /** Parses UTF-8 text, which ends at its first zero byte; nullptr with the reason in
        error when refused or malformed. Neither reader throws. */
    static std::unique_ptr<juce::XmlElement> parse (const char* utf8, size_t numBytes, juce::String& error);

    /** parse with another limit on the size of the text (every other limit stays): for
        a document that carries a whole saved state as one of its values. */
    static std::unique_ptr<juce::XmlElement> parse (const char* utf8, size_t numBytes, size_t byteLimit, juce::String& error);

    /** Reads and parses a regular file of at most maxBytes; UTF-16 with a byte-order
        mark is read as such, anything else as UTF-8 after an optional byte-order mark. */
    static std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file, juce::String& error);

private:
    static std::unique_ptr<juce::XmlElement> parseText (const char* utf8, size_t numBytes, size_t byteLimit, juce::String& error);
    static std::unique_ptr<juce::XmlElement> parseFileText (const juce::File& file, juce::String& error);
};
} // namespace Service
