#pragma once

// What programs that host the built VST3 share: the plug-in created as a host creates it,
// and a home folder of their own for what the plug-in writes (factory presets).

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

namespace zelvo::test
{
/** The plug-in of the built bundle, or nullptr with the reason printed. */
inline std::unique_ptr<juce::AudioPluginInstance> createBuiltVst3 (juce::VST3PluginFormat& format, double rate, int blockSize)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, ZELVO_VST3_BUNDLE);
    if (found.size() != 1)
    {
        std::fprintf (stderr, "no plug-in found in %s\n", ZELVO_VST3_BUNDLE);
        return nullptr;
    }
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], rate, blockSize, error);
    if (instance == nullptr)
        std::fprintf (stderr, "the plug-in did not load: %s\n", error.toRawUTF8());
    return instance;
}

/** HOME, TMPDIR and the XDG folders pointed at a fresh temporary folder, removed at the
    end of the scope. Made before JUCE starts, which reads them once. */
class TemporaryHome
{
public:
    explicit TemporaryHome (const char* pattern)
    {
        std::string folder = pattern;
        if (mkdtemp (folder.data()) == nullptr)
            return;
        path = folder;
        setenv ("HOME", path.c_str(), 1);
        setenv ("TMPDIR", path.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
        setenv ("XDG_DOCUMENTS_DIR", (path + "/Documents").c_str(), 1);
    }

    ~TemporaryHome()
    {
        std::error_code ignored;
        if (! path.empty())
            std::filesystem::remove_all (path, ignored);
    }

    TemporaryHome (const TemporaryHome&) = delete;
    TemporaryHome& operator= (const TemporaryHome&) = delete;

    bool isValid() const { return ! path.empty(); }

private:
    std::string path;
};
} // namespace zelvo::test
