// Hand-made documents through both doors of outside XML, the host's state block and a
// preset file: each is refused with a reason and changes nothing, or it is accepted and
// then survives what a player does next: the engine and its window write what they
// write while the state is in use (at its widest: long preset and slot names, a long
// cabinet path), the host saves, a new session restores that save and holds the same
// state, and the state saved as a preset loads again.
#include "tests/engine/HostStateBlock.h"
#include "tests/presets/HostileXml.h"
#include "tests/presets/PresetTestSupport.h"

#include "presets/UntrustedState.h"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

using namespace zelvo::test;

namespace
{
const std::string root = "<Vantorel";
const std::string pound = "\xc2\xa3";              // two bytes, written back as "&#163;" (six)
const std::string highest = "\xf4\x8f\xbf\xbf"; // U+10FFFF: four bytes, written back as ten

std::string rootAttributes (int count)
{
    std::string text = root;
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string (i) + "=\"1\"";
    return text + "/>";
}

std::string childrenWithoutParameters (int count)
{
    return "<Vantorel>" + repeated ("<a/>", count) + "</Vantorel>";
}

/** count attributes in all, on children of at most 1,000 each. */
std::string attributesInAll (int count)
{
    std::string text = "<Vantorel>";
    for (int done = 0; done < count;)
    {
        text += "<a";
        for (int i = 0; i < 1000 && done < count; ++i, ++done)
            text += " b" + std::to_string (i) + "=\"\"";
        text += "/>";
    }
    return text + "</Vantorel>";
}

/** A document of exactly totalBytes, padded in the attribute named. */
std::string documentOfSize (size_t totalBytes)
{
    // With what a restore reads into the engine itself, which a refusal must leave alone.
    const auto start = root + " lastPresetButton=\"3\" lastBottomButton=\"2\" size=\"1.0\" presetVisibility=\"1\""
                       " p1n=\"Mine\" note=\"";
    const std::string end = "\"/>";
    return start + std::string (totalBytes - start.size() - end.size(), 'x') + end;
}

std::string textIn (const std::string& attribute, const std::string& piece, int count)
{
    return root + " " + attribute + "=\"" + repeated (piece, count) + "\"/>";
}

/** An element whose name is long and whose attributes wrap: a preset file indents each
    wrapped line by the name's length, the host state block does not. */
std::string longNameWithWrappedAttributes (int nameLength, int attributes)
{
    std::string element = "<" + std::string ((size_t) nameLength, 'b');
    for (int i = 0; i < attributes; ++i)
        element += " c" + std::to_string (i) + "=\"1234567890123456789012345678901234567890\"";
    return "<Vantorel>" + element + "/></Vantorel>";
}

/** count children naming parameters by "id" with values the parameters ignore, of type
    PARAM and of another, after an unknown property of padding bytes. The engine writes
    each parameter's own value over every one of them, bound or not: up to 20 bytes
    where 3 or 4 came. */
std::string nonFiniteChildren (int count, int padding, const std::vector<const char*>& values)
{
    const char* const types[] = { "PARAM", "Other" };
    const char* const ids[] = { "reverb", "delay feedback", "noise gate", "eq2" };
    std::string text = root + " note=\"" + std::string ((size_t) padding, 'x') + "\">";
    for (size_t i = 0; i < (size_t) count; ++i)
        text += std::string ("<") + types[i % 2] + " id=\"" + ids[i / 2 % 4] + "\" value=\"" + values[i / 8 % values.size()] + "\"/>";
    return text + "</Vantorel>";
}

// NaN, the infinities, and a number beyond a float (finite as a double).
const std::vector<const char*> nonFinite { "nan", "inf", "-inf", "1e39" };
const std::vector<const char*> beyondAFloat { "1e39" };

struct Case
{
    const char* what;
    std::string document;
    /** What the refusal's reason names; nullptr when the document is accepted. */
    const char* stateRefusal;
    const char* presetRefusal;
};

std::vector<Case> cases()
{
    const char* binary = "binary data";
    const char* tooLarge = "larger than 1024 KB";
    return {
        // JUCE's value tree reads these as binary data of the size before the dot.
        { "base64 of -1 bytes", "<Vantorel base64:a=\"-1.\"/>", binary, binary },
        { "base64 of 4294967295 bytes", "<Vantorel base64:a=\"4294967295.\"/>", binary, binary },
        { "base64 of -2147483648 bytes", "<Vantorel base64:a=\"-2147483648.\"/>", binary, binary },
        { "base64 of a 20-digit size", "<Vantorel base64:a=\"99999999999999999999.\"/>", binary, binary },
        { "base64 of 256 MB", "<Vantorel base64:a=\"268435456.\"/>", binary, binary },
        { "base64 of 16 MB", "<Vantorel base64:a=\"16777216.\"/>", binary, binary },
        { "base64 that fits", "<Vantorel base64:a=\"3.AAAA\"/>", binary, binary },
        { "base64 beside a value of the same name",
          "<Vantorel><PARAM id=\"amp gain\" base64:value=\"2.AAA\" value=\"2.0\"/></Vantorel>", binary, binary },

        // Inside every limit, but the save adds what the restore adds.
        { "1,023 attributes on the root", rootAttributes (1023), "more than 1024 attributes", "more than 1024 attributes" },
        { "1,000 attributes on the root", rootAttributes (1000), nullptr, nullptr },
        { "4,095 children and no parameter", childrenWithoutParameters (4095), "more than 4096 elements", "more than 4096 elements" },
        { "4,000 children and no parameter", childrenWithoutParameters (4000), nullptr, nullptr },
        { "8,192 attributes in all", attributesInAll (8192), "more than 8192 attributes", "more than 8192 attributes" },
        { "8,000 attributes in all", attributesInAll (8000), nullptr, nullptr },
        { "a document of 1,048,575 bytes", documentOfSize (1024 * 1024 - 1), tooLarge, tooLarge },
        { "a document of 950,000 bytes", documentOfSize (950000), nullptr, nullptr },
        { "400 KB of a two-byte character", textIn ("note", pound, 200000), tooLarge, tooLarge },
        { "100 KB of a two-byte character", textIn ("note", pound, 50000), nullptr, nullptr },
        { "1 MB of raw U+10FFFF", textIn ("note", highest, 262000), tooLarge, tooLarge },
        { "160 KB of raw U+10FFFF", textIn ("note", highest, 40000), nullptr, nullptr },
        // A preset load names the preset after its file, so a long name does not stay.
        { "400 KB of a two-byte character in the preset name", textIn ("presetName", pound, 200000), tooLarge, nullptr },
        { "a long name with wrapped attributes", longNameWithWrappedAttributes (20000, 200), tooLarge, tooLarge },
        { "a long name with few attributes", longNameWithWrappedAttributes (20000, 2), nullptr, nullptr },
        // Small as they come, wide once the engine has written its values over them.
        { "3,900 non-finite values in 997 KB", nonFiniteChildren (3900, 861500, nonFinite), tooLarge, tooLarge },
        { "3,900 non-finite values in 916 KB", nonFiniteChildren (3900, 781000, nonFinite), nullptr, nullptr },
        { "nothing but the root", "<Vantorel/>", nullptr, nullptr },
    };
}

/** A family of documents growing with n towards one limit. */
struct Family
{
    const char* what;
    std::function<std::string (int)> document;
    /** Accepted at smallest, refused at largest. */
    int smallest, largest;
};

std::vector<Family> families()
{
    return {
        { "attributes on the root", rootAttributes, 900, 1024 },
        { "children without parameters", childrenWithoutParameters, 4000, 4095 },
        { "attributes in all", attributesInAll, 8000, 8192 },
        { "bytes", [] (int n) { return documentOfSize ((size_t) n); }, 900000, 1024 * 1024 },
        { "a two-byte character", [] (int n) { return textIn ("note", pound, n); }, 100000, 200000 },
        { "U+10FFFF", [] (int n) { return textIn ("note", highest, n); }, 60000, 120000 },
        { "wrapped attributes under a long name", [] (int n) { return longNameWithWrappedAttributes (20000, n); }, 2, 200 },
        { "padding beside 3,900 non-finite values", [] (int n) { return nonFiniteChildren (3900, n, nonFinite); }, 500000, 1000000 },
        { "values beyond a float beside 850 KB", [] (int n) { return nonFiniteChildren (n, 850000, beyondAFloat); }, 100, 4000 },
    };
}

juce::String longest (const char* piece, int bytes)
{
    return juce::String::repeatedString (piece, bytes);
}

/** The parameter's legal value whose text, as a save writes it, is longest. */
float widestValueOf (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    const auto step = range.interval > 0.0f ? range.interval : (range.end - range.start) / 1000.0f;
    auto widest = range.start;
    for (auto value = range.start; value <= range.end; value += step)
    {
        const auto legal = range.convertFrom0to1 (range.convertTo0to1 (range.snapToLegalValue (value)));
        if (juce::var (legal).toString().length() > juce::var (widest).toString().length())
            widest = legal;
    }
    return widest;
}

/** What the engine and its window may write into a state in use, each at its widest: a
    preset name of 248 bytes (255 with ".preset") named after its slot, the window's
    scale, buttons and first-run flags, and a custom cabinet path of 4,096 bytes, the
    texts of '"', which JUCE's writer spells in six bytes; every parameter at its widest. */
void writeWhatPlayingWrites (EqAudioProcessor& engine)
{
    auto state = engine.valueTreeState.state;
    const auto name = longest ("\"", 248);
    for (const auto* property : { "presetName", "p1n", "p2n", "p3n", "p4n", "p5n" })
        state.setProperty (property, name, nullptr);
    const auto folder = isolatedRoot().getFullPathName() + "/";
    state.setProperty ("customIR", folder + longest ("\"", 4096 - (int) folder.getNumBytesAsUTF8()), nullptr);
    state.setProperty ("customIrOff", true, nullptr);
    state.setProperty ("lastTouchedDropdown", false, nullptr);
    state.setProperty ("lastPresetButton", -2147483647 - 1, nullptr);
    state.setProperty ("lastBottomButton", -2147483647 - 1, nullptr);
    state.setProperty ("size", 0.75, nullptr);
    state.setProperty ("muteInputInitialized", true, nullptr);
    state.setProperty ("bufferSizeInitialized", true, nullptr);
    // Moved away first, so that every value is written even where the widest is the
    // value it had.
    for (auto* parameter : engine.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            ranged->setValueNotifyingHost (ranged->getValue() < 0.5f ? 1.0f : 0.0f);
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (widestValueOf (*ranged)));
        }
}

