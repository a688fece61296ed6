// Preset files that JUCE's parser read before outside XML went through expat read the
// same now: the factory presets, a preset saved by an earlier build (fixtures/, see
// tests/engine/fixtures/README.md) and the XML features a hand-edited file may use. The
// expectation is JUCE's parser on the same text, which handles these safely.
#include "tests/presets/PresetTestSupport.h"

#include "presets/UntrustedXml.h"

using Service::PresetManager;
using Service::UntrustedXml;
using namespace zelvo::test;

namespace
{
// Finds the fixture beside this source file by the path the compiler recorded in __FILE__, so the
// working directory does not matter; a build run away from its source tree would not find
// fixtures/ at all.
juce::File fixture (const char* name)
{
    return juce::File (__FILE__).getParentDirectory().getChildFile ("fixtures").getChildFile (name);
}

// Passes the bytes with their explicit size rather than as a C string, so an embedded zero byte
// and whatever follows it reach the parser; the zero-byte test depends on this.
std::unique_ptr<juce::XmlElement> parseUntrusted (const std::string& bytes, juce::String& error)
{
    return UntrustedXml::parse (bytes.data(), bytes.size(), error);
}

/** Both trees written out in full: tags, attributes in order, text elements and all. */
void expectSameTree (const juce::XmlElement& actual, const juce::XmlElement& expected, const juce::String& what)
{
    const auto format = juce::XmlElement::TextFormat().withoutHeader();
    // The text comparison puts a readable difference in the failure message, covering tag names,
    // attribute order, escaping and text elements.
    EXPECT_EQ (actual.toString (format), expected.toString (format)) << what;
    // Passing false makes attribute order count, so this check agrees with the text comparison
    // above rather than loosening it.
    EXPECT_TRUE (actual.isEquivalentTo (&expected, false)) << what;
}

// Each test gets an emptied presets folder and a manager built on the processor's parameter state.
class PresetFixturesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folders are reset before the manager is made, so the manager never sees files left
        // by an earlier test.
        resetPresetsAndTemp();
        manager = std::make_unique<PresetManager> (processor.state);
    }

    // Declared before manager, so the processor outlives the manager that was built from its
    // state, because members are destroyed in reverse order of declaration.
    ParameterStateProcessor processor;
    std::unique_ptr<PresetManager> manager;
};
} // namespace

TEST_F (PresetFixturesTest, EachFactoryPresetReadsAsJuceReadItWithItsValuesLoaded)
{
    // The resources are named _1_preset through _20_preset; each one is checked the same way in
    // turn.
    for (int number = 1; number <= 20; ++number)
    {
        const auto name = "_" + juce::String (number) + "_preset";
        const auto bytes = resourceBytes (name.toRawUTF8());
        // A size floor, so that a missing or near-empty resource fails here with its name instead
        // of later in a less clear way.
        ASSERT_GT (bytes.getSize(), 1000u) << name;

        juce::String error;
        // The untrusted parser gets the raw bytes, while JUCE's parser gets the text that
        // MemoryBlock::toString made from the same bytes; the trees must match.
        const auto parsed = UntrustedXml::parse (static_cast<const char*> (bytes.getData()), bytes.getSize(), error);
        ASSERT_NE (parsed, nullptr) << name << ": " << error;
        const auto reference = juce::parseXML (bytes.toString());
        ASSERT_NE (reference, nullptr) << name;
        expectSameTree (*parsed, *reference, name);

        // Writes the bytes as the user preset "Factory", so the values are loaded through the
        // manager's own file path.
        ASSERT_TRUE (PresetManager::getPresetFile ("Factory").replaceWithData (bytes.getData(), bytes.getSize()));
        // Every parameter is first moved to normalised 0.5, so a value the load failed to apply
        // shows up as a mismatch below.
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (0.5f);
        const auto result = manager->loadPreset ("Factory");
        ASSERT_TRUE (result.wasOk()) << name << ": " << result.getErrorMessage();

        int checked = 0;
        // Expected values come from the tree JUCE built from the file, not from the untrusted
        // parser's tree.
        for (const auto* param : reference->getChildWithTagNameIterator ("PARAM"))
        {
            const auto id = param->getStringAttribute ("id");
            // Skips ids this processor lacks and PARAM elements without a value, because neither
            // can be compared with a loaded parameter.
            if (processor.state.getParameter (id) == nullptr || ! param->hasAttribute ("value"))
                continue;
            // Within the rounding of the snap to the parameter's step.
            EXPECT_NEAR (plainValue (processor.state, id), (float) param->getStringAttribute ("value").getDoubleValue(), 1.0e-5f)
                << name << ": " << id << " = " << param->getStringAttribute ("value");
            ++checked;
        }
        // At least 16 parameters must have been compared, so a preset whose ids mostly fail to
        // match cannot pass by checking almost nothing.
        EXPECT_GT (checked, 15) << name;
    }
}

