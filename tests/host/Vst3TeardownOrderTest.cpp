// A raw VST3 host (the factory, IComponent, IEditController, IConnectionPoint,
// IAudioProcessor, IPlugView with an IPlugFrame and an IRunLoop) that tears the plug-in
// down in the orders hosts use, the rule-breaking ones of error and crash-recovery paths
// included: the component released while active and processing with its window open and
// a custom cabinet just restored, then the window closed and the controller disconnected,
// left without its handler and terminated; the same without a window; the same from a
// thread other than the UI thread, by a host that keeps the closed window's view to the
// end and leaves the disconnect to the controller's terminate; the controller terminated
// while the component plays on; and the order the VST3 rules ask for.
// Audio runs on its own thread while the host tears down. Nothing may crash, hang, call
// the host's handler once cleared, or put out a non-finite sample.
//
// Short by default (the suite runs it); longer through the environment:
//   ZELVO_TEARDOWN_LIFETIMES  lifetimes per order (default 3)
#include "HangWatchdog.h"
#include "HostSupport.h"

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <X11/Xlib.h> // last: its macros (None, Bool, Status) would reach the headers above

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace Steinberg;
using namespace zelvo::test;

// The SDK's interfaces have no virtual destructors: host objects are never deleted
// through them.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor")

/** Reference counting for host objects that outlive every plug-in object: the test owns
    them, and the plug-in's references only keep count. */
#define ZELVO_HOST_OBJECT_REFCOUNT                                        \
    uint32 PLUGIN_API addRef() override { return (uint32) ++references; } \
    uint32 PLUGIN_API release() override { return (uint32) --references; } \
    std::atomic<int> references { 1 };

template <typename Interface>
bool answers (const TUID asked, void** object, Interface* self)
{
    if (FUnknownPrivate::iidEqual (asked, Interface::iid) || FUnknownPrivate::iidEqual (asked, FUnknown::iid))
    {
        self->addRef();
        *object = self;
        return true;
    }
    return false;
}

class HostApplication : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API queryInterface (const TUID asked, void** object) override
    {
        *object = nullptr;
        return answers<Vst::IHostApplication> (asked, object, this) ? kResultOk : kNoInterface;
    }
    ZELVO_HOST_OBJECT_REFCOUNT

    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char* text = "Zelvo raw host";
        for (int i = 0; i < 128; ++i)
            if ((name[i] = (Vst::TChar) text[i]) == 0)
                break;
        return kResultOk;
    }
    tresult PLUGIN_API createInstance (TUID, TUID, void** object) override
    {
        *object = nullptr;
        return kNotImplemented;
    }
};

/** The host's side of edits. A call after the host cleared the handler (or from a
    controller it terminated) is a use of a stale pointer: counted, and a failure. */
class ComponentHandler : public Vst::IComponentHandler
{
public:
    tresult PLUGIN_API queryInterface (const TUID asked, void** object) override
    {
        *object = nullptr;
        return answers<Vst::IComponentHandler> (asked, object, this) ? kResultOk : kNoInterface;
    }
    ZELVO_HOST_OBJECT_REFCOUNT

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return called(); }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return called(); }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return called(); }
    tresult PLUGIN_API restartComponent (int32) override { return called(); }

    std::atomic<bool> installed { false };
    std::atomic<int> callsWhileCleared { 0 };

private:
    tresult called()
    {
        if (! installed.load())
            ++callsWhileCleared;
        return kResultOk;
    }
};

/** The host's window frame and its run loop, pumped by the host's (this test's) thread as
    a Linux host's event loop runs: file descriptors the plug-in registers are polled,
    its timers fire, each on this thread. */
