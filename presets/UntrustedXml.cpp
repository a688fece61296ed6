#include "presets/UntrustedXml.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Service
{
namespace
{
juce::String tooLarge (size_t byteLimit = UntrustedXml::maxBytes) { return "it is larger than " + juce::String ((int) (byteLimit / 1024)) + " KB"; }

// JUCE's writer turns each character outside printable ASCII into a decimal character
// reference, also the control characters and U+FFFE and U+FFFF, which XML 1.0 forbids
// and expat therefore refuses. So that states and presets holding one (a file path
// may) still load, each such reference in text or an attribute value becomes the
// noncharacter U+10FFFF followed by one printable letter naming it, and the tree
// builder turns the pair back. U+10FFFF itself, raw anywhere or as a reference of any
// length, becomes a pair too, so every U+10FFFF that expat hands on came from this
// rewrite and a document cannot forge a pair.
constexpr unsigned char markerBytes[] = { 0xf4, 0x8f, 0xbf, 0xbf };
constexpr const char* markerUtf8 = "\xf4\x8f\xbf\xbf";
constexpr size_t markerLength = 4;
constexpr juce::uint32 marker = 0x10ffff;

bool isRewrittenCharacter (juce::uint32 c)
{
    return (c >= 1 && c <= 8) || c == 11 || c == 12 || (c >= 14 && c <= 31) || c == 0xfffe || c == 0xffff || c == marker;
}

char letterFor (juce::uint32 c)
{
    if (c < 32)
        return (char) ('@' + c);
    return c == 0xfffe ? 'a' : (c == 0xffff ? 'b' : 'c');
}

/** The character a letter after the marker names; 0 for a letter the rewrite never writes. */
juce::uint32 characterFor (unsigned char letter)
{
    if (letter > '@' && letter <= '_' && letter != 'I' && letter != 'J' && letter != 'M')
        return (juce::uint32) (letter - '@');
    switch (letter)
    {
        case 'a': return 0xfffe;
        case 'b': return 0xffff;
        case 'c': return marker;
        default:  return 0;
    }
}

bool isMarkerAt (std::string_view text, size_t at)
{
    return text.size() - at >= markerLength && std::memcmp (text.data() + at, markerBytes, markerLength) == 0;
}

/** A set of bytes a scan stops at. */
struct Stops
{
    explicit Stops (const char* bytes)
    {
        for (; *bytes != 0; ++bytes)
            stop[(unsigned char) *bytes] = true;
    }
    bool stop[256] {};
};

/** Rewrites a document in one pass, following it as expat will read it: character
    references are read in text and in attribute values only (in comments, CDATA
    sections and processing instructions "&#1;" is four characters of text), with as many
    digits as expat reads, so no leading zeros hide one. Where the scan's reading of a
    broken document differs from expat's, expat refuses the document anyway. Text
    between the places it stops at is copied in one piece. */
class ReferenceRewriter
{
public:
    explicit ReferenceRewriter (std::string_view source) : in (source) {}

    /** False when the document holds nothing to rewrite: no character reference and no
        U+10FFFF (two scans at the speed of memchr). */
    static bool isNeededFor (std::string_view text)
    {
        return text.find ("&#") != std::string_view::npos || text.find (markerUtf8) != std::string_view::npos;
    }

    std::string run()
    {
        static const Stops textStops ("<&\xf4");
        out.reserve (in.size() + in.size() / 8);
        while (at < in.size())
        {
            copyUpTo (textStops);
            if (at >= in.size())
                break;
            if (in[at] == '<')
                markup();
            else if (in[at] == '&')
                reference();
            else
                markerOrByte();
        }
        return std::move (out);
    }

private:
    /** Copies the bytes before the next one in stops (none of them a marker's first). */
    void copyUpTo (const Stops& stops)
    {
        auto end = at;
        while (end < in.size() && ! stops.stop[(unsigned char) in[end]])
            ++end;
        out.append (in, at, end - at);
        at = end;
    }

    /** Copies up to (not including) end, pairing only raw markers. */
    void copyLiteral (size_t end)
    {
        end = std::min (end, in.size());
        const auto range = in.substr (0, end); // a search past end would make many short copies quadratic
        while (at < end)
        {
            const auto found = range.find (markerUtf8, at);
            if (found == std::string_view::npos)
            {
                out.append (in, at, end - at);
                at = end;
                return;
            }
            out.append (in, at, found - at);
            writePair (marker);
            at = found + markerLength;
        }
    }

    /** At a byte that may start a raw marker: the pair for it, or the byte. */
    void markerOrByte()
    {
        if (isMarkerAt (in, at))
        {
            writePair (marker);
            at += markerLength;
        }
        else
        {
            out += in[at++];
        }
    }

    /** A comment, CDATA section or processing instruction up to its terminator, or a tag. */
    void markup()
    {
        const auto literalUpTo = [this] (size_t searchFrom, std::string_view terminator)
        {
            const auto end = in.find (terminator, searchFrom);
            copyLiteral (end == std::string_view::npos ? in.size() : end + terminator.size());
        };
        const auto rest = in.substr (at);
        if (rest.substr (0, 4) == "<!--")
            return literalUpTo (at + 4, "-->");
        if (rest.substr (0, 9) == "<![CDATA[")
            return literalUpTo (at + 9, "]]>");
        if (rest.substr (0, 2) == "<?")
            return literalUpTo (at + 2, "?>");
        if (rest.substr (0, 2) == "<!")
            return copyLiteral (in.size()); // a document type: refused, whatever follows

        // A tag: references count inside quoted values only.
        static const Stops outsideValues ("\"'<>\xf4"), inDoubleQuotes ("\"&\xf4"), inSingleQuotes ("'&\xf4");
        out += in[at++];
        char quote = 0;
        while (true)
        {
            copyUpTo (quote == 0 ? outsideValues : (quote == '"' ? inDoubleQuotes : inSingleQuotes));
            if (at >= in.size())
                return;
            const auto c = in[at];
            if (c == '&')
                reference();
            else if (c == '\xf4')
                markerOrByte();
            else if (c == '<')
                return; // broken; expat refuses it
            else
            {
                out += in[at++];
                if (c == '>')
                    return;
                quote = quote == 0 ? c : 0;
            }
        }
    }

    /** At '&': a character reference whose character expat refuses or which is the
        marker becomes a pair; anything else is copied for expat to judge. */
    void reference()
    {
        auto i = at + 1;
        if (i >= in.size() || in[i] != '#')
            return copyLiteral (at + 1);
        ++i;
        const auto hex = i < in.size() && in[i] == 'x';
        if (hex)
            ++i;
        // Saturates above every character, so any number of digits reads as expat reads it.
        constexpr juce::uint64 beyondUnicode = 0x110000;
        juce::uint64 value = 0;
        const auto digitsStart = i;
        for (; i < in.size(); ++i)
        {
            const auto c = (unsigned char) in[i];
            const auto digit = hex ? juce::CharacterFunctions::getHexDigitValue (c) : (c >= '0' && c <= '9' ? (int) (c - '0') : -1);
            if (digit < 0)
                break;
            value = std::min (beyondUnicode, value * (hex ? 16u : 10u) + (juce::uint64) digit);
        }
        if (i == digitsStart || i >= in.size() || in[i] != ';' || ! isRewrittenCharacter ((juce::uint32) value))
            return copyLiteral (at + 1);

        writePair ((juce::uint32) value);
        at = i + 1;
    }

    void writePair (juce::uint32 c)
    {
        out += markerUtf8;
        out += letterFor (c);
    }

    const std::string_view in;
    std::string out;
    size_t at = 0;
};

void appendUtf8 (std::string& out, juce::uint32 c)
{
    char bytes[4];
    const auto length = juce::CharPointer_UTF8::getBytesRequiredFor ((juce::juce_wchar) c);
    juce::CharPointer_UTF8 (bytes).write ((juce::juce_wchar) c);
    out.append (bytes, length);
}

/** The text with each pair turned back into its character, in one pass. */
juce::String restoreForbiddenCharacters (const char* utf8, size_t length)
{
    const std::string_view text (utf8, length);
    if (text.find (markerUtf8) == std::string_view::npos)
        return juce::String::fromUTF8 (utf8, (int) length);

    std::string restored;
    restored.reserve (text.size());
    for (size_t at = 0; at < text.size();)
    {
        const auto c = at + markerLength < text.size() && isMarkerAt (text, at)
                           ? characterFor ((unsigned char) text[at + markerLength]) : 0;
        if (c != 0)
        {
            appendUtf8 (restored, c);
            at += markerLength + 1;
        }
        else
        {
            restored += text[at++];
        }
    }
    return juce::String::fromUTF8 (restored.data(), (int) restored.size());
}

/** Builds the element tree from expat's events, stopping expat at the first thing
    refused. Expat keeps its own state in a heap-allocated stack, so nesting costs no
    call depth; the tree itself is at most maxDepth deep. */
class TreeBuilder
{
public:
    TreeBuilder (XML_Parser p, bool hasRewrittenReferences) : parser (p), restoreCharacters (hasRewrittenReferences)
    {
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        XML_SetCharacterDataHandler (parser, characterData);
        XML_SetCdataSectionHandler (parser, startCdata, endCdata);
        XML_SetStartDoctypeDeclHandler (parser, startDoctype);
        XML_SetEntityDeclHandler (parser, entityDeclaration);
        XML_SetProcessingInstructionHandler (parser, processingInstruction);
    }

    std::unique_ptr<juce::XmlElement> root;
    juce::String refusal;

private:
    static TreeBuilder& of (void* data) { return *static_cast<TreeBuilder*> (data); }

    void refuse (const juce::String& reason)
    {
        if (refusal.isEmpty())
            refusal = reason;
        XML_StopParser (parser, XML_FALSE);
    }

    juce::String textOf (const XML_Char* utf8, int length = -1) const
    {
        if (! restoreCharacters)
            return length < 0 ? juce::String::fromUTF8 (utf8) : juce::String::fromUTF8 (utf8, length);
        return restoreForbiddenCharacters (utf8, length < 0 ? std::strlen (utf8) : (size_t) length);
    }

    /** Text since the last tag, a text element unless it is only whitespace. */
    void flushText()
    {
        const auto isBlank = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        if (open.empty() || std::all_of (pendingText.begin(), pendingText.end(), isBlank))
        {
            pendingText.clear();
            return;
        }
        const auto text = textOf (pendingText.data(), (int) pendingText.size());
        pendingText.clear();
        if (text.containsNonWhitespaceChars())
            addChild (std::unique_ptr<juce::XmlElement> (juce::XmlElement::createTextElement (text)));
    }

    void addChild (std::unique_ptr<juce::XmlElement> child) { open.back().children.push_back (std::move (child)); }

    static void startElement (void* data, const XML_Char* name, const XML_Char** attributes)
    {
        auto& self = of (data);
        if (self.refusal.isNotEmpty())
            return;
        try
        {
            self.flushText();
            if ((int) self.open.size() >= UntrustedXml::maxDepth)
                return self.refuse ("its elements nest more than " + juce::String (UntrustedXml::maxDepth) + " deep");
            if (++self.elements > UntrustedXml::maxElements)
                return self.refuse ("it holds more than " + juce::String (UntrustedXml::maxElements) + " elements");

            auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));
            auto& pending = self.pendingAttributes;
            pending.clear();
            for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
            {
                if (++self.attributes > UntrustedXml::maxAttributes)
                    return self.refuse ("it holds more than " + juce::String (UntrustedXml::maxAttributes) + " attributes");
                if ((int) pending.size() >= UntrustedXml::maxAttributesPerElement)
                    return self.refuse ("an element holds more than " + juce::String (UntrustedXml::maxAttributesPerElement) + " attributes");
                pending.emplace_back (juce::String::fromUTF8 (attribute[0]), self.textOf (attribute[1]));
            }
            // Each setAttribute walks the element's attributes to their end (expat has
            // refused a repeated name already); made first, the values' strings do not
            // lie between the list's nodes.
            for (const auto& [attributeName, value] : pending)
                element->setAttribute (attributeName, value);
            pending.clear();

            self.open.push_back ({ std::move (element), {} });
        }
        catch (const std::exception&)
        {
            self.refuse ("there is not enough memory for it");
        }
    }

    static void endElement (void* data, const XML_Char*)
    {
        auto& self = of (data);
        if (self.refusal.isNotEmpty() || self.open.empty())
            return;
        try
        {
            self.flushText();

            // Children are attached once their parent is complete: each prepend is one
            // step, where appending walks the whole list.
            auto closed = std::move (self.open.back());
            self.open.pop_back();
            for (auto child = closed.children.rbegin(); child != closed.children.rend(); ++child)
                closed.element->prependChildElement (child->release());

            if (self.open.empty())
                self.root = std::move (closed.element);
            else
                self.addChild (std::move (closed.element));
        }
        catch (const std::exception&)
        {
            self.refuse ("there is not enough memory for it");
        }
    }

    static void characterData (void* data, const XML_Char* text, int length)
    {
        auto& self = of (data);
        if (self.refusal.isNotEmpty())
            return;
        try
        {
            self.pendingText.append (text, (size_t) length);
        }
        catch (const std::exception&)
        {
            self.refuse ("there is not enough memory for it");
        }
    }

    static void startCdata (void* data)
    {
        auto& self = of (data);
        if (self.refusal.isNotEmpty())
            return;
        self.flushText();
    }

    // A CDATA section is a text element of its own, even when empty or blank.
    static void endCdata (void* data)
    {
        auto& self = of (data);
        if (self.refusal.isNotEmpty() || self.open.empty())
            return;
        try
        {
            const auto text = self.textOf (self.pendingText.data(), (int) self.pendingText.size());
            self.pendingText.clear();
            self.addChild (std::unique_ptr<juce::XmlElement> (juce::XmlElement::createTextElement (text)));
        }
        catch (const std::exception&)
        {
            self.refuse ("there is not enough memory for it");
        }
    }

    static void startDoctype (void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        of (data).refuse ("it declares a document type or entities");
    }

    static void entityDeclaration (void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*, const XML_Char*)
    {
        of (data).refuse ("it declares a document type or entities");
    }

    static void processingInstruction (void* data, const XML_Char*, const XML_Char*)
    {
        of (data).refuse ("it holds a processing instruction");
    }

    XML_Parser parser;
    const bool restoreCharacters;
    /** The elements started and not yet ended, each with the children it has so far. */
    struct OpenElement
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };
    std::vector<OpenElement> open;
    std::string pendingText;
    std::vector<std::pair<juce::Identifier, juce::String>> pendingAttributes;
    int elements = 0, attributes = 0;
};

