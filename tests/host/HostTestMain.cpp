#include "HostProgram.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    // The loaded plug-in writes its factory presets under HOME and TMPDIR: point them at
    // a throw-away folder before anything reads them.
    const zelvo::test::TemporaryHome home ("/tmp/zelvo-host-tests-XXXXXX");
    if (! home.isValid())
        return 1;

    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
