#include "presets/UntrustedXml.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Service
{
namespace
{
juce::String tooLarge() { return "it is larger than " + juce::String ((int) (UntrustedXml::maxBytes / 1024)) + " KB"; }

// JUCE's writer turns each character outside printable ASCII into a decimal character
// reference, also the control characters and U+FFFE and U+FFFF, which XML 1.0 forbids
// and expat therefore refuses. So that states and presets holding one (a file path
// may) still load, each such reference becomes the noncharacter U+10FFFF followed by
// one printable letter naming it, and the tree builder turns the pair back. A document
// that holds U+10FFFF itself is refused, so a pair always means a reference.
constexpr juce::juce_wchar marker = 0x10ffff;
constexpr const char* markerUtf8 = "\xf4\x8f\xbf\xbf";

bool isForbiddenReference (juce::uint32 c)
{
    return (c >= 1 && c <= 8) || c == 11 || c == 12 || (c >= 14 && c <= 31) || c == 0xfffe || c == 0xffff;
}

char letterFor (juce::uint32 c) { return c < 32 ? (char) ('@' + c) : (c == 0xfffe ? 'a' : 'b'); }

juce::juce_wchar characterFor (juce::juce_wchar letter)
{
    if (letter >= '@' && letter <= '_')
        return letter - '@';
    return letter == 'a' ? 0xfffe : 0xffff;
}

/** The value of the character reference at text[at] ("&#" digits ";" or "&#x" hex
    digits ";") with its length, or -1 when there is none or it is too long to name a
    character. */
juce::int64 readReference (const std::string& text, size_t at, size_t& length)
{
    auto i = at + 2;
    const auto hex = i < text.size() && text[i] == 'x';
    if (hex)
        ++i;
    juce::int64 value = 0;
    const auto digitsStart = i;
    for (; i < text.size() && i - digitsStart < 12; ++i)
    {
        const auto c = (juce::juce_wchar) (unsigned char) text[i];
        const auto digit = hex ? juce::CharacterFunctions::getHexDigitValue (c) : (c >= '0' && c <= '9' ? (int) (c - '0') : -1);
        if (digit < 0)
            break;
        value = value * (hex ? 16 : 10) + digit;
    }
    if (i == digitsStart || i >= text.size() || text[i] != ';')
        return -1;
    length = i + 1 - at;
    return value;
}

/** Rewrites the references above into marker pairs; false when the text holds the
    marker itself. */
bool rewriteForbiddenReferences (std::string& text, bool& rewritten)
{
    rewritten = false;
    if (text.find (markerUtf8) != std::string::npos)
        return false;

    std::string out;
    size_t copiedUpTo = 0;
    for (auto at = text.find ("&#"); at != std::string::npos; at = text.find ("&#", at + 2))
    {
        size_t length = 0;
        const auto value = readReference (text, at, length);
        if (value == (juce::int64) marker)
            return false;
        if (value < 0 || ! isForbiddenReference ((juce::uint32) value))
            continue;

        out.append (text, copiedUpTo, at - copiedUpTo);
        out += markerUtf8;
        out += letterFor ((juce::uint32) value);
        copiedUpTo = at + length;
        rewritten = true;
    }
    if (rewritten)
    {
        out.append (text, copiedUpTo, std::string::npos);
        text = std::move (out);
    }
    return true;
}

juce::String restoreForbiddenCharacters (const juce::String& text)
{
    if (! text.containsChar (marker))
        return text;

    juce::String result;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == marker && ! p.isEmpty())
            result << juce::String::charToString (characterFor (p.getAndAdvance()));
        else
            result << juce::String::charToString (c);
    }
    return result;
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
        auto text = length < 0 ? juce::String::fromUTF8 (utf8) : juce::String::fromUTF8 (utf8, length);
        return restoreCharacters ? restoreForbiddenCharacters (text) : text;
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
            for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
            {
                if (++self.attributes > UntrustedXml::maxAttributes)
                    return self.refuse ("it holds more than " + juce::String (UntrustedXml::maxAttributes) + " attributes");
                element->setAttribute (juce::String::fromUTF8 (attribute[0]), self.textOf (attribute[1]));
            }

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
    int elements = 0, attributes = 0;
};

struct ParserDeleter
{
    void operator() (XML_Parser parser) const { XML_ParserFree (parser); }
};
} // namespace

std::unique_ptr<juce::XmlElement> UntrustedXml::parse (const char* utf8, size_t numBytes, juce::String& error)
{
    error.clear();

    // The text ends at a zero byte, as JUCE's string conversion ended it.
    if (utf8 == nullptr)
        utf8 = "";
    numBytes = strnlen (utf8, numBytes);
    if (numBytes > maxBytes)
    {
        error = tooLarge();
        return nullptr;
    }

    // Blanks before the declaration were skipped by JUCE's parser; XML insists that the
    // declaration comes first.
    size_t start = 0;
    while (start < numBytes && (utf8[start] == ' ' || utf8[start] == '\t' || utf8[start] == '\r' || utf8[start] == '\n'))
        ++start;
    std::string text (utf8 + start, numBytes - start);

    bool rewritten = false;
    if (! rewriteForbiddenReferences (text, rewritten))
    {
        error = "it holds the character U+10FFFF";
        return nullptr;
    }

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
