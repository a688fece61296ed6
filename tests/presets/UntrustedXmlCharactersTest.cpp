// Characters that XML 1.0 has no place for but JUCE's writer puts into states and
// presets as references (control characters, U+FFFE, U+FFFF), and the character the
// reader uses internally to carry them past expat (U+10FFFF): however a document
// writes one, it reads as that character, reads back the same after JUCE's writer, and
// no spelling of one character turns into another.
#include "tests/presets/PresetTestSupport.h"

#include "presets/UntrustedXml.h"

#include <string>

using Service::UntrustedXml;

namespace
{
std::unique_ptr<juce::XmlElement> parse (const std::string& bytes, juce::String& error)
{
    return UntrustedXml::parse (bytes.data(), bytes.size(), error);
}

juce::String character (juce::juce_wchar c) { return juce::String::charToString (c); }

std::string hexSpelling (juce::uint32 c, int zeros) { return "&#x" + std::string ((size_t) zeros, '0') + juce::String::toHexString ((int) c).toStdString() + ";"; }
std::string decimalSpelling (juce::uint32 c, int zeros) { return "&#" + std::string ((size_t) zeros, '0') + std::to_string (c) + ";"; }

/** Every character the reader carries past expat, with its neighbours that expat reads itself. */
const juce::uint32 specialCharacters[] = { 1, 8, 9, 10, 11, 12, 13, 14, 31, 32, 0xfffe, 0xffff, 0x10ffff };
} // namespace

TEST (UntrustedXmlCharacters, EverySpellingOfACharacterReadsAsThatCharacterInValuesAndText)
{
    for (const auto c : specialCharacters)
    {
        for (const auto zeros : { 0, 1, 7, 12, 40 })
        {
            for (const auto& spelling : { hexSpelling (c, zeros), decimalSpelling (c, zeros) })
            {
                const auto document = "<Vantorel a=\"x" + spelling + "y\">x" + spelling + "y</Vantorel>";
                juce::String error;
                const auto parsed = parse (document, error);
                ASSERT_NE (parsed, nullptr) << document << ": " << error;
                const auto expected = "x" + character ((juce::juce_wchar) c) + "y";
                EXPECT_EQ (parsed->getStringAttribute ("a"), expected) << document;
                EXPECT_EQ (parsed->getAllSubText(), expected) << document;
            }
        }
    }
}

TEST (UntrustedXmlCharacters, TheInternalCharacterRawInADocumentIsJustACharacter)
{
    const std::string raw = "\xf4\x8f\xbf\xbf";
    juce::String error;
    const auto parsed = parse ("<Vantorel a=\"&#1;" + raw + "A\">" + raw + "B<![CDATA[" + raw + "C]]></Vantorel>", error);
    ASSERT_NE (parsed, nullptr) << error;
    const auto marker = character (0x10ffff);
    EXPECT_EQ (parsed->getStringAttribute ("a"), character (1) + marker + "A");
    ASSERT_EQ (parsed->getNumChildElements(), 2);
    EXPECT_EQ (parsed->getChildElement (0)->getText(), marker + "B");
    EXPECT_EQ (parsed->getChildElement (1)->getText(), marker + "C");
}

// The forgery of the issue: a real rewritten reference elsewhere, and U+10FFFF spelled
// so that a reader counting at most 12 digits missed it, followed by a letter.
TEST (UntrustedXmlCharacters, NoSpellingOfU10FFFFFollowedByALetterBecomesAControlCharacter)
{
    for (const auto& spelling : { std::string ("&#x0000000010FFFF;"), std::string ("&#0000001114111;"),
                                  std::string ("&#x10ffff;"), std::string ("\xf4\x8f\xbf\xbf") })
    {
        const auto document = "<Vantorel a=\"&#1;\" b=\"" + spelling + "A\">" + spelling + "B</Vantorel>";
        juce::String error;
        const auto parsed = parse (document, error);
        ASSERT_NE (parsed, nullptr) << document << ": " << error;
        EXPECT_EQ (parsed->getStringAttribute ("b"), character (0x10ffff) + "A") << document;
        EXPECT_EQ (parsed->getAllSubText(), character (0x10ffff) + "B") << document;
    }
}