class FrameAndRunLoop : public IPlugFrame, public Linux::IRunLoop
{
public:
    tresult PLUGIN_API queryInterface (const TUID asked, void** object) override
    {
        *object = nullptr;
        if (answers<IPlugFrame> (asked, object, this))
            return kResultOk;
        if (FUnknownPrivate::iidEqual (asked, Linux::IRunLoop::iid))
        {
            addRef();
            *object = static_cast<Linux::IRunLoop*> (this);
            return kResultOk;
        }
        return kNoInterface;
    }
    ZELVO_HOST_OBJECT_REFCOUNT

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* size) override
    {
        return view != nullptr && size != nullptr ? view->onSize (size) : kInvalidArgument;
    }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        handlers.push_back ({ handler, fd });
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [handler] (auto& h) { return h.handler == handler; }), handlers.end());
        return kResultTrue;
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        timers.push_back ({ handler, (double) std::max<Linux::TimerInterval> (milliseconds, 1), nowSeconds() * 1000.0 });
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (auto& t) { return t.handler == handler; }), timers.end());
        return kResultTrue;
    }

    /** Runs the loop for a while: what the plug-in registered is served as it comes. */
    void pump (double milliseconds)
    {
        const auto end = nowSeconds() * 1000.0 + milliseconds;
        do
        {
            std::vector<pollfd> fds;
            for (const auto& h : handlers)
                fds.push_back ({ h.fd, POLLIN, 0 });
            ::poll (fds.data(), (nfds_t) fds.size(), 1);
            for (const auto& ready : fds)
                if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                    for (const auto& h : std::vector<Handler> (handlers)) // a call may change the list
                        if (h.fd == ready.fd && isRegistered (h))
                            h.handler->onFDIsSet (h.fd);
            const auto now = nowSeconds() * 1000.0;
            for (auto& t : timers)
                if (now - t.last >= t.interval)
                {
                    t.last = now;
                    t.handler->onTimer();
                    break; // the call may have changed the list
                }
        } while (nowSeconds() * 1000.0 < end);
    }

    bool idle() const { return handlers.empty() && timers.empty(); }

private:
    struct Handler
    {
        Linux::IEventHandler* handler;
        int fd;
    };
    struct TimerEntry
    {
        Linux::ITimerHandler* handler;
        double interval, last;
    };

    bool isRegistered (const Handler& h) const
    {
        return std::any_of (handlers.begin(), handlers.end(), [&h] (auto& other) { return other.handler == h.handler && other.fd == h.fd; });
    }

    std::vector<Handler> handlers;
    std::vector<TimerEntry> timers;
};

/** A growing block of memory as the stream the host gives getState and setState. */
class MemoryStream : public IBStream
{
public:
    tresult PLUGIN_API queryInterface (const TUID asked, void** object) override
    {
        *object = nullptr;
        return answers<IBStream> (asked, object, this) ? kResultOk : kNoInterface;
    }
    ZELVO_HOST_OBJECT_REFCOUNT

    tresult PLUGIN_API read (void* buffer, int32 count, int32* done) override
    {
        const auto n = (int32) std::clamp<int64> ((int64) bytes.size() - position, 0, count);
        std::memcpy (buffer, bytes.data() + position, (size_t) n);
        position += n;
        if (done != nullptr)
            *done = n;
        return kResultOk;
    }
    tresult PLUGIN_API write (void* buffer, int32 count, int32* done) override
    {
        if (count < 0)
            return kInvalidArgument;
        if ((size_t) (position + count) > bytes.size())
            bytes.resize ((size_t) (position + count));
        std::memcpy (bytes.data() + position, buffer, (size_t) count);
        position += count;
        if (done != nullptr)
            *done = count;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) bytes.size();
        if (base + pos < 0)
            return kInvalidArgument;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return kResultOk;
    }

    std::vector<char> bytes;
    int64 position = 0;
};

