#pragma once

// Generated hostile XML documents, shared by the tests of every XML loader (preset
// files, host state blocks). Each is refused; without the checks each one hangs,
// exhausts memory, overflows the stack, reads past its end or replaces the state with
// something the next restore refuses.

#include <juce_core/juce_core.h>

#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::test
{
struct HostileXml
{
    const char* what;
    /** Bytes, not text: some are not valid UTF-8. */
    std::string bytes;
};

inline std::string nestedEntities (int levels)
{
    // Each entity expands to ten of the one before it: 10^levels copies of "lol".
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE Vantorel [\n  <!ENTITY e0 \"lol\">\n";
    for (int level = 1; level < levels; ++level)
    {
        text += "  <!ENTITY e" + std::to_string (level) + " \"";
        for (int copy = 0; copy < 10; ++copy)
            text += "&e" + std::to_string (level - 1) + ";";
        text += "\">\n";
    }
    return text + "]>\n<Vantorel presetName=\"&e" + std::to_string (levels - 1) + ";\"/>\n";
}

inline std::string repeated (const std::string& piece, int count)
{
    std::string text;
    text.reserve (piece.size() * (size_t) count);
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

inline std::string nestedElements (int depth, const std::string& root = "<Vantorel>")
{
    return root + repeated ("<a>", depth) + repeated ("</a>", depth) + "</Vantorel>";
}

inline std::string repeatedChildren (const std::string& child, int count)
{
    return "<Vantorel>" + repeated (child, count) + "</Vantorel>";
}

inline std::string manyAttributes (int count)
{
    std::string text = "<Vantorel";
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string (i) + "=\"\"";
    return text + "/>";
}

/** One of each kind, at sizes that hurt an unguarded parser, and every input that once
    broke a loader. */
inline std::vector<HostileXml> hostileXmlDocuments()
{
    // A comment inside a start tag, whose quote a scan took for the start of a value:
    // everything up to the next quote was invisible to the limits.
    const std::string hidingStartTag = "<Vantorel<!--\"-->>";
    return {
        { "ten nested entities", nestedEntities (10) },
        { "an external entity", "<!DOCTYPE Vantorel SYSTEM \"/etc/passwd\"><Vantorel/>" },
        { "a DOCTYPE in lower case", "<!doctype Vantorel [<!entity x \"y\">]><Vantorel presetName=\"&x;\"/>" },
        { "30,000 nested elements", nestedElements (30000) },
        { "nine levels", nestedElements (8) },
        { "more than 1 MB", "<Vantorel presetName=\"" + std::string (1100 * 1024, 'x') + "\"/>" },
        { "100,000 children", repeatedChildren ("<PARAM/>", 100000) },
        { "4,097 children", repeatedChildren ("<PARAM/>", 4096) },
        { "20,000 attributes", manyAttributes (20000) },
        { "1,025 attributes on one element", manyAttributes (1025) },
        { "another root", "<?xml version=\"1.0\"?><SomethingElse><PARAM id=\"amp gain\" value=\"2\"/></SomethingElse>" },
        { "no XML", "\x01\x02\x03 not XML" },
        { "nothing", "" },
        { "a processing instruction before text", "<Vantorel><?p?>x</Vantorel>" },
        { "a processing instruction", "<Vantorel><?p?><PARAM id=\"amp gain\" value=\"2\"/></Vantorel>" },
        { "a comment in a start tag hiding 140,000 levels", nestedElements (140000, hidingStartTag) },
        { "a comment in a start tag hiding 250,000 elements", hidingStartTag + repeated ("<a/>", 250000) + "</Vantorel>" },
        { "invalid UTF-8 at the end", "<Vantorel>\xe8" },
        { "invalid UTF-8 in a value", "<Vantorel presetName=\"\xc3\x28\"/>" },
        { "a UTF-8 surrogate", "<Vantorel presetName=\"\xed\xa0\x80\"/>" },
        { "a character reference cut off", "<Vantorel>&#x" },
        { "a character reference to nothing", "<Vantorel presetName=\"&#0;\"/>" },
        { "a character reference past Unicode", "<Vantorel presetName=\"&#x110000;\"/>" },
        { "an entity reference cut off", "<Vantorel presetName=\"&amp\"/>" },
        { "an unterminated comment", "<Vantorel><!-- " + std::string (1000, '-') },
        { "an unterminated CDATA section", "<Vantorel><![CDATA[" + std::string (1000, ']') },
        // JUCE's value tree reads these as binary data of the size before the dot.
        { "binary data of -1 bytes", "<Vantorel base64:a=\"-1.\"/>" },
        { "binary data of 256 MB", "<Vantorel base64:a=\"268435456.\"/>" },
    };
}

/** The process's peak resident memory so far, in MB. */
inline double peakMemoryMb()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
}

/** Ends the test process when its scope lasts longer than the time given: a loader that
    hangs fails its test instead of holding the test run for ever. */
class Watchdog
{
public:
    Watchdog (double seconds, std::string whatRuns)
        : thread ([this, seconds, what = std::move (whatRuns)]
          {
              std::unique_lock lock (mutex);
              if (! finished.wait_for (lock, std::chrono::duration<double> (seconds), [this] { return done; }))
              {
                  std::fprintf (stderr, "Watchdog: %s took longer than %.0f s\n", what.c_str(), seconds);
                  std::fflush (stderr);
                  std::_Exit (3);
              }
          })
    {
    }

    ~Watchdog()
    {
        {
            const std::lock_guard lock (mutex);
            done = true;
        }
        finished.notify_one();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread thread;
};
} // namespace zelvo::test