juce::MemoryBlock hostSave (EqAudioProcessor& engine)
{
    juce::MemoryBlock block;
    engine.getStateInformation (block);
    return block;
}

/** A save's tree as read by JUCE, without "amp smooth", which every restore raises. */
std::unique_ptr<juce::XmlElement> comparable (const juce::MemoryBlock& block)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (xml != nullptr)
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == "amp smooth")
                child->removeAttribute ("value");
    return xml;
}

class OutsideStateDocumentsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetPresetsAndTemp();
        for (auto* engine : { &played, &nextSession })
            engine->prepareToPlay (48000.0, 512);
        firstState = hostSave (played);
    }

    /** Both engines back to a new engine's state, with a parameter moved so that a change
        shows. */
    void startCase()
    {
        for (auto* engine : { &played, &nextSession })
        {
            juce::String reason;
            ASSERT_TRUE (engine->restoreState (firstState.getData(), (int) firstState.getSize(), reason)) << reason;
        }
        setParameter (played.valueTreeState, "eq1", -3.0f);
    }

    /** Enters the document through one door; the refusal's reason, or nothing. */
    std::optional<juce::String> enter (const std::string& document, bool asPreset)
    {
        if (asPreset)
        {
            const auto file = Service::PresetManager::presetsDirectory.getChildFile ("Shared.preset");
            EXPECT_TRUE (file.replaceWithData (document.data(), document.size()));
            const auto result = played.presetManager->loadPreset ("Shared");
            return result.wasOk() ? std::nullopt : std::optional<juce::String> (result.getErrorMessage());
        }
        const auto block = hostStateBlockOf (document);
        juce::String reason;
        return played.restoreState (block.getData(), (int) block.getSize(), reason) ? std::nullopt
                                                                                     : std::optional<juce::String> (reason);
    }

    /** The state in use, written to at its widest, saved by the host, restores in a new
        session to the same state; saved as a preset, it loads again. */
    void expectRoundTrip (const std::string& what)
    {
        writeWhatPlayingWrites (played);
        const auto saved = hostSave (played);

        juce::String reason;
        ASSERT_TRUE (nextSession.restoreState (saved.getData(), (int) saved.getSize(), reason)) << what << ": " << reason;
        const auto expected = comparable (saved);
        const auto restored = comparable (hostSave (nextSession));
        ASSERT_NE (expected, nullptr) << what;
        ASSERT_NE (restored, nullptr) << what;
        EXPECT_TRUE (restored->isEquivalentTo (expected.get(), false)) << what;
        const auto ampSmooth = played.getParameters().indexOf (played.valueTreeState.getParameter ("amp smooth"));
        for (int i = 0; i < played.getParameters().size(); ++i)
        {
            if (i == ampSmooth)
                continue;
            EXPECT_EQ (played.getParameters()[i]->getValue(), nextSession.getParameters()[i]->getValue()) << what << ", parameter " << i;
        }

        const auto presetSaved = played.presetManager->savePreset ("Saved Again");
        EXPECT_TRUE (presetSaved.wasOk()) << what << ": " << presetSaved.getErrorMessage();
        const auto presetLoaded = played.presetManager->loadPreset ("Saved Again");
        EXPECT_TRUE (presetLoaded.wasOk()) << what << ": " << presetLoaded.getErrorMessage();
    }

    /** Either way, the rule holds: refused with a reason and nothing changed, or the
        round trip. Returns the refusal. */
    std::optional<juce::String> check (const Case& item, bool asPreset)
    {
        const auto what = std::string (item.what) + (asPreset ? ", as a preset file" : ", as a host state");
        startCase();
        const auto before = played.valueTreeState.copyState();
        const auto eq1 = plainValue (played.valueTreeState, "eq1");
        const auto readingsBefore = engineReadings();

        const auto refusal = [&]
        {
            const Watchdog watchdog (60.0, what);
            return enter (item.document, asPreset);
        }();

        if (refusal.has_value())
        {
            EXPECT_TRUE (refusal->isNotEmpty()) << what;
            EXPECT_TRUE (played.valueTreeState.copyState().isEquivalentTo (before)) << what;
            EXPECT_EQ (plainValue (played.valueTreeState, "eq1"), eq1) << what;
            EXPECT_EQ (engineReadings(), readingsBefore) << what;
        }
        else
        {
            expectRoundTrip (what);
        }
        return refusal;
    }

    /** What a restore reads from the state into the engine itself. */
    juce::StringArray engineReadings() const
    {
        juce::StringArray readings { juce::String (played.lastPresetButton), juce::String (played.lastBottomButton),
                                     juce::String (played.editorScale), juce::String ((int) played.presetListVisible),
                                     juce::String ((int) (played.lastTouchedIRBox == &played.factoryIRBox)) };
        for (const auto& name : played.presetSlotNames)
            readings.add (name);
        return readings;
    }

    EqAudioProcessor played, nextSession;
    juce::MemoryBlock firstState;
};
} // namespace