/** One parameter's automation for one block: a single point at the block's start. */
class OnePointQueue : public Vst::IParamValueQueue
{
public:
    tresult PLUGIN_API queryInterface (const TUID asked, void** object) override
    {
        *object = nullptr;
        return answers<Vst::IParamValueQueue> (asked, object, this) ? kResultOk : kNoInterface;
    }
    ZELVO_HOST_OBJECT_REFCOUNT

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return 1; }
    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index != 0)
            return kResultFalse;
        offset = 0;
        value = point;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }

    Vst::ParamID id = 0;
    Vst::ParamValue point = 0.0;
};

/** The host's automation of one parameter, a new value every block. */
class OneParameterChanges : public Vst::IParameterChanges
{
public:
    tresult PLUGIN_API queryInterface (const TUID asked, void** object) override
    {
        *object = nullptr;
        return answers<Vst::IParameterChanges> (asked, object, this) ? kResultOk : kNoInterface;
    }
    ZELVO_HOST_OBJECT_REFCOUNT

    int32 PLUGIN_API getParameterCount() override { return 1; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override { return index == 0 ? &queue : nullptr; }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

    OnePointQueue queue;
};

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

/** The plug-in's state with properties of its own state tree and one parameter replaced:
    the block JUCE's wrapper writes holds JUCE's binary XML ("VC2!", the text's length,
    the text), which may be followed by data of the wrapper. */
std::vector<char> withCustomCabinet (const std::vector<char>& state, const juce::String& cabinetPath, float ampGain)
{
    const char magic[] = "VC2!";
    const auto found = std::search (state.begin(), state.end(), magic, magic + 4);
    if (found == state.end() || state.end() - found < 9)
        return {};
    const auto start = (size_t) (found - state.begin());
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (state.data() + start + 4);
    if (start + length + 9 > state.size())
        return {};
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.data() + start, (int) length + 9);
    if (xml == nullptr)
        return {};
    xml->setAttribute ("customIR", cabinetPath);
    xml->setAttribute ("lastTouchedDropdown", 0);
    xml->setAttribute ("customIrOff", 0);
    for (auto* parameter : xml->getChildWithTagNameIterator ("PARAM"))
        if (parameter->getStringAttribute ("id") == "amp gain")
            parameter->setAttribute ("value", (double) ampGain);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);

    std::vector<char> rebuilt (state.begin(), state.begin() + (long) start);
    rebuilt.insert (rebuilt.end(), (const char*) block.getData(), (const char*) block.getData() + block.getSize());
    rebuilt.insert (rebuilt.end(), state.begin() + (long) (start + length + 9), state.end());
    return rebuilt;
}

/** A mono 48 kHz impulse response: a few decaying taps. */
juce::String writeCabinet (const juce::File& folder)
{
    folder.createDirectory();
    const auto file = folder.getChildFile ("teardown-cab.wav");
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 24, {}, 0));
    juce::AudioBuffer<float> impulse (1, 2048);
    impulse.clear();
    for (int k = 0; k < 2048; k += 37)
        impulse.setSample (0, k, 0.5f * std::exp (-(float) k / 300.0f));
    writer->writeFromAudioSampleBuffer (impulse, 0, impulse.getNumSamples());
    return file.getFullPathName();
}

/** The loaded bundle: its factory and the class ids of its component and controller. */
struct LoadedModule
{
    void* library = nullptr;
    IPluginFactory* factory = nullptr;
    TUID componentClass {};

    bool load()
    {
        const juce::File bundle (ZELVO_VST3_BUNDLE);
        const auto binary = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
        library = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return false;
        using Entry = bool (*) (void*);
        using GetFactory = IPluginFactory* (*)();
        auto entry = (Entry) dlsym (library, "ModuleEntry");
        auto getFactory = (GetFactory) dlsym (library, "GetPluginFactory");
        if (entry == nullptr || getFactory == nullptr || ! entry (library) || (factory = getFactory()) == nullptr)
            return false;
        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info;
            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            {
                std::memcpy (componentClass, info.cid, sizeof (TUID));
                return true;
            }
        }
        return false;
    }

    ~LoadedModule()
    {
        if (factory != nullptr)
            factory->release();
        if (library != nullptr)
            if (auto exit = (bool (*)()) dlsym (library, "ModuleExit"))
                exit();
        // The library stays loaded: JUCE's hosting in this process may hold it too.
    }
};

