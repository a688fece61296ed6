// Several instances of the built VST3 in one host process, each on its own audio thread
// at its own rate and block size (one also sends blocks up to 64 times longer than it was
// prepared for), while the message thread does what hosts do between
// blocks: moves state from one instance to another, moves parameters, prepares one
// instance again, deletes and creates instances and opens and closes their windows.
//
// Short by default (the suite runs it); longer through the environment:
//   ZELVO_STRESS_SECONDS    how long the host runs (default 6)
//   ZELVO_STRESS_INSTANCES  how many instances (default 7)
//   ZELVO_STRESS_SPEED      audio pace as a multiple of real time; 0 runs flat out (default 4)
//   ZELVO_STRESS_STALL_SECONDS  how long a thread may make no progress (default 60, more
//                           under a sanitizer)
#include "BuiltVst3.h"
#include "HostSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double sanitizerSlowdown = 5.0;
#else
constexpr double sanitizerSlowdown = 1.0;
#endif

namespace
{
using namespace zelvo::test;

/** Parameters a host automates: gains, gate, reverb, delay mix, amp gain (a model
    change), cabinet selection. Indices in the plug-in's parameter order. */
constexpr std::array automatedParameters { 0, 1, 4, 5, 8, 14, 17 };

/** Progress of one thread, stamped as it goes; read by the watchdog. */
struct Heartbeat
{
    std::atomic<double> lastProgress { nowSeconds() };
    std::atomic<const char*> doing { "starting" };

    void beat (const char* what)
    {
        doing.store (what);
        lastProgress.store (nowSeconds());
    }
};

/** One instance with its audio thread, as a host track holds it. */
struct Track
{
    int number = 0;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<PluginWindow> window;
    double rate = 48000.0;
    int preparedSize = 512;
    int largestBlockFactor = 1; // above 1: some blocks are longer than prepared, as some hosts send

    std::thread audio;
    std::atomic<bool> running { false };
    Heartbeat heartbeat;
    std::atomic<juce::int64> blocks { 0 }, nonFiniteBlocks { 0 }, gestures { 0 };
    std::atomic<pid_t> audioThreadId { 0 };

    void start (double speed, juce::int64 seed)
    {
        running = true;
        heartbeat.beat ("processing");
        audio = std::thread ([this, speed, seed] { runAudio (speed, seed); });
    }

    void stop()
    {
        running = false;
        if (audio.joinable())
            audio.join();
    }

private:
    void runAudio (double speed, juce::int64 seed)
    {
        audioThreadId = gettid();
        juce::Random random (seed);
        juce::AudioBuffer<float> buffer (2, preparedSize * largestBlockFactor);
        juce::MidiBuffer midi;
        auto& parameters = plugin->getParameters();
        const double started = nowSeconds();
        double audioSeconds = 0.0;
        double phase = 0.0;

        while (running)
        {
            // Mostly full blocks; now and then a shorter one, as hosts send at loop points,
            // or a longer one for a track that gets them.
            int size = random.nextInt (8) == 0 ? 1 + random.nextInt (preparedSize) : preparedSize;
            if (largestBlockFactor > 1 && random.nextInt (4) == 0)
                size = preparedSize + 1 + random.nextInt (preparedSize * (largestBlockFactor - 1));
            buffer.setSize (2, size, false, false, true);
            for (int i = 0; i < size; ++i)
            {
                const float sample = 0.3f * (float) std::sin (phase) + 0.05f * (random.nextFloat() - 0.5f);
                phase += 2.0 * juce::MathConstants<double>::pi * 110.0 / rate;
                buffer.setSample (0, i, sample);
                buffer.setSample (1, i, sample);
            }

            // Automation as a host plays it back: a gesture around a new value, given to
            // the plug-in with the next block.
            if (random.nextInt (16) == 0)
            {
                auto* parameter = parameters[automatedParameters[(size_t) random.nextInt ((int) automatedParameters.size())]];
                parameter->beginChangeGesture();
                parameter->setValue (random.nextFloat());
                parameter->endChangeGesture();
                ++gestures;
            }

            heartbeat.doing.store ("processBlock");
            plugin->processBlock (buffer, midi);
            heartbeat.beat ("between blocks");

            bool finite = true;
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < size; ++i)
                    finite = finite && std::isfinite (buffer.getSample (channel, i));
            if (! finite)
                ++nonFiniteBlocks;
            ++blocks;

            audioSeconds += size / rate;
            // Pacing, not a wait: the audio thread keeps to its multiple of real time.
            if (speed > 0.0)
                if (const double ahead = audioSeconds / speed - (nowSeconds() - started); ahead > 0.001)
                    std::this_thread::sleep_for (std::chrono::duration<double> (std::min (ahead, 0.05)));
        }
    }
};

