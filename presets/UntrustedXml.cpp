#include "presets/UntrustedXml.h"

#include <cstring>

namespace Service
{
namespace
{
bool startsWith (const char* text, size_t numBytes, size_t position, const char* prefix)
{
    const auto length = std::strlen (prefix);
    return numBytes - position >= length && std::memcmp (text + position, prefix, length) == 0;
}

/** Position just past the first `terminator` at or after `from`, or numBytes. */
size_t skipPast (const char* text, size_t numBytes, size_t from, const char* terminator)
{
    const auto length = std::strlen (terminator);
    for (auto i = from; i + length <= numBytes; ++i)
        if (std::memcmp (text + i, terminator, length) == 0)
            return i + length;
    return numBytes;
}
} // namespace

juce::String UntrustedXml::findReasonToRefuse (const char* text, size_t numBytes)
{
    if (numBytes > maxBytes)
        return "it is larger than " + juce::String ((int) (maxBytes / 1024)) + " KB";

    // A tag-level scan in the parser's own terms: what it would read as a start tag is
    // counted here, so the counts hold for whatever JUCE builds from the text.
    int depth = 0, elements = 0, attributes = 0;
    for (size_t i = 0; i < numBytes; ++i)
    {
        if (text[i] != '<')
            continue;

        if (startsWith (text, numBytes, i, "<?"))
            i = skipPast (text, numBytes, i + 2, "?>") - 1;
        else if (startsWith (text, numBytes, i, "<!--"))
            i = skipPast (text, numBytes, i + 4, "-->") - 1;
        else if (startsWith (text, numBytes, i, "<![CDATA["))
            i = skipPast (text, numBytes, i + 9, "]]>") - 1;
        else if (startsWith (text, numBytes, i, "<!"))
            return "it declares a document type or entities";
        else if (startsWith (text, numBytes, i, "</"))
        {
            --depth;
            i = skipPast (text, numBytes, i + 2, ">") - 1;
        }
        else
        {
            // A start tag: up to the first '>' outside quotes; '=' outside quotes starts a value.
            auto end = i + 1;
            char quote = 0;
            for (; end < numBytes; ++end)
            {
                const auto c = text[end];
                if (quote != 0)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '=')
                    ++attributes;
                else if (c == '>')
                    break;
            }

            if (++elements > maxElements)
                return "it holds more than " + juce::String (maxElements) + " elements";
            if (attributes > maxAttributes)
                return "it holds more than " + juce::String (maxAttributes) + " attributes";
            if (end < numBytes && text[end - 1] != '/' && ++depth > maxDepth)
                return "its elements nest more than " + juce::String (maxDepth) + " deep";
            i = end;
        }
    }
    return {};
}

std::unique_ptr<juce::XmlElement> UntrustedXml::parse (const char* utf8, size_t numBytes, juce::String& error)
{
    // The text ends at a zero byte, as JUCE's string conversion ends it.
    if (utf8 == nullptr)
        utf8 = "";
    numBytes = strnlen (utf8, numBytes);
    error = findReasonToRefuse (utf8, numBytes);
    if (error.isNotEmpty())
        return nullptr;

    auto element = juce::XmlDocument::parse (juce::String::fromUTF8 (utf8, (int) numBytes));
    if (element == nullptr)
        error = "it is not well-formed XML";
    return element;
}

std::unique_ptr<juce::XmlElement> UntrustedXml::parseFile (const juce::File& file, juce::String& error)
{
    juce::FileInputStream stream (file);
    if (stream.failedToOpen())
    {
        error = "it cannot be read";
        return nullptr;
    }

    // Read one byte more than allowed, so that a file growing meanwhile is still caught.
    juce::MemoryBlock bytes;
    stream.readIntoMemoryBlock (bytes, (ssize_t) maxBytes + 1);
    if (bytes.getSize() > maxBytes)
    {
        error = "it is larger than " + juce::String ((int) (maxBytes / 1024)) + " KB";
        return nullptr;
    }

    // Decoded as JUCE's parser decodes a file: UTF-16 by its byte-order mark, anything
    // else as UTF-8 after an optional byte-order mark.
    const auto* data = static_cast<const char*> (bytes.getData());
    auto size = bytes.getSize();
    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data)
                      || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data)))
    {
        const auto text = juce::String::createStringFromData (data, (int) size);
        const auto* utf8 = text.toRawUTF8();
        return parse (utf8, std::strlen (utf8), error);
    }

    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
    {
        data += 3;
        size -= 3;
    }
    return parse (data, size, error);
}
} // namespace Service