template <typename Interface>
Interface* queried (FUnknown* object)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface (Interface::iid, &result) != kResultOk)
        return nullptr;
    return static_cast<Interface*> (result);
}

/** The host's audio thread: blocks of 256 samples through its own reference to the
    component's processor until told to stop, every output sample checked. Every block
    moves the amp gain to another model (host automation): the plug-in notifies the
    controller from this thread, and from its message thread as it follows the change. */
class AudioThread
{
public:
    void start (Vst::IAudioProcessor* processor, int inputChannels, int outputChannels, Vst::ParamID automated)
    {
        changes.queue.id = automated;
        processor->addRef();
        running = true;
        thread = std::thread ([this, processor, inputChannels, outputChannels] { run (processor, inputChannels, outputChannels); });
    }

    /** Stops the thread, which drops its reference as it ends (as a host's engine does). */
    void stop()
    {
        if (! thread.joinable())
            return;
        running = false;
        thread.join();
    }

    ~AudioThread() { stop(); }

    std::atomic<int> blocks { 0 }, nonFiniteBlocks { 0 };

private:
    void run (Vst::IAudioProcessor* processor, int inputChannels, int outputChannels)
    {
        constexpr int blockSize = 256;
        std::vector<std::vector<float>> in ((size_t) inputChannels, std::vector<float> (blockSize)),
                                        out ((size_t) outputChannels, std::vector<float> (blockSize));
        std::vector<float*> inPointers, outPointers;
        for (auto& channel : in)
            inPointers.push_back (channel.data());
        for (auto& channel : out)
            outPointers.push_back (channel.data());
        Vst::AudioBusBuffers inputBus {}, outputBus {};
        inputBus.numChannels = inputChannels;
        inputBus.channelBuffers32 = inPointers.data();
        outputBus.numChannels = outputChannels;
        outputBus.channelBuffers32 = outPointers.data();
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;
        data.inputParameterChanges = &changes;

        float phase = 0.0f;
        for (int block = 0; running.load(); ++block)
        {
            changes.queue.point = (double) (block % 17) / 16.0;
            for (int i = 0; i < blockSize; ++i, phase += 0.0577f)
                for (auto& channel : in)
                    channel[(size_t) i] = 0.3f * std::sin (phase);
            processor->process (data);
            bool finite = true;
            for (auto& channel : out)
                for (float sample : channel)
                    finite = finite && std::isfinite (sample);
            if (! finite)
                ++nonFiniteBlocks;
            ++blocks;
            // Paces the host's audio like a device callback; nothing waits on this time.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        processor->release();
    }

    std::atomic<bool> running { false };
    std::thread thread;
    OneParameterChanges changes;
};

/** Runs a step of the host on a thread of its own (an engine or error-recovery thread),
    not on the UI thread that pumps the host's run loop. */
void onAnotherThread (const std::function<void()>& action)
{
    std::thread thread (action);
    thread.join();
}

enum class Order
{
    componentReleasedActiveWithWindow, // released active and processing, window open, cabinet just restored
    componentReleasedActive,           // the same without a window
    viewKeptTeardownFromAnotherThread, // the same with the window closed but its view kept, torn down off the UI thread
    controllerTerminatedFirst,         // controller goes while the component processes
    controllerReleasedUnterminated,    // controller released without terminate while the component processes
    byTheRules                         // the order the VST3 rules ask for
};

struct OrderCase
{
    Order order;
    const char* name;
    bool window;
};

class Vst3TeardownOrderTest : public ::testing::TestWithParam<OrderCase>
{
protected:
    static void SetUpTestSuite()
    {
        module = new LoadedModule();
        moduleLoaded = module->load();
        cabinetFolder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("teardown-cabinets");
        cabinetPath = writeCabinet (cabinetFolder);
        display = XOpenDisplay (nullptr);
    }