/** Fails the run, saying which thread stopped making progress and where, when any audio
    thread or the message thread makes none for the given time. */
class Watchdog
{
public:
    Watchdog (std::vector<std::unique_ptr<Track>>& tracksToWatch, Heartbeat& messageThreadBeat, double stallSeconds)
        : tracks (tracksToWatch), messageThread (messageThreadBeat), limit (stallSeconds)
    {
        thread = std::thread ([this] { watch(); });
    }

    ~Watchdog()
    {
        finished = true;
        thread.join();
    }

    /** Tracks are replaced on the message thread: the watchdog looks away meanwhile. */
    std::mutex tracksLock;

private:
    void watch()
    {
        while (! finished)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (200)); // how often it looks
            const double now = nowSeconds();
            juce::String stuck;
            if (now - messageThread.lastProgress.load() > limit)
                stuck << "the message thread, in \"" << messageThread.doing.load() << "\"\n";
            {
                std::lock_guard lock (tracksLock);
                for (auto& track : tracks)
                    if (track != nullptr && track->running && now - track->heartbeat.lastProgress.load() > limit)
                        stuck << "the audio thread of instance " << track->number << " (thread id " << (int) track->audioThreadId
                              << "), in \"" << track->heartbeat.doing.load() << "\"\n";
            }
            if (stuck.isNotEmpty())
                fail (stuck);
        }
    }

    [[noreturn]] void fail (const juce::String& stuck)
    {
        std::fprintf (stderr, "\n[  FAILED  ] Watchdog: no progress for %.0f s from\n%s", limit, stuck.toRawUTF8());
        std::fprintf (stderr, "Message thread id %d. Stacks of every thread:\n", (int) getpid());
        std::fflush (stderr);
        const auto command = "timeout 60 gdb -p " + std::to_string (getpid())
                           + " -batch -ex 'thread apply all bt' 1>&2 2> /dev/null";
        [[maybe_unused]] const int ignored = std::system (command.c_str());
        std::_Exit (1);
    }

    std::vector<std::unique_ptr<Track>>& tracks;
    Heartbeat& messageThread;
    const double limit;
    std::atomic<bool> finished { false };
    std::thread thread;
};

struct Counts
{
    int stateTransfers = 0, parameterMoves = 0, prepares = 0, recreations = 0, windowsOpened = 0, windowsClosed = 0;
};

class Vst3StressTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (describeBuiltVst3 (format, description));
    }

    std::unique_ptr<juce::AudioPluginInstance> create (double rate, int blockSize)
    {
        juce::String error;
        auto plugin = format.createInstanceFromDescription (description, rate, blockSize, error);
        EXPECT_NE (plugin, nullptr) << error;
        return plugin;
    }

    static void prepare (Track& track, double rate, int blockSize)
    {
        track.rate = rate;
        track.preparedSize = blockSize;
        track.plugin->setRateAndBufferSizeDetails (rate, blockSize);
        track.plugin->prepareToPlay (rate, blockSize);
    }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
};

constexpr std::array rates { 44100.0, 48000.0, 96000.0, 88200.0, 48000.0, 44100.0, 96000.0, 32000.0 };
constexpr std::array blockSizes { 32, 1024, 128, 480, 64, 256, 512, 1000 };
} // namespace

