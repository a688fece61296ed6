// The standalone program's settings file: its bytes read (SettingsFileFormat) and
// checked (SettingsValueChecks) as the program does at every start. Beyond the
// sanitizers: every value accepted reads through the JUCE reader that the standalone
// holder uses on it as it reads through ours (the saved state at its stated size and
// through the engine's restore steps, the device setup as the same element, the flag
// and positions as the same numbers), and what is accepted, written as the program
// writes it, reads back to the same values with nothing refused.

#include "engine/EqAudioProcessor.h"
#include "presets/UntrustedXml.h"
#include "standalone/SettingsFileFormat.h"
#include "standalone/SettingsValueChecks.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
[[noreturn]] void fail (const char* what, const juce::String& detail)
{
    std::fprintf (stderr, "settings oracle: %s: %s\n", what, detail.substring (0, 400).toRawUTF8());
    std::abort();
}

void checkAsTheHolderReadsIt (const juce::String& name, const juce::String& value)
{
    if (name == "filterState")
    {
        juce::MemoryBlock block;
        if (! block.fromBase64Encoding (value) || (juce::int64) block.getSize() != value.upToFirstOccurrenceOf (".", false, false).getLargeIntValue())
            fail ("a saved state decodes to another size than it states", value);
        juce::String reason;
        if (! EqAudioProcessor::readStateBlock (block.getData(), (int) block.getSize(), reason).isValid())
            fail ("an accepted saved state is refused by the restore's first steps", reason);
    }
    else if (name == "audioSetup")
    {
        juce::String error;
        const auto ours = Service::UntrustedXml::parse (value.toRawUTF8(), value.getNumBytesAsUTF8(), error);
        const auto juces = juce::parseXML (value);
        if (ours == nullptr || juces == nullptr || ! ours->isEquivalentTo (juces.get(), false) || ! juces->hasTagName ("DEVICESETUP"))
            fail ("JUCE reads an accepted device setup otherwise", value);
        const auto rate = juces->getDoubleAttribute ("audioDeviceRate", 44100.0);
        const auto bufferSize = juces->getIntAttribute ("audioDeviceBufferSize", 512);
        if (! (rate >= SettingsValueChecks::minSampleRate && rate <= SettingsValueChecks::maxSampleRate)
            || bufferSize < SettingsValueChecks::minBufferSize || bufferSize > SettingsValueChecks::maxBufferSize)
            fail ("an accepted device setup has a rate or buffer size no sound card has", value);
    }
    else if (name == "shouldMuteInput")
    {
        if (value != "0" && value != "1")
            fail ("an accepted flag is neither 0 nor 1", value);
    }
    else if (name == "windowX" || name == "windowY")
    {
        if (juce::String (value.getIntValue()) != value || std::abs (value.getIntValue()) > SettingsValueChecks::maxWindowPosition)
            fail ("an accepted window position reads as another number", value);
    }
    else if (name != "lastStateFile")
        fail ("a value of an unknown name was accepted", name);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto contents = SettingsValueChecks::check (SettingsFileFormat::read (data, size));
    for (int i = 0; i < contents.values.size(); ++i)
        checkAsTheHolderReadsIt (contents.values.getAllKeys()[i], contents.values.getAllValues()[i]);

    const auto written = SettingsFileFormat::write (contents.values);
    const auto again = SettingsValueChecks::check (SettingsFileFormat::read (written.toRawUTF8(), written.getNumBytesAsUTF8()));
    if (! again.problems.isEmpty())
        fail ("what was accepted is refused once written", again.problems.joinIntoString ("; "));
    if (again.values != contents.values)
        fail ("what was accepted reads back otherwise once written", written);
    return 0;
}
