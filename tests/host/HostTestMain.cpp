#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    // The loaded plug-in writes its factory presets under HOME and TMPDIR: point them at
    // a throw-away folder before anything reads them.
    char folder[] = "/tmp/zelvo-host-tests-XXXXXX";
    if (mkdtemp (folder) == nullptr)
        return 1;
    const std::string home (folder);
    setenv ("HOME", home.c_str(), 1);
    setenv ("TMPDIR", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv ("XDG_DOCUMENTS_DIR", (home + "/Documents").c_str(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    juce::File (home).deleteRecursively();
    return result;
}