TEST_F (PresetFixturesTest, APresetSavedByAnEarlierBuildLoadsAndSavesAgainByteForByte)
{
    const auto stored = fixture ("Mixed Bag.preset");
    ASSERT_TRUE (stored.existsAsFile());
    // The fixture is copied under its own name, so the load and the save both go through the
    // manager's file path.
    ASSERT_TRUE (stored.copyFileTo (PresetManager::getPresetFile ("Mixed Bag")));

    const auto result = manager->loadPreset ("Mixed Bag");
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto reference = juce::parseXML (stored);
    ASSERT_NE (reference, nullptr);
    // The whole loaded state must equal the tree JUCE builds from the fixture, covering every
    // property and parameter at once.
    EXPECT_TRUE (juce::ValueTree::fromXml (*reference).isEquivalentTo (processor.state.copyState()));
    // These properties hold an ampersand, angle brackets and non-ASCII bytes; they must arrive as
    // the decoded characters, not as entity text.
    EXPECT_EQ (processor.state.state["p1n"].toString(), juce::String (juce::CharPointer_UTF8 ("K\xc3\xa4se & Brot")));
    EXPECT_EQ (processor.state.state["customIR"].toString(),
               juce::String (juce::CharPointer_UTF8 ("/nowhere/Kabinett \xc3\xa4 & <b>.wav")));

    ASSERT_TRUE (manager->savePreset ("Mixed Bag").wasOk());
    // Saving right after loading must reproduce the stored file exactly, so the writer's header,
    // attribute order, escaping and line endings all have to match the fixture.
    EXPECT_TRUE (readBytes (PresetManager::getPresetFile ("Mixed Bag")) == readBytes (stored));
}

// What well-formed XML may hold besides our writer's output, as JUCE's parser built it.
TEST (UntrustedXmlAsJuce, WellFormedDocumentsGiveTheTreeJuceGave)
{
    // Cases include declarations with CRLF, text with mixed line ends, comments, empty and blank
    // CDATA sections, entity and character references (control characters among them), whitespace
    // before the declaration, prefixed and punctuated attribute names, spaces inside tags, an
    // ISO-8859-1 declaration over ASCII only, raw multi-byte UTF-8 and deep nesting.
    const char* const documents[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Vantorel a=\"1\">\r\n  <PARAM id=\"x\" value=\"2\"/>\r\n</Vantorel>\r\n",
        "<Vantorel>text</Vantorel>",
        "<Vantorel>  two  <PARAM/>\r\n  lines\r\nhere\rand there  </Vantorel>",
        "<Vantorel>a<!-- comment -->b<PARAM/>  <!-- only blanks -->  <PARAM/></Vantorel>",
        "<Vantorel><![CDATA[ <raw> & stuff ]]><![CDATA[]]><![CDATA[  ]]>after</Vantorel>",
        "<Vantorel>x<![CDATA[y]]>z</Vantorel>",
        "<Vantorel a=\"&lt;&gt;&amp;&quot;&apos;\" b='single \"quoted\"' c=\"&#228;&#xE4;&#x1F3B8;\">&#32;&#10;</Vantorel>",
        "<Vantorel a=\"&#9;&#10;&#13;\" b=\"&#1;&#31;&#65534;&#65535;\" c=\"&#127;&#x1b;\">&#2;text&#3;</Vantorel>",
        "<Vantorel>&lt;PARAM/&gt; is text</Vantorel>",
        "<Vantorel>&#12;<PARAM/>&#11; &#9;<PARAM/>&#11;x</Vantorel>",
        "\n  <?xml version=\"1.0\"?><Vantorel/>",
        "<!-- before --><Vantorel/><!-- after -->\n",
        "<Vantorel base64:blob=\"AAEC\" x.y-z_w=\"1\"><PARAM></PARAM></Vantorel>",
        "<Vantorel a = \"1\"\n\tb=\"2\" ></Vantorel >",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Vantorel a=\"plain ASCII\"/>",
        "<Vantorel a=\"\xc3\xa4\xe6\x97\xa5\xf0\x9f\x8e\xb8\">\xc3\xa4</Vantorel>",
        "<Vantorel><a><b><c><d><e><f><g/></f></e></d></c></b></a></Vantorel>",
        "<Vantorel a=\"&#1114111;&#x10FFFF;\xf4\x8f\xbf\xbf\">&#1114111;A\xf4\x8f\xbf\xbf" "B</Vantorel>",
    };
    // Each document is a C string, so the std::string made for parseUntrusted ends at the
    // terminating zero.
    for (const auto* document : documents)
    {
        juce::String error;
        const auto parsed = parseUntrusted (document, error);
        ASSERT_NE (parsed, nullptr) << document << ": " << error;
        // juce::parseXML takes text, so the same bytes are decoded as UTF-8 into a juce::String
        // for the reference tree.
        const auto reference = juce::parseXML (juce::String::fromUTF8 (document));
        ASSERT_NE (reference, nullptr) << document;
        expectSameTree (*parsed, *reference, document);
    }
}