    static void TearDownTestSuite()
    {
        delete module;
        module = nullptr;
        if (display != nullptr)
            XCloseDisplay (display);
        display = nullptr;
        cabinetFolder.deleteRecursively();
    }

    /** One lifetime: set up as a host does, then torn down in the order under test. Every
        step runs under a watchdog that names it if it never returns. */
    void runLifetime (const OrderCase& c, int number);

    static inline LoadedModule* module = nullptr;
    static inline bool moduleLoaded = false;
    static inline juce::File cabinetFolder;
    static inline juce::String cabinetPath;
    static inline Display* display = nullptr;

    HostApplication host;
    ComponentHandler handler;
    FrameAndRunLoop frame;
};

void Vst3TeardownOrderTest::runLifetime (const OrderCase& c, int number)
{
    const auto step = [&] (const char* what, auto&& action)
    {
        HangWatchdog watchdog (std::string ("teardown order \"") + c.name + "\", lifetime " + std::to_string (number) + ": " + what);
        action();
    };

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    step ("create the component and its controller", [&]
    {
        void* object = nullptr;
        ASSERT_EQ (module->factory->createInstance (module->componentClass, Vst::IComponent::iid, &object), kResultOk);
        component = static_cast<Vst::IComponent*> (object);
        ASSERT_EQ (component->initialize (&host), kResultOk);
        TUID controllerClass;
        ASSERT_EQ (component->getControllerClassId (controllerClass), kResultOk);
        ASSERT_EQ (module->factory->createInstance (controllerClass, Vst::IEditController::iid, &object), kResultOk);
        controller = static_cast<Vst::IEditController*> (object);
        ASSERT_EQ (controller->initialize (&host), kResultOk);
    });
    ASSERT_NE (component, nullptr);
    ASSERT_NE (controller, nullptr);

    auto* componentPoint = queried<Vst::IConnectionPoint> (component);
    auto* controllerPoint = queried<Vst::IConnectionPoint> (controller);
    auto* processor = queried<Vst::IAudioProcessor> (component);
    ASSERT_TRUE (componentPoint != nullptr && controllerPoint != nullptr && processor != nullptr);

    AudioThread audio;
    IPlugView* view = nullptr;
    Window parent = 0;
    std::vector<char> cabinetState;
    step ("connect, prepare, activate and start processing", [&]
    {
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        handler.installed = true;
        controller->setComponentHandler (&handler);

        MemoryStream saved;
        ASSERT_EQ (component->getState (&saved), kResultOk);
        saved.position = 0;
        controller->setComponentState (&saved);
        // Amp gain moves between lifetimes: the restore changes the amp model, whose
        // crossfade the engine settles from its timer, notifying the controller.
        cabinetState = withCustomCabinet (saved.bytes, cabinetPath, number % 2 == 0 ? 4.5f : 6.0f);
        ASSERT_FALSE (cabinetState.empty());

        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, 48000.0 };
        ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
        ASSERT_EQ (component->setActive (true), kResultOk);
        processor->setProcessing (true);
        Vst::BusInfo input {}, output {};
        component->getBusInfo (Vst::kAudio, Vst::kInput, 0, input);
        component->getBusInfo (Vst::kAudio, Vst::kOutput, 0, output);
        Vst::ParameterInfo ampGain {};
        ASSERT_EQ (controller->getParameterInfo (8, ampGain), kResultOk); // "Amp Gain"
        audio.start (processor, input.channelCount, output.channelCount, ampGain.id);
        // The host tears down while its audio runs: it is running before anything else.
        ASSERT_TRUE (eventually ([&] { return audio.blocks.load() >= 4; })) << "the audio thread processes no block";
    });

