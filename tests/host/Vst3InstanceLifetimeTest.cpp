// Instances of the built VST3 created and deleted one after another, as a host does when
// a song is opened, edited and closed: what one instance takes from the process
// (memory, open files, threads) must go with it.
//
//   ZELVO_LIFETIME_CYCLES  instances created and deleted per kind (default 10, since an
//                          instance takes about a second to make; 200 for the long form)
#include "BuiltVst3.h"
#include "HostSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace
{
using namespace zelvo::test;

enum class Use { bare, processing, withWindow };

struct Kind
{
    const char* label;
    const char* testName;
    Use use;
};

class Vst3InstanceLifetimeTest : public ::testing::TestWithParam<Kind>
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (describeBuiltVst3 (format, description));
    }

    /** Creates one instance, uses it as the kind says, deletes it. */
    void cycle (Use use)
    {
        juce::String error;
        auto plugin = format.createInstanceFromDescription (description, 48000.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;
        if (use != Use::bare)
        {
            plugin->setRateAndBufferSizeDetails (48000.0, 512);
            plugin->prepareToPlay (48000.0, 512);
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            for (int block = 0; block < 8; ++block)
            {
                for (int i = 0; i < 512; ++i)
                    for (int channel = 0; channel < 2; ++channel)
                        buffer.setSample (channel, i, 0.2f * (float) std::sin (0.01 * (block * 512 + i)));
                plugin->processBlock (buffer, midi);
            }
        }
        if (use == Use::withWindow)
        {
            auto* editor = plugin->createEditorIfNeeded();
            ASSERT_NE (editor, nullptr);
            PluginWindow window (editor);
            // The window lives through a turn of every timer of up to 100 ms on the host's
            // loop, which the plug-in's attached view runs on, before it goes.
            runMessageLoopPastTimersOf (100);
        }
        deliverMessagesOrRest();
        plugin->releaseResources();
        plugin.reset();
        deliverMessagesOrRest(); // what the deleted instance left in the host's queue
    }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
};
} // namespace

TEST_P (Vst3InstanceLifetimeTest, CreatingAndDeletingInstancesKeepsMemoryFilesAndThreadsFlat)
{
    const auto kind = GetParam();
    if (kind.use == Use::withWindow && ! haveDisplay())
    {
        if (std::getenv ("ZELVO_REQUIRE_DISPLAY") != nullptr)
            FAIL() << "no display for the windows";
        GTEST_SKIP() << "no display";
    }
    const int cycles = std::max (8, (int) environmentNumber ("ZELVO_LIFETIME_CYCLES", 10));

    // The first instances fill what lives for the process (shared plans and tables, the
    // loaded module, JUCE's singletons, the allocator's arenas): measure from there on.
    const int warmUp = std::max (4, cycles / 10);
    for (int n = 0; n < warmUp; ++n)
        ASSERT_NO_FATAL_FAILURE (cycle (kind.use));
    const auto before = ProcessFootprint::measure();
    for (int n = warmUp; n < cycles; ++n)
        ASSERT_NO_FATAL_FAILURE (cycle (kind.use));
    const auto after = ProcessFootprint::measure();

    const int measured = cycles - warmUp;
    const double kibPerInstance = (double) (after.residentKiB - before.residentKiB) / measured;
    std::printf ("%s: after %d instances %ld KiB resident, %d files, %d threads; after %d instances %ld KiB, %d files, "
                 "%d threads: %.1f KiB per instance\n",
                 kind.label, warmUp, before.residentKiB, before.openFiles, before.threads, cycles, after.residentKiB,
                 after.openFiles, after.threads, kibPerInstance);

    // One instance holds megabytes (models, cabinets, buffers): any instance left behind
    // shows above the allocator's noise, even over the few cycles of the short form. A
    // sanitizer's allocator keeps freed memory back on purpose (and its shadow grows), so
    // there only files and threads are checked.
   #if ! (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
    EXPECT_LT (after.residentKiB - before.residentKiB, 8 * 1024 + 200 * measured) << "resident memory grows with instances";
   #endif
    EXPECT_LE (after.openFiles, before.openFiles + 2) << "open files grow with instances";
    EXPECT_LE (after.threads, before.threads + 1) << "threads grow with instances";
}

INSTANTIATE_TEST_SUITE_P (Kinds, Vst3InstanceLifetimeTest,
                          ::testing::Values (Kind { "bare", "Bare", Use::bare },
                                             Kind { "prepared and processing", "PreparedAndProcessing", Use::processing },
                                             Kind { "window opened once", "WithWindowOpenedOnce", Use::withWindow }),
                          [] (const ::testing::TestParamInfo<Kind>& kind) { return std::string (kind.param.testName); });