// In comments, CDATA sections and processing instructions "&#1;" is text, as JUCE's
// parser read it; nothing in them is rewritten into a character.
TEST (UntrustedXmlCharacters, ReferencesInCommentsAndCdataSectionsStayText)
{
    const std::string document = "<?xml version=\"1.0\"?><!-- &#1; \"' --><Vantorel a=\"'&#2;'\" b='\"&#3;\"'>"
                                 "<![CDATA[&#1;&#x10FFFF;<a b=\"&#1;\">]]>t&#4;<!-- &#5; -->u</Vantorel>";
    juce::String error;
    const auto parsed = parse (document, error);
    ASSERT_NE (parsed, nullptr) << error;
    const auto reference = juce::parseXML (juce::String::fromUTF8 (document.data(), (int) document.size()));
    ASSERT_NE (reference, nullptr);
    const auto format = juce::XmlElement::TextFormat().withoutHeader();
    EXPECT_EQ (parsed->toString (format), reference->toString (format));
    EXPECT_EQ (parsed->getChildElement (0)->getText(), "&#1;&#x10FFFF;<a b=\"&#1;\">");
    EXPECT_EQ (parsed->getStringAttribute ("a"), "'" + character (2) + "'");
}

// What the engine saves it must read back: JUCE's writer spells every special character
// as a decimal reference, in values and in text.
TEST (UntrustedXmlCharacters, WhatJucesWriterWritesReadsBackTheSame)
{
    juce::String value;
    for (const auto c : specialCharacters)
        value += character ((juce::juce_wchar) c) + "|";
    value += character (0x10ffff) + "A" + character (0x10ffff);

    // Text carries no carriage return: expat ends lines in text as XML says, with a
    // line feed, and the writer leaves line ends in text raw.
    const auto text = value.removeCharacters ("\r");

    juce::XmlElement element ("Vantorel");
    element.setAttribute ("a", value);
    element.addTextElement (text);
    for (const auto& format : { juce::XmlElement::TextFormat(), juce::XmlElement::TextFormat().singleLine() })
    {
        const auto written = element.toString (format).toStdString();
        juce::String error;
        const auto parsed = parse (written, error);
        ASSERT_NE (parsed, nullptr) << written << ": " << error;
        EXPECT_EQ (parsed->getStringAttribute ("a"), value) << written;
        EXPECT_EQ (parsed->getAllSubText(), text) << written;
        EXPECT_EQ (parsed->toString (format).toStdString(), written);
    }
}

// Spellings expat refuses stay refused, however many digits they have.
TEST (UntrustedXmlCharacters, CharactersXmlCannotHoldAtAllAreRefusedInEverySpelling)
{
    for (const auto c : { 0u, 0xd800u, 0xdfffu, 0x110000u, 0xffffffffu })
        for (const auto zeros : { 0, 20 })
            for (const auto& spelling : { hexSpelling (c, zeros), decimalSpelling (c, zeros) })
            {
                const auto document = "<Vantorel a=\"" + spelling + "\"/>";
                juce::String error;
                EXPECT_EQ (parse (document, error), nullptr) << document;
                EXPECT_TRUE (error.isNotEmpty()) << document;
            }
    // 2^64 + 1 and 2^64 + 0x10FFFF: a reader that wraps at 64 bits sees U+0001 or U+10FFFF.
    for (const auto* document : { "<Vantorel a=\"&#99999999999999999999999999;\"/>", "<Vantorel a=\"&#18446744073709551617;\"/>",
                                  "<Vantorel a=\"&#x10000000000000001;\"/>", "<Vantorel>&#x1000000000010FFFF;</Vantorel>", "<Vantorel a=\"&#x1;", "<Vantorel>&#1</Vantorel>",
                                  "<Vantorel &#1;=\"\"/>", "&#1;<Vantorel/>" })
    {
        juce::String error;
        EXPECT_EQ (parse (document, error), nullptr) << document;
    }
}
