/*
 * Checks each value read from the settings file against what the program itself writes, and keeps
 * it in the form the program writes. check carries over the reader's problems, looks each name up
 * in a table of check functions, and turns unknown names and refused values into problems. Each
 * check returns the value to keep, or sets reason and returns an empty string. The audio setup is
 * parsed through UntrustedXml and rebuilt from its allowed parts only. The saved state is decoded,
 * given to EqAudioProcessor::readStateBlock, and encoded again.
 */
#include "standalone/SettingsValueChecks.h"

#include "engine/EqAudioProcessor.h"
#include "presets/UntrustedXml.h"

#include <functional>
#include <map>
#include <new>

namespace
{
using Check = std::function<juce::String (const juce::String& text, juce::String& reason)>;

bool isDigits (juce::StringRef text, int minLength, int maxLength)
{
    const auto length = (int) text.length();
    return length >= minLength && length <= maxLength && juce::String (text).containsOnly ("0123456789");
}

/** A name from the file as the log shows it: short, on one line. */
juce::String shownInLog (const juce::String& name)
{
    juce::String shown;
    // Only the first 64 characters are shown, and each control character becomes '?', so one log
    // line cannot be broken or flooded by a name from the file.
    for (auto c : name.substring (0, 64))
        shown << (c < 0x20 || c == 0x7f ? (juce::juce_wchar) '?' : c);
    return shown.quoted();
}

/** JUCE's base 64 ("<size>.<digits>"): the size written as JUCE writes it, at most a
    state block of the largest size outside XML allows, and exactly as many digits of
    its alphabet as that size takes. */
juce::String checkSavedState (const juce::String& text, juce::String& reason)
{
    constexpr auto largestBlock = (int) Service::UntrustedXml::maxBytes + 9;
    const auto dot = text.indexOfChar ('.');
    const auto sizeText = text.substring (0, dot);
    // A leading zero is refused, so "0" is allowed but "012" is not. Seven digits are enough for
    // largestBlock, which has seven digits (1048585).
    if (dot < 0 || ! isDigits (sizeText, 1, 7) || (sizeText.length() > 1 && sizeText[0] == '0')
        || sizeText.getIntValue() > largestBlock)
    {
        reason = "its size is not one a saved state can have";
        return {};
    }
    const auto size = (size_t) sizeText.getIntValue();
    const auto digits = text.substring (dot + 1);
    // Each digit carries 6 bits, so a size of 4 bytes (32 bits) needs (32 + 5) / 6 = 6 digits. A
    // length that does not match is refused before any decoding.
    if ((size_t) digits.length() != (size * 8 + 5) / 6
        || ! digits.containsOnly (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"))
    {
        reason = "it is not the base 64 of its size";
        return {};
    }

    juce::MemoryBlock block;
    // The whole text, size and all, is decoded by JUCE, and the decoded size must match the
    // written one. An empty block is refused even when it is well formed.
    if (! block.fromBase64Encoding (text) || block.getSize() != size || size == 0)
    {
        reason = "it holds no saved state";
        return {};
    }
    if (! EqAudioProcessor::readStateBlock (block.getData(), (int) block.getSize(), reason).isValid())
        return {};
    // The block is encoded again, so the kept value is JUCE's own encoding of the bytes that were
    // read, not the file's text.
    return block.toBase64Encoding();
}

bool isPlainText (const juce::String& text)
{
    // The length is checked before the characters, so an overlong text is refused without scanning
    // it.
    if (text.length() > SettingsValueChecks::maxTextLength)
        return false;
    for (auto c : text)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

bool isSampleRate (const juce::String& text)
{
    // JUCE writes a double as its shortest text: digits, perhaps a point and more.
    if (text.isEmpty() || text.length() > 24 || ! text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.')
        || text[0] == '.' || text.getLastCharacter() == '.')
        return false;
    const auto rate = text.getDoubleValue();
    return rate >= SettingsValueChecks::minSampleRate && rate <= SettingsValueChecks::maxSampleRate;
}

bool isBufferSize (const juce::String& text)
{
    return isDigits (text, 1, 5) && text.getIntValue() >= SettingsValueChecks::minBufferSize
           && text.getIntValue() <= SettingsValueChecks::maxBufferSize;
}

bool isChannelList (const juce::String& text)
{
    // One character per channel, each "0" or "1", and at most maxChannels of them.
    return text.isNotEmpty() && text.length() <= SettingsValueChecks::maxChannels && text.containsOnly ("01");
}

/** What JUCE's device manager writes (createStateXml) and reads (initialiseFromXML). */
juce::String checkAudioSetup (const juce::String& text, juce::String& reason)
{
    const auto utf8 = text.toRawUTF8();
    // strlen stops at the first zero character, as parse does, so the parse sees the same text
    // whatever follows it.
    const auto xml = Service::UntrustedXml::parse (utf8, std::strlen (utf8), reason);
    if (xml == nullptr)
        return {};
    if (xml->getTagName() != "DEVICESETUP")
    {
        reason = "it is not an audio device setup";
        return {};
    }

    // Only these attributes are allowed, each with its own value check. Any other attribute
    // refuses the whole setup.
    static const std::map<juce::String, std::function<bool (const juce::String&)>> attributes {
        { "deviceType", isPlainText },
        { "audioDeviceName", isPlainText },
        { "audioInputDeviceName", isPlainText },
        { "audioOutputDeviceName", isPlainText },
        { "audioDeviceRate", isSampleRate },
        { "audioDeviceBufferSize", isBufferSize },
        { "audioDeviceInChans", isChannelList },
        { "audioDeviceOutChans", isChannelList },
        { "defaultMidiOutput", isPlainText },
        { "defaultMidiOutputDevice", isPlainText },
    };

    // A fresh element receives only attributes that passed their checks, so nothing else from the
    // parsed tree reaches the kept value.
    juce::XmlElement setup ("DEVICESETUP");
    for (int i = 0; i < xml->getNumAttributes(); ++i)
    {
        const auto name = xml->getAttributeName (i);
        const auto value = xml->getAttributeValue (i);
        const auto found = attributes.find (name);
        if (found == attributes.end() || ! found->second (value))
        {
            reason = "its " + (found == attributes.end() ? "attribute " + shownInLog (name) : name) + " is not one a sound card can have";
            return {};
        }
        setup.setAttribute (name, value);
    }

    int midiInputs = 0;
    for (auto* child : xml->getChildIterator())
    {
        // A child is accepted only as a MIDIINPUT with at most two attributes and no child of its
        // own. Any other child, or one input too many, refuses the whole setup.
        const auto isMidiInput = child->hasTagName ("MIDIINPUT") && child->getNumAttributes() <= 2
                                 && child->getFirstChildElement() == nullptr
                                 && isPlainText (child->getStringAttribute ("name"))
                                 && isPlainText (child->getStringAttribute ("identifier"));
        if (! isMidiInput || ++midiInputs > SettingsValueChecks::maxMidiInputs)
        {
            reason = "it holds more than the MIDI inputs JUCE writes";
            return {};
        }
        auto* input = setup.createNewChildElement ("MIDIINPUT");
        input->setAttribute ("name", child->getStringAttribute ("name"));
        input->setAttribute ("identifier", child->getStringAttribute ("identifier"));
    }
    // One line without a header, the same form readDocument gives a value held as a child element.
    return setup.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

juce::String checkFlag (const juce::String& text, juce::String& reason)
{
    // "true" and "false" are accepted but written back as "1" and "0".
    if (text == "1" || text == "true")
        return "1";
    if (text == "0" || text == "false")
        return "0";
    reason = "it is neither 1 nor 0";
    return {};
}

juce::String checkWindowPosition (const juce::String& text, juce::String& reason)
{
    // A single leading minus is removed, so "-5" passes and "--5" fails. The kept value is the
    // parsed integer, which turns "007" into "7".
    const auto magnitude = text.startsWithChar ('-') ? text.substring (1) : text;
    if (! isDigits (magnitude, 1, 6) || magnitude.getIntValue() > SettingsValueChecks::maxWindowPosition)
    {
        reason = "it is not a position on a screen";
        return {};
    }
    return juce::String (text.getIntValue());
}

juce::String checkPath (const juce::String& text, juce::String& reason)
{
    if (! isPlainText (text))
    {
        reason = "it is not a path";
        return {};
    }
    return text;
}
} // namespace

SettingsFileContents SettingsValueChecks::check (const SettingsFileContents& read)
{
    static const std::map<juce::String, Check> checks {
        { "filterState", checkSavedState },
        { "audioSetup", checkAudioSetup },
        { "shouldMuteInput", checkFlag },
        { "windowX", checkWindowPosition },
        { "windowY", checkWindowPosition },
        { "lastStateFile", checkPath },
    };

    SettingsFileContents checked;
    // Problems found while reading come first, ahead of the refusals added below.
    checked.problems = read.problems;
    for (int i = 0; i < read.values.size(); ++i)
    {
        const auto name = read.values.getAllKeys()[i];
        const auto found = checks.find (name);
        const auto shownName = shownInLog (name);
        if (found == checks.end())
        {
            checked.problems.add ("the value " + shownName + " is not one the program writes");
            continue;
        }

        juce::String reason;
        juce::String value;
        // An allocation failure is caught for each value, so it refuses only that value and the
        // rest are still checked.
        try
        {
            value = found->second (read.values.getAllValues()[i], reason);
        }
        catch (const std::bad_alloc&)
        {
            reason = "there is not enough memory for it";
        }
        // Refusal depends on the reason, not on the value: an empty value with no reason, such as
        // an empty path, is kept.
        if (reason.isNotEmpty())
            checked.problems.add ("the value " + shownName + " was refused: " + reason);
        else
            checked.values.set (name, value);
    }
    return checked;
}