TEST (UntrustedXmlAsJuce, ByteOrderMarksAndUtf16FilesReadAsBefore)
{
    const auto unicode = juce::String (juce::CharPointer_UTF8 ("<Vantorel presetName=\"Gr\xc3\xbc\xc3\x9f" "e\"><PARAM id=\"amp gain\" value=\"4\"/></Vantorel>"));
    const auto reference = juce::parseXML (unicode);
    ASSERT_NE (reference, nullptr);
    resetPresetsAndTemp();
    const auto file = isolatedTemp().getChildFile ("encoded.preset");

    // The same text is written as UTF-16 in each byte order, led by its byte-order mark, and
    // parseFile must give the tree JUCE gave.
    for (const bool bigEndian : { false, true })
    {
        juce::MemoryOutputStream out;
        // The mark goes first: FF FE for little-endian, FE FF for big-endian.
        out.writeByte (bigEndian ? (char) 0xfe : (char) 0xff);
        out.writeByte (bigEndian ? (char) 0xff : (char) 0xfe);
        const auto utf16 = unicode.toUTF16();
        // Walks the UTF-16 code units up to the terminating zero unit; writeShort writes
        // little-endian, and writeShortBigEndian the other order.
        for (const auto* unit = reinterpret_cast<const juce::uint16*> (utf16.getAddress()); *unit != 0; ++unit)
            bigEndian ? out.writeShortBigEndian ((short) *unit) : out.writeShort ((short) *unit);
        ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
        juce::String error;
        const auto parsed = UntrustedXml::parseFile (file, error);
        ASSERT_NE (parsed, nullptr) << error;
        expectSameTree (*parsed, *reference, bigEndian ? "UTF-16 big-endian" : "UTF-16 little-endian");
    }

    // A UTF-8 byte-order mark is written as raw bytes, then the text is appended without a further
    // mark and without changing its line endings.
    ASSERT_TRUE (file.replaceWithData ("\xef\xbb\xbf", 3));
    ASSERT_TRUE (file.appendText (unicode, false, false, nullptr));
    juce::String error;
    const auto parsed = UntrustedXml::parseFile (file, error);
    ASSERT_NE (parsed, nullptr) << error;
    expectSameTree (*parsed, *reference, "UTF-8 with a byte-order mark");
}

