#include "standalone/SettingsFileFormat.h"

#include "presets/UntrustedXml.h"

#include <zlib.h>

#include <cstring>
#include <new>
#include <string>

namespace
{
constexpr const char* fileTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";

bool startsWith (const void* data, size_t size, const char* magic)
{
    return size >= 4 && std::memcmp (data, magic, 4) == 0;
}

juce::String tooLarge (const char* what) { return juce::String (what) + " is larger than " + juce::String ((int) (SettingsFileFormat::maxBytes / 1024)) + " KB"; }

/** The zlib stream's content, at most maxBytes + 1 bytes of it; complete is false when
    the stream is damaged or cut off (what came before is kept). */
std::string inflateBounded (const unsigned char* data, size_t size, bool& complete)
{
    std::string out;
    complete = false;
    z_stream stream {};
    if (inflateInit (&stream) != Z_OK)
        return out;

    stream.next_in = const_cast<unsigned char*> (data);
    stream.avail_in = (uInt) size;
    unsigned char chunk[16384];
    for (;;)
    {
        stream.next_out = chunk;
        stream.avail_out = sizeof (chunk);
        const auto status = inflate (&stream, Z_NO_FLUSH);
        out.append (reinterpret_cast<const char*> (chunk), sizeof (chunk) - stream.avail_out);
        if (out.size() > SettingsFileFormat::maxBytes)
            break;
        if (status == Z_STREAM_END)
        {
            complete = true;
            break;
        }
        // A damaged stream, or one that needs input there is no more of.
        if (status != Z_OK)
            break;
    }
    inflateEnd (&stream);
    return out;
}

/** Strict UTF-8 (no overlong forms, surrogates or code points beyond U+10FFFF): JUCE's
    own check lets some through that its string copy then sizes wrongly. */
bool isStrictUtf8 (const char* text, size_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    for (size_t i = 0; i < length;)
    {
        const auto lead = bytes[i];
        const int extra = lead < 0x80 ? 0 : (lead >= 0xc2 && lead <= 0xdf) ? 1 : (lead >= 0xe0 && lead <= 0xef) ? 2 : (lead >= 0xf0 && lead <= 0xf4) ? 3 : -1;
        if (extra < 0 || length - i <= (size_t) extra)
            return extra == 0;
        juce::uint32 c = lead & (0x3fu >> extra);
        for (int k = 1; k <= extra; ++k)
        {
            if ((bytes[i + (size_t) k] & 0xc0) != 0x80)
                return false;
            c = (c << 6) | (bytes[i + (size_t) k] & 0x3f);
        }
        if ((extra == 2 && (c < 0x800 || (c >= 0xd800 && c <= 0xdfff))) || (extra == 3 && (c < 0x10000 || c > 0x10ffff)))
            return false;
        i += (size_t) extra + 1;
    }
    return true;
}

/** The binary form after its magic: a count (little-endian, signed; none when 0 or
    less), then as many pairs of zero-terminated UTF-8 strings, an empty name skipped.
    Reading stops where the bytes end, whatever the count says. */
void readBinaryPairs (const char* data, size_t size, SettingsFileContents& contents)
{
    if (size < 4)
    {
        contents.problems.add ("it ends before the number of its values");
        return;
    }
    auto remaining = (juce::int64) (juce::int32) juce::ByteOrder::littleEndianInt (data);
    size_t at = 4;

    // The next zero-terminated string; false when the bytes end before its zero.
    auto nextString = [&] (const char*& start, size_t& length)
    {
        start = data + at;
        const auto* end = static_cast<const char*> (std::memchr (start, 0, size - at));
        if (end == nullptr)
            return false;
        length = (size_t) (end - start);
        at += length + 1;
        return true;
    };

    for (; remaining > 0 && at < size; --remaining)
    {
        const char *name = nullptr, *value = nullptr;
        size_t nameLength = 0, valueLength = 0;
        if (! nextString (name, nameLength) || ! nextString (value, valueLength))
        {
            contents.problems.add ("it ends in the middle of a value");
            return;
        }
        if (! isStrictUtf8 (name, nameLength) || ! isStrictUtf8 (value, valueLength))
            contents.problems.add ("a value is not UTF-8 text");
        else if (nameLength > 0)
            contents.values.set (juce::String::fromUTF8 (name, (int) nameLength), juce::String::fromUTF8 (value, (int) valueLength));
    }
    if (remaining > 0)
        contents.problems.add ("it ends before its last value");
    else if (at < size)
        contents.problems.add ("it holds more than its values");
}

// JUCE's one-line writer writes a null line break after text that an element follows
// (mixed content), a crash; the program never writes such a value.
bool holdsMixedContent (const juce::XmlElement& element)
{
    bool afterText = false;
    for (auto* child : element.getChildIterator())
    {
        if (child->isTextElement())
            afterText = true;
        else if (afterText || holdsMixedContent (*child))
            return true;
    }
    return false;
}

void readDocument (const char* data, size_t size, SettingsFileContents& contents)
{
    juce::String error;
    const auto document = Service::UntrustedXml::parse (data, size, SettingsFileFormat::maxBytes, error);
    if (document == nullptr)
    {
        contents.problems.add (error);
        return;
    }
    if (document->getTagName() != fileTag)
    {
        contents.problems.add ("it is not a settings file");
        return;
    }

    for (auto* element : document->getChildWithTagNameIterator (valueTag))
    {
        const auto name = element->getStringAttribute ("name");
        if (name.isEmpty())
            continue;

        const juce::XmlElement* child = nullptr;
        for (auto* candidate : element->getChildIterator())
            if (! candidate->isTextElement())
            {
                child = candidate;
                break;
            }
        if (holdsMixedContent (*element))
        {
            contents.problems.add ("its value \"" + name.substring (0, 64) + "\" mixes text and elements");
            continue;
        }
        // The trusted writer's single line of an element that the door built.
        contents.values.set (name, child != nullptr ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                                    : element->getStringAttribute ("val"));
    }
}
} // namespace

SettingsFileContents SettingsFileFormat::read (const void* data, size_t size)
{
    SettingsFileContents contents;
    try
    {
        if (size > maxBytes)
            contents.problems.add (tooLarge ("it"));
        else if (size == 0)
            contents.problems.add ("it is empty");
        else if (startsWith (data, size, "PROP"))
            readBinaryPairs (static_cast<const char*> (data) + 4, size - 4, contents);
        else if (startsWith (data, size, "CPRP"))
        {
            bool complete = false;
            const auto content = inflateBounded (static_cast<const unsigned char*> (data) + 4, size - 4, complete);
            if (content.size() > maxBytes)
                contents.problems.add (tooLarge ("its compressed content"));
            else
            {
                if (! complete)
                    contents.problems.add ("its compressed content is damaged or cut off");
                readBinaryPairs (content.data(), content.size(), contents);
            }
        }
        else
            readDocument (static_cast<const char*> (data), size, contents);
    }
    catch (const std::bad_alloc&)
    {
        contents = {};
        contents.problems.add ("there is not enough memory for it");
    }
    return contents;
}

juce::String SettingsFileFormat::write (const juce::StringPairArray& values)
{
    juce::XmlElement document (fileTag);
    for (int i = 0; i < values.size(); ++i)
    {
        auto* element = document.createNewChildElement (valueTag);
        element->setAttribute ("name", values.getAllKeys()[i]);
        element->setAttribute ("val", values.getAllValues()[i]);
    }
    return document.toString();
}