    if (c.window)
        step ("open the window", [&]
        {
            ASSERT_NE (display, nullptr) << "no display";
            parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 40, 40, 800, 600, 0, 0, 0);
            XMapWindow (display, parent);
            XFlush (display);
            view = controller->createView (Vst::ViewType::kEditor);
            ASSERT_NE (view, nullptr);
            ASSERT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
            view->setFrame (&frame);
            ASSERT_EQ (view->attached ((void*) parent, kPlatformTypeX11EmbedWindowID), kResultTrue);
            frame.pump (30.0);
        });

    step ("restore a state with a custom cabinet", [&]
    {
        MemoryStream state;
        state.bytes = cabinetState;
        ASSERT_EQ (component->setState (&state), kResultOk);
        state.position = 0;
        controller->setComponentState (&state);
        frame.pump (15.0);
    });

    // A host may keep a closed window's view to attach it again later.
    const auto closeWindow = [&] (bool keepView)
    {
        if (view == nullptr)
            return;
        step ("close the window", [&]
        {
            view->removed();
            view->setFrame (nullptr);
            if (! keepView)
            {
                view->release();
                view = nullptr;
            }
            XDestroyWindow (display, parent);
            XFlush (display);
        });
    };
    const auto stopAndTerminateComponent = [&]
    {
        step ("stop the component by the rules", [&]
        {
            audio.stop();
            processor->setProcessing (false);
            component->setActive (false);
        });
        step ("disconnect the component", [&] { componentPoint->disconnect (controllerPoint); });
        step ("terminate the component", [&] { component->terminate(); });
    };
    const auto clearHandler = [&]
    {
        controller->setComponentHandler (nullptr);
        handler.installed = false;
    };
    const auto dropComponent = [&]
    {
        processor->release();
        componentPoint->release();
        component->release();
        component = nullptr;
    };
    const auto terminateController = [&]
    {
        step ("disconnect the controller", [&] { controllerPoint->disconnect (componentPoint); });
        step ("clear the controller's handler", clearHandler);
        step ("terminate the controller", [&] { controller->terminate(); });
    };
    const auto releaseComponent = [&] { step ("release the component", dropComponent); };
    const auto releaseController = [&]
    {
        step ("release the controller", [&]
        {
            controllerPoint->release();
            controller->release();
            controller = nullptr;
        });
    };

    switch (c.order)
    {
        case Order::componentReleasedActiveWithWindow:
        case Order::componentReleasedActive:
            // The host drops the component as it is, active and processing, keeping only
            // the connection it made; its audio engine plays on.
            step ("release the component", [&]
            {
                processor->release();
                component->release();
                component = nullptr;
            });
            closeWindow (false);
            // The controller is taken off the component; the controller still holds its
            // side of the connection, so the component goes in the controller's terminate.
            step ("disconnect the controller from the component", [&]
            {
                componentPoint->disconnect (controllerPoint);
                componentPoint->release();
            });
            step ("clear the controller's handler", clearHandler);
            step ("terminate the controller", [&] { controller->terminate(); });
            // The audio engine lets go of the component last.
            step ("stop the audio thread", [&] { audio.stop(); });
            releaseController();
            break;

        case Order::viewKeptTeardownFromAnotherThread:
            // The host's engine thread drops the component as it is; the UI thread closes
            // the window and keeps the view, and stops serving the plug-in's messages as
            // the view leaves its run loop; the engine thread takes the controller down,
            // never disconnecting it, so the controller's terminate disconnects the
            // component. Nothing then waits for a message thread that is gone.
            step ("release the component from another thread", [&] { onAnotherThread (dropComponent); });
            closeWindow (true);
            step ("clear the controller's handler from another thread", [&] { onAnotherThread (clearHandler); });
            step ("terminate the controller from another thread", [&] { onAnotherThread ([&] { controller->terminate(); }); });
            step ("release the kept view", [&]
            {
                view->release();
                view = nullptr;
            });
            step ("stop the audio thread", [&] { audio.stop(); });
            releaseController();
            break;

        case Order::controllerTerminatedFirst:
            closeWindow (false);
            terminateController();
            releaseController();
            step ("let the component play on", [&] { frame.pump (15.0); });
            stopAndTerminateComponent();
            releaseComponent();
            break;

        case Order::controllerReleasedUnterminated:
            closeWindow (false);
            step ("disconnect both sides", [&]
            {
                componentPoint->disconnect (controllerPoint);
                controllerPoint->disconnect (componentPoint);
            });
            releaseController();
            // The plug-in's notifications of the host's automation find no controller.
            step ("let the component play on", [&]
            {
                const auto blocksBefore = audio.blocks.load();
                ASSERT_TRUE (eventually ([&] { return audio.blocks.load() > blocksBefore + 8; })) << "no audio after the controller went";
            });
            stopAndTerminateComponent();
            releaseComponent();
            break;

        case Order::byTheRules:
            step ("stop the component", [&]
            {
                audio.stop();
                processor->setProcessing (false);
                component->setActive (false);
            });
            closeWindow (false);
            step ("disconnect both sides", [&]
            {
                componentPoint->disconnect (controllerPoint);
                controllerPoint->disconnect (componentPoint);
            });
            step ("clear the controller's handler", clearHandler);
            step ("terminate the controller", [&] { controller->terminate(); });
            step ("terminate the component", [&] { component->terminate(); });
            releaseController();
            releaseComponent();
            break;
    }

    // The plug-in's timers and messages run on after the teardown: none may reach the host.
    step ("run the host's loop after the teardown", [&] { frame.pump (20.0); });

    EXPECT_GT (audio.blocks.load(), 0) << c.name << ", lifetime " << number;
    EXPECT_EQ (audio.nonFiniteBlocks.load(), 0) << c.name << ", lifetime " << number;
    EXPECT_EQ (handler.callsWhileCleared.load(), 0) << c.name << ", lifetime " << number << ": the handler was called after the host cleared it";
    EXPECT_TRUE (frame.idle()) << c.name << ", lifetime " << number << ": the plug-in left handlers in the host's run loop";
}