struct ParserDeleter
{
    void operator() (XML_Parser parser) const { XML_ParserFree (parser); }
};
} // namespace

std::unique_ptr<juce::XmlElement> UntrustedXml::parse (const char* utf8, size_t numBytes, juce::String& error)
{
    return parse (utf8, numBytes, maxBytes, error);
}

std::unique_ptr<juce::XmlElement> UntrustedXml::parse (const char* utf8, size_t numBytes, size_t byteLimit, juce::String& error)
{
    // The rewrite and expat's buffers take memory in proportion to the text; the tree
    // builder refuses by itself when its own allocations fail.
    try
    {
        return parseText (utf8, numBytes, byteLimit, error);
    }
    catch (const std::bad_alloc&)
    {
        error = "there is not enough memory for it";
        return nullptr;
    }
}

std::unique_ptr<juce::XmlElement> UntrustedXml::parseText (const char* utf8, size_t numBytes, size_t byteLimit, juce::String& error)
{
    error.clear();

    // The text ends at a zero byte, as JUCE's string conversion ended it.
    if (utf8 == nullptr)
        utf8 = "";
    numBytes = strnlen (utf8, numBytes);
    if (numBytes > byteLimit)
    {
        error = tooLarge (byteLimit);
        return nullptr;
    }

    // Blanks before the declaration were skipped by JUCE's parser; XML insists that the
    // declaration comes first.
    size_t start = 0;
    while (start < numBytes && (utf8[start] == ' ' || utf8[start] == '\t' || utf8[start] == '\r' || utf8[start] == '\n'))
        ++start;
    // Most documents hold nothing to rewrite, and expat reads them where they are.
    const std::string_view source (utf8 + start, numBytes - start);
    const auto rewritten = ReferenceRewriter::isNeededFor (source);
    const auto rewrittenText = rewritten ? ReferenceRewriter (source).run() : std::string();
    const std::string_view text = rewritten ? std::string_view (rewrittenText) : source;

    // The encoding is fixed: declarations of other encodings were never honoured.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));
    if (parser == nullptr)
    {
        error = "there is not enough memory for it";
        return nullptr;
    }

    TreeBuilder builder (parser.get(), rewritten);
    const auto status = XML_Parse (parser.get(), text.data(), (int) text.size(), XML_TRUE);

    if (builder.refusal.isNotEmpty())
        error = builder.refusal;
    else if (status != XML_STATUS_OK || builder.root == nullptr)
        error = "it is not well-formed XML (" + juce::String (XML_ErrorString (XML_GetErrorCode (parser.get())))
              + " at line " + juce::String ((juce::int64) XML_GetCurrentLineNumber (parser.get())) + ")";

    if (error.isNotEmpty())
        return nullptr;
    return std::move (builder.root);
}

std::unique_ptr<juce::XmlElement> UntrustedXml::parseFile (const juce::File& file, juce::String& error)
{
    try
    {
        return parseFileText (file, error);
    }
    catch (const std::bad_alloc&)
    {
        error = "there is not enough memory for it";
        return nullptr;
    }
}

std::unique_ptr<juce::XmlElement> UntrustedXml::parseFileText (const juce::File& file, juce::String& error)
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
        error = tooLarge();
        return nullptr;
    }

    // Decoded as JUCE's parser decoded a file: UTF-16 by its byte-order mark, anything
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
