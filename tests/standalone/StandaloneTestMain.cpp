// GoogleTest main for the standalone program's tests. JUCE's standalone window is
// placed on a screen when it is created, so without a display the binary runs itself
// again under Xvfb (xvfb-run): it runs alike from ctest, by hand and from the planted
// faults' runner.
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

int main (int argc, char** argv)
{
    const char* display = std::getenv ("DISPLAY");
    if ((display == nullptr || *display == 0) && std::getenv ("ZELVO_STANDALONE_TESTS_UNDER_XVFB") == nullptr)
    {
        setenv ("ZELVO_STANDALONE_TESTS_UNDER_XVFB", "1", 1);
        std::vector<char*> arguments { const_cast<char*> ("xvfb-run"), const_cast<char*> ("-a"),
                                       const_cast<char*> ("-s"), const_cast<char*> ("-screen 0 1280x1024x24") };
        static char self[4096];
        const auto length = readlink ("/proc/self/exe", self, sizeof (self) - 1);
        arguments.push_back (length > 0 ? self : argv[0]);
        for (int i = 1; i < argc; ++i)
            arguments.push_back (argv[i]);
        arguments.push_back (nullptr);
        execvp ("xvfb-run", arguments.data());
        return 127; // no xvfb-run: the tests cannot run
    }

    // As in the standalone program, JUCE takes this process for an application: its X
    // error handler (which only logs) is installed, and the editor's first-run step runs.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