std::string nameOfOrder (const ::testing::TestParamInfo<OrderCase>& info)
{
    const char* names[] = { "ComponentReleasedActiveWithWindow", "ComponentReleasedActive", "ViewKeptTeardownFromAnotherThread", "ControllerTerminatedFirst", "ControllerReleasedUnterminated", "ByTheRules" };
    return names[(int) info.param.order];
}

TEST_P (Vst3TeardownOrderTest, NeitherCrashesNorHangs)
{
    ASSERT_TRUE (moduleLoaded) << "cannot load " << ZELVO_VST3_BUNDLE;
    const auto& c = GetParam();
    if (c.window && ! haveDisplay())
        GTEST_SKIP() << "no display";

    const auto lifetimes = (int) environmentNumber ("ZELVO_TEARDOWN_LIFETIMES", 3);
    const auto started = nowSeconds();
    for (int number = 1; number <= lifetimes && ! HasFatalFailure(); ++number)
        runLifetime (c, number);
    std::printf ("teardown order \"%s\": %d lifetimes in %.1f s\n", c.name, lifetimes, nowSeconds() - started);
}

INSTANTIATE_TEST_SUITE_P (Orders, Vst3TeardownOrderTest,
                          ::testing::Values (OrderCase { Order::componentReleasedActiveWithWindow, "component released active with its window open", true },
                                             OrderCase { Order::componentReleasedActive, "component released active without a window", false },
                                             OrderCase { Order::viewKeptTeardownFromAnotherThread, "component released active, window closed with its view kept, torn down from another thread", true },
                                             OrderCase { Order::controllerTerminatedFirst, "controller terminated while the component processes", true },
                                             OrderCase { Order::controllerReleasedUnterminated, "controller released without terminate while the component processes", false },
                                             OrderCase { Order::byTheRules, "by the rules", true }),
                          nameOfOrder);
} // namespace