TEST_F (Vst3StressTest, ManyInstancesOnTheirOwnThreadsWhileTheHostReconfiguresThem)
{
    const double seconds = environmentNumber ("ZELVO_STRESS_SECONDS", 6.0);
    const int numTracks = juce::jlimit (2, 16, (int) environmentNumber ("ZELVO_STRESS_INSTANCES", 7));
    const double speed = environmentNumber ("ZELVO_STRESS_SPEED", 4.0);
    const double stallSeconds = environmentNumber ("ZELVO_STRESS_STALL_SECONDS", 60.0 * sanitizerSlowdown);
    const bool windows = haveDisplay();
    if (! windows && std::getenv ("ZELVO_REQUIRE_DISPLAY") != nullptr)
        FAIL() << "no display for the windows";

    Heartbeat messageThread;
    std::vector<std::unique_ptr<Track>> tracks;
    Watchdog watchdog (tracks, messageThread, stallSeconds);
    juce::Random random (23);
    Counts counts;
    juce::int64 blocksOfRetiredTracks = 0, nonFiniteBlocks = 0, gestures = 0;
    int created = 0;

    const auto retire = [&] (Track& track)
    {
        track.stop();
        track.window.reset();
        blocksOfRetiredTracks += track.blocks;
        nonFiniteBlocks += track.nonFiniteBlocks;
        gestures += track.gestures;
        track.plugin->releaseResources();
    };
    const auto makeTrack = [&] (int slot)
    {
        messageThread.beat ("creating an instance");
        auto track = std::make_unique<Track>();
        track->number = ++created;
        track->largestBlockFactor = slot == 0 ? 64 : 1;
        const double rate = rates[(size_t) (created - 1) % rates.size()];
        const int blockSize = blockSizes[(size_t) (created - 1) % blockSizes.size()];
        track->plugin = create (rate, blockSize);
        if (track->plugin == nullptr)
            return false;
        messageThread.beat ("preparing a new instance");
        prepare (*track, rate, blockSize);
        track->start (speed, 1000 + created);
        std::lock_guard lock (watchdog.tracksLock);
        if ((size_t) slot < tracks.size())
            tracks[(size_t) slot] = std::move (track);
        else
            tracks.push_back (std::move (track));
        return true;
    };

    for (int slot = 0; slot < numTracks; ++slot)
        ASSERT_TRUE (makeTrack (slot));

    const double end = nowSeconds() + seconds;
    while (nowSeconds() < end)
    {
        auto& track = *tracks[(size_t) random.nextInt (numTracks)];
        auto& other = *tracks[(size_t) random.nextInt (numTracks)];
        switch (random.nextInt (10))
        {
            case 0:
            case 1:
            {
                messageThread.beat ("moving state from one instance to another");
                juce::MemoryBlock state;
                track.plugin->getStateInformation (state);
                other.plugin->setStateInformation (state.getData(), (int) state.getSize());
                ++counts.stateTransfers;
                break;
            }
            case 2:
            case 3:
            case 4:
            {
                messageThread.beat ("moving a parameter");
                auto* parameter = track.plugin->getParameters()[random.nextInt (32)];
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (random.nextFloat());
                parameter->endChangeGesture();
                ++counts.parameterMoves;
                break;
            }
            case 5:
            {
                messageThread.beat ("preparing an instance again");
                track.stop();
                track.plugin->releaseResources();
                prepare (track, rates[(size_t) random.nextInt ((int) rates.size())],
                         blockSizes[(size_t) random.nextInt ((int) blockSizes.size())]);
                track.start (speed, random.nextInt64());
                ++counts.prepares;
                break;
            }
            case 6:
            {
                messageThread.beat ("deleting an instance and creating another");
                const int slot = random.nextInt (numTracks);
                retire (*tracks[(size_t) slot]);
                {
                    std::lock_guard lock (watchdog.tracksLock);
                    tracks[(size_t) slot].reset();
                }
                ASSERT_TRUE (makeTrack (slot));
                ++counts.recreations;
                break;
            }
            default:
            {
                if (! windows)
                    break;
                if (track.window == nullptr)
                {
                    messageThread.beat ("opening a window");
                    if (auto* editor = track.plugin->createEditorIfNeeded())
                    {
                        track.window = std::make_unique<PluginWindow> (editor);
                        ++counts.windowsOpened;
                    }
                }
                else
                {
                    messageThread.beat ("closing a window");
                    track.window.reset();
                    ++counts.windowsClosed;
                }
                break;
            }
        }
        messageThread.beat ("running the message loop");
        runMessageLoop (10.0 + random.nextInt (40)); // pacing: the host's next step comes later
    }

    messageThread.beat ("shutting down");
    for (auto& track : tracks)
        retire (*track);
    {
        std::lock_guard lock (watchdog.tracksLock);
        tracks.clear();
    }
    deliverMessagesOrRest(); // what the retired instances left in the host's queue
    messageThread.beat ("finished");

    std::printf ("Stress run: %.1f s, %d instances at once, %d created in all, %lld blocks, %lld automation gestures "
                 "from the audio threads; %d state transfers, %d parameter moves, %d prepares, %d deletions "
                 "with a new instance, %d windows opened and %d closed%s\n",
                 seconds, numTracks, created, (long long) blocksOfRetiredTracks, (long long) gestures, counts.stateTransfers,
                 counts.parameterMoves, counts.prepares, counts.recreations, counts.windowsOpened, counts.windowsClosed,
                 windows ? "" : " (no display: no windows)");
    EXPECT_EQ (nonFiniteBlocks, 0) << "blocks with a sample that is not finite";
    EXPECT_GT (blocksOfRetiredTracks, numTracks);
    if (windows)
    {
        EXPECT_GT (counts.windowsOpened, 0);
    }
}