TEST_F (OutsideStateDocumentsTest, EachIsRefusedWithItsReasonOrSurvivesTheRoundTrip)
{
    [[maybe_unused]] const auto memoryBefore = peakMemoryMb();
    for (const auto& item : cases())
    {
        for (const bool asPreset : { false, true })
        {
            const auto expected = asPreset ? item.presetRefusal : item.stateRefusal;
            const auto refusal = check (item, asPreset);
            const auto what = std::string (item.what) + (asPreset ? ", as a preset file" : ", as a host state");
            if (expected == nullptr)
                EXPECT_FALSE (refusal.has_value()) << what << " was refused: " << refusal.value_or ("").toStdString();
            else if (! refusal.has_value())
                ADD_FAILURE() << what << " was accepted";
            else
                EXPECT_TRUE (refusal->contains (expected)) << what << ": " << refusal->toStdString();
        }
    }
#if ! defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's quarantine, red zones and fake stacks make the peak meaningless.
    EXPECT_LT (peakMemoryMb() - memoryBefore, 64.0);
#endif
}

// The largest document of each family that is accepted is found by bisection: it and
// everything the engine writes into its state at the widest must still be saved and
// restored, and the next larger one is refused with nothing changed.
TEST_F (OutsideStateDocumentsTest, TheLargestAcceptedDocumentOfEachFamilySurvivesTheRoundTrip)
{
    for (const auto& family : families())
    {
        for (const bool asPreset : { false, true })
        {
            const auto what = std::string (family.what) + (asPreset ? ", as a preset file" : ", as a host state");
            const auto accepted = [&] (int n)
            {
                startCase();
                return ! enter (family.document (n), asPreset).has_value();
            };
            ASSERT_TRUE (accepted (family.smallest)) << what;
            ASSERT_FALSE (accepted (family.largest)) << what;

            auto in = family.smallest, out = family.largest;
            while (out - in > 1)
            {
                const auto middle = in + (out - in) / 2;
                (accepted (middle) ? in : out) = middle;
            }
            EXPECT_FALSE (check ({ family.what, family.document (in), nullptr, nullptr }, asPreset).has_value()) << what;
            EXPECT_TRUE (check ({ family.what, family.document (out), nullptr, nullptr }, asPreset).has_value()) << what;
        }
    }
}

// The widest text a save gives a parameter's value is JUCE's text of a float.
TEST (UntrustedStateTest, NoParameterValueIsWrittenWiderThanTheWidthReserved)
{
    const float values[] = { std::numeric_limits<float>::denorm_min(),  -std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::min(),         -std::numeric_limits<float>::min(),
                             -std::numeric_limits<float>::max(),        -1.0e-5f * 1.2345678f,
                             -123456.789f,                              -0.1f * 3.3333333f,
                             std::nextafter (-1.0e6f, 0.0f),            -94.2f };
    for (const auto value : values)
        EXPECT_LE (juce::var (value).toString().length(), Service::UntrustedState::widestParameterValueText) << value;
}
