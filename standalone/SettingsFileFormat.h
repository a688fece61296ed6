#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** What was read from a settings file: its values by name, and a sentence for each
    part that could not be read or was refused. */
struct SettingsFileContents
{
    juce::StringPairArray values { false };
    juce::StringArray problems;
};

/** The bytes of the standalone program's settings file, in the forms JUCE's properties
    file reads: a PROPERTIES document of VALUE elements (a value in the "val" attribute,
    or as the one child element when it is XML), or the binary form ("PROP", a count
    and zero-terminated name and value pairs) and its zlib-compressed variant ("CPRP").

    The file comes from outside like any other: a full disk cuts it off, a crash of the
    machine leaves garbage in it, and players edit it. JUCE's reader of it loops for
    ever on some documents and its binary form trusts its count and sizes, so the XML
    goes through the door for outside XML and the binary forms are read here within
    bounds. Only the syntax is read here; which values the program can use is decided
    by SettingsValueChecks. */
class SettingsFileFormat
{
public:
    /** The largest file (and compressed file's content) read: a saved state of the
        largest size outside XML allows, in base 64, with room to spare. */
    static constexpr size_t maxBytes = 2 * 1024 * 1024;

    /** Every value that could be read; problems names what could not (a file that is
        not in any of the forms, cut off, or too large). Never throws. */
    static SettingsFileContents read (const void* data, size_t size);

    /** The values as the PROPERTIES document the program writes (every value in a
        "val" attribute), which read gives back unchanged. */
    static juce::String write (const juce::StringPairArray& values);
};