// Documents JUCE's lenient parser took, which are not XML: refused now, with a reason.
TEST (UntrustedXmlAsJuce, WhatIsNotWellFormedIsRefusedWithAReason)
{
    // Cases include a mismatched end tag, content after the root, two roots, unquoted and
    // duplicate attributes, a raw < in a value, unknown or upper-case entities, an upper-case X in
    // a character reference, a bare ampersand, a processing instruction, a declaration after a
    // comment, a name starting with a digit, disallowed characters written raw or by reference,
    // and a non-ASCII byte under an ISO-8859-1 declaration.
    const char* const documents[] = {
        "<Vantorel></Other>",
        "<Vantorel/>trailing text",
        "<Vantorel/><Vantorel/>",
        "<Vantorel a=1/>",
        "<Vantorel a=\"1\" a=\"2\"/>",
        "<Vantorel a=\"<\"/>",
        "<Vantorel a=\"&unknown;\"/>",
        "<Vantorel a=\"&AMP;\"/>",
        "<Vantorel a=\"&#X41;\"/>",
        "<Vantorel a=\"& \"/>",
        "<?xml-stylesheet href=\"x\"?><Vantorel/>",
        "<!-- first --><?xml version=\"1.0\"?><Vantorel/>",
        "<1Vantorel/>",
        "<Vantorel a=\"&#xD800;\"/>",
        "<Vantorel a=\"\xef\xbf\xbe\"/>",
        "<Vantorel>\x01</Vantorel>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Vantorel a=\"\xe4\"/>",
    };
    for (const auto* document : documents)
    {
        juce::String error;
        // EXPECT rather than ASSERT, so every document that is wrongly accepted is reported, not
        // only the first.
        EXPECT_EQ (parseUntrusted (document, error), nullptr) << document;
        EXPECT_TRUE (error.isNotEmpty()) << document;
    }
}

TEST (UntrustedXmlAsJuce, TheLimitsHoldAtTheirEdges)
{
    // The outermost <a> counts as a level, so nested(maxDepth) is exactly maxDepth levels deep.
    auto nested = [] (int depth)
    {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<a>";
        for (int i = 0; i < depth; ++i)
            text += "</a>";
        return text;
    };
    // Builds count elements in all, the root included; for example, children(3) is a root holding
    // two PARAM children.
    auto children = [] (int count)
    {
        std::string text = "<Vantorel>";
        for (int i = 1; i < count; ++i)
            text += "<PARAM/>";
        return text + "</Vantorel>";
    };
    // count attributes in all, perElement on each element (the last one holds the rest).
    auto attributes = [] (int count, int perElement)
    {
        std::string text = "<Vantorel>";
        // For example, count 5 with perElement 2 gives PARAM elements holding 2, 2 and 1
        // attributes; names restart at a0 on each element, so no element repeats a name.
        for (int done = 0; done < count; done += perElement)
        {
            text += "<PARAM";
            for (int i = 0; i < std::min (perElement, count - done); ++i)
                text += " a" + std::to_string (i) + "=\"\"";
            text += "/>";
        }
        return text + "</Vantorel>";
    };
    constexpr auto perElement = UntrustedXml::maxAttributesPerElement;
    // Each limit is tried at its value, which must be accepted, and one past it, which must be
    // refused. attributes(perElement + 1, perElement + 1) puts every attribute on one element, so
    // only the per-element cap can refuse it. The wrapper text around the x's is 16 bytes, so
    // maxBytes - 16 x's make exactly maxBytes.
    const std::pair<std::string, bool> cases[] = {
        { nested (UntrustedXml::maxDepth), true },
        { nested (UntrustedXml::maxDepth + 1), false },
        { children (UntrustedXml::maxElements), true },
        { children (UntrustedXml::maxElements + 1), false },
        { attributes (UntrustedXml::maxAttributes, perElement), true },
        { attributes (UntrustedXml::maxAttributes + 1, perElement), false },
        { attributes (perElement + 1, perElement + 1), false },
        { "<Vantorel a=\"" + std::string (UntrustedXml::maxBytes - 16, 'x') + "\"/>", true },
        { "<Vantorel a=\"" + std::string (UntrustedXml::maxBytes - 15, 'x') + "\"/>", false },
    };
    for (const auto& [document, accepted] : cases)
    {
        juce::String error;
        const auto parsed = parseUntrusted (document, error);
        // Reports the size rather than the document itself, because a document here can run to
        // maxBytes.
        EXPECT_EQ (parsed != nullptr, accepted) << document.size() << " bytes: " << error;
    }
}

TEST (UntrustedXmlAsJuce, TheTextEndsAtTheFirstZeroByte)
{
    // The explicit length 28 keeps the zero byte in the string: 17 bytes of element, the zero,
    // then 10 bytes of garbage.
    const std::string bytes ("<Vantorel a=\"1\"/>\0<<<garbage", 28);
    juce::String error;
    const auto parsed = parseUntrusted (bytes, error);
    ASSERT_NE (parsed, nullptr) << error;
    // Parsing succeeds with the attribute intact, so nothing after the zero byte was read as part
    // of the document.
    EXPECT_EQ (parsed->getStringAttribute ("a"), "1");
}
