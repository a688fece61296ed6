#pragma once

// Generated hostile XML documents, shared by the tests of every XML loader (preset
// files, host state blocks). Each is refused before JUCE's parser sees it; without the
// checks each one hangs, exhausts memory, overflows the stack or replaces the state with
// something the next restore refuses.

#include <juce_core/juce_core.h>

#include <sys/resource.h>

#include <vector>

namespace zelvo::test
{
struct HostileXml
{
    const char* what;
    juce::String text;
};

inline juce::String nestedEntities (int levels)
{
    // Each entity expands to ten of the one before it: 10^levels copies of "lol".
    juce::String text = "<?xml version=\"1.0\"?>\n<!DOCTYPE Vantorel [\n  <!ENTITY e0 \"lol\">\n";
    for (int level = 1; level < levels; ++level)
    {
        text << "  <!ENTITY e" << level << " \"";
        for (int copy = 0; copy < 10; ++copy)
            text << "&e" << (level - 1) << ";";
        text << "\">\n";
    }
    text << "]>\n<Vantorel presetName=\"&e" << (levels - 1) << ";\"/>\n";
    return text;
}

inline juce::String nestedElements (int depth)
{
    juce::String text = "<Vantorel>";
    text.preallocateBytes ((size_t) depth * 8 + 32);
    for (int i = 0; i < depth; ++i)
        text << "<a>";
    for (int i = 0; i < depth; ++i)
        text << "</a>";
    return text + "</Vantorel>";
}

inline juce::String repeatedChildren (const juce::String& child, int count)
{
    juce::String text = "<Vantorel>";
    text.preallocateBytes ((size_t) (child.length() * count) + 32);
    for (int i = 0; i < count; ++i)
        text << child;
    return text + "</Vantorel>";
}

inline juce::String manyAttributes (int count)
{
    juce::String text = "<Vantorel";
    for (int i = 0; i < count; ++i)
        text << " a" << i << "=\"\"";
    return text + "/>";
}

/** One of each kind, at sizes that hurt an unguarded parser. */
inline std::vector<HostileXml> hostileXmlDocuments()
{
    return {
        { "ten nested entities", nestedEntities (10) },
        { "an external entity", "<!DOCTYPE Vantorel SYSTEM \"/etc/passwd\"><Vantorel/>" },
        { "a DOCTYPE in lower case", "<!doctype Vantorel [<!entity x \"y\">]><Vantorel presetName=\"&x;\"/>" },
        { "30,000 nested elements", nestedElements (30000) },
        { "nine levels", nestedElements (7).replace ("<a></a>", "<a><b></b></a>") },
        { "more than 1 MB", "<Vantorel presetName=\"" + juce::String::repeatedString ("x", 1100 * 1024) + "\"/>" },
        { "100,000 children", repeatedChildren ("<PARAM/>", 100000) },
        { "20,000 attributes", manyAttributes (20000) },
        { "another root", "<?xml version=\"1.0\"?><SomethingElse><PARAM id=\"amp gain\" value=\"2\"/></SomethingElse>" },
        { "no XML", "\x01\x02\x03 not XML" },
        { "nothing", "" },
    };
}

/** The process's peak resident memory so far, in MB. */
inline double peakMemoryMb()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
}
} // namespace zelvo::test
