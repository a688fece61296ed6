#include "presets/UntrustedState.h"

#include "engine/GuardedParameters.h"
#include "presets/PresetManager.h"
#include "presets/UntrustedXml.h"

#include <algorithm>
#include <new>
#include <vector>

namespace Service
{
namespace
{
/** Counts what a writer writes without keeping it: measuring a save must not cost the
    memory of a save that may be far beyond the limits (a long tag name is repeated as
    indentation before every wrapped attribute of a preset file). */
class CountingStream final : public juce::OutputStream
{
public:
    juce::int64 getPosition() override { return count; }
    bool setPosition (juce::int64) override { return false; }
    void flush() override {}
    bool write (const void*, size_t numBytes) override
    {
        count += (juce::int64) numBytes;
        return true;
    }
    bool writeRepeatedByte (juce::uint8, size_t numTimesToRepeat) override
    {
        count += (juce::int64) numTimesToRepeat;
        return true;
    }

private:
    juce::int64 count = 0;
};

juce::int64 bytesWritten (const juce::XmlElement& xml, const juce::XmlElement::TextFormat& format)
{
    CountingStream stream;
    xml.writeTo (stream, format);
    return stream.getPosition();
}

/** The bytes JUCE's writer spends on the text as an attribute value. */
juce::int64 attributeValueBytes (const juce::String& text)
{
    const auto format = juce::XmlElement::TextFormat().singleLine().withoutHeader();
    juce::XmlElement empty ("a"), holding ("a");
    empty.setAttribute ("v", juce::String());
    holding.setAttribute ("v", text);
    return bytesWritten (holding, format) - bytesWritten (empty, format);
}

/** Gives the property a stand-in value of widestBytes written bytes, unless what it
    holds already takes as many. */
void reserve (juce::ValueTree& tree, const juce::Identifier& property, int widestBytes)
{
    if (tree.hasProperty (property) && attributeValueBytes (tree[property].toString()) >= widestBytes)
        return;
    tree.setProperty (property, juce::String::repeatedString ("0", widestBytes), nullptr);
}

// JUCE's writer spells one byte of text as at most six ('"' becomes "&quot;"; a
// character of two to four bytes becomes a reference of at most ten).
constexpr int mostBytesPerTextByte = 6;
/** A preset's name is a file name without its extension. */
int widestPresetName()
{
    return mostBytesPerTextByte * (PresetManager::maxFileNameBytes - 1 - PresetManager::presetExtension.length());
}
// A custom cabinet's path comes from a folder listing: at most PATH_MAX bytes.
constexpr int widestPath = mostBytesPerTextByte * 4096;
constexpr int widestInt = 11;  // "-2147483648"
constexpr int widestScale = 4; // "0.75"
constexpr int flag = 1;        // "0" or "1"

struct Reserved
{
    const char* property;
    int widestBytes;
};

/** The root properties the engine and its window write while a state is in use: a
    preset save names the preset and its quick slot, the window keeps its scale, buttons
    and first-run flags, and selecting a cabinet writes its path and flags. */
const std::vector<Reserved>& writtenLater()
{
    // Made on first use: the extension is another file's static.
    static const std::vector<Reserved> properties {
        { "presetName", widestPresetName() }, { "p1n", widestPresetName() }, { "p2n", widestPresetName() },
        { "p3n", widestPresetName() },        { "p4n", widestPresetName() }, { "p5n", widestPresetName() },
        { "customIR", widestPath },           { "customIrOff", flag },       { "lastTouchedDropdown", flag },
        { "lastPresetButton", widestInt },    { "lastBottomButton", widestInt },
        { "size", widestScale },              { "muteInputInitialized", flag }, { "bufferSizeInitialized", flag },
    };
    return properties;
}

const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

/** The tree as it will be saved at its largest: the parameter state binds each
    parameter to the last child naming it by "id" (of any type), appends a PARAM child
    for each that none names, and writes the value into it; the engine's repair writes
    the parameter's value over every other child naming it whose value the parameter
    ignores. */
juce::ValueTree asSavedAtItsLargest (const juce::ValueTree& state, const juce::AudioProcessor& processor)
{
    auto copy = state.createCopy();
    for (auto* parameter : processor.getParameters())
    {
        const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (parameter);
        if (withId == nullptr)
            continue;

        juce::ValueTree bound;
        for (auto child : copy)
            if (const auto* id = child.getPropertyPointer (idProperty); id != nullptr && id->toString() == withId->paramID)
            {
                bound = child;
                if (const auto* value = child.getPropertyPointer (valueProperty);
                    value != nullptr && ParameterTreeRepair::rewrites (*value))
                    reserve (child, valueProperty, UntrustedState::widestParameterValueText);
            }
        if (! bound.isValid())
        {
            bound = juce::ValueTree ("PARAM");
            bound.setProperty (idProperty, withId->paramID, nullptr);
            copy.appendChild (bound, nullptr);
        }
        reserve (bound, valueProperty, UntrustedState::widestParameterValueText);
    }

    for (const auto& [property, widestBytes] : writtenLater())
        reserve (copy, property, widestBytes);
    return copy;
}

struct Counts
{
    int elements = 0, attributes = 0, mostAttributesOnOne = 0;
};

void count (const juce::ValueTree& tree, Counts& counts)
{
    ++counts.elements;
    counts.attributes += tree.getNumProperties();
    counts.mostAttributesOnOne = std::max (counts.mostAttributesOnOne, tree.getNumProperties());
    for (const auto& child : tree)
        count (child, counts);
}

juce::String beyondLimits (const juce::ValueTree& saved)
{
    // The depth needs no check: what a restore adds lies directly below the root.
    Counts counts;
    count (saved, counts);
    if (counts.elements > UntrustedXml::maxElements)
        return "it would hold more than " + juce::String (UntrustedXml::maxElements) + " elements";
    if (counts.attributes > UntrustedXml::maxAttributes)
        return "it would hold more than " + juce::String (UntrustedXml::maxAttributes) + " attributes";
    if (counts.mostAttributesOnOne > UntrustedXml::maxAttributesPerElement)
        return "an element would hold more than " + juce::String (UntrustedXml::maxAttributesPerElement) + " attributes";

    const auto xml = saved.createXml();
    if (xml == nullptr)
        return "it cannot be written as XML";
    // As the engine writes a preset file. A host state block holds the same text on one
    // line, without the indentation, line breaks and wrapping, so it is never larger.
    const auto presetFileBytes = bytesWritten (*xml, juce::XmlElement::TextFormat());
    if (presetFileBytes > (juce::int64) UntrustedXml::maxBytes)
        return "it would be larger than " + juce::String ((int) (UntrustedXml::maxBytes / 1024)) + " KB";
    return {};
}

bool holdsBinaryAttribute (const juce::XmlElement& xml)
{
    for (int i = 0; i < xml.getNumAttributes(); ++i)
        if (xml.getAttributeName (i).startsWith ("base64:"))
            return true;
    for (const auto* child : xml.getChildIterator())
        if (holdsBinaryAttribute (*child))
            return true;
    return false;
}
} // namespace

juce::ValueTree UntrustedState::fromXml (const juce::XmlElement& xml, juce::String& error)
{
    error.clear();
    if (xml.isTextElement())
    {
        error = "it holds no settings";
        return {};
    }
    if (holdsBinaryAttribute (xml))
    {
        error = "it holds binary data (an attribute named \"base64:...\"), which no settings of this program hold";
        return {};
    }
    try
    {
        return juce::ValueTree::fromXml (xml);
    }
    catch (const std::bad_alloc&)
    {
        error = "there is not enough memory for it";
        return {};
    }
}

juce::Result UntrustedState::checkSavesWithinLimits (const juce::ValueTree& state, const juce::AudioProcessor& processor)
{
    try
    {
        if (const auto reason = beyondLimits (asSavedAtItsLargest (state, processor)); reason.isNotEmpty())
            return juce::Result::fail ("saved again, " + reason);
        return juce::Result::ok();
    }
    catch (const std::bad_alloc&)
    {
        return juce::Result::fail ("there is not enough memory for it");
    }
}
} // namespace Service
