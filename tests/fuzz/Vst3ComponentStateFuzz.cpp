// Component states: the bytes a host hands IComponent::setState from a project, read by
// JUCE's VST3 wrapper itself (compiled into this program from the patched modules, as in
// the plug-in) through its private data to the plug-in's own state, on the message
// thread as a host calls it. Each input goes in twice, through a stream that tells its
// size and hands out at most 4 KB a read, and through one that does not tell it: both
// must be accepted or refused alike and leave the same bypass flag. A refused state must
// leave the save byte for byte as it was; an accepted one's save must be accepted by a
// second instance, with the same bypass flag. A crash, a hang or a sanitizer report is a
// finding too.

#include "tests/host/Vst3Streams.h"
#include "tests/presets/IsolatedEnvironment.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

zelvo::test::IsolatedEnvironment zelvo::test::isolatedEnvironment __attribute__ ((init_priority (101)));

extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();

namespace
{
using namespace Steinberg;
using zelvo::test::InputStream;
using zelvo::test::OutputStream;

[[noreturn]] void fail (const char* what, const juce::MemoryBlock& expected, const juce::MemoryBlock& actual)
{
    // The plug-in's block is one line of XML after 8 bytes; the trailer follows it.
    const auto text = [] (const juce::MemoryBlock& block)
    {
        return block.getSize() > 8 ? juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 8) : juce::String();
    };
    std::fprintf (stderr, "%s\nexpected %zu bytes: %s\nactual %zu bytes:   %s\n", what,
                  expected.getSize(), text (expected).toRawUTF8(), actual.getSize(), text (actual).toRawUTF8());
    std::abort();
}

class ComponentHarness
{
public:
    static ComponentHarness& get()
    {
        // Never destroyed: libFuzzer may exit from any point.
        static auto* harness = new ComponentHarness();
        return *harness;
    }

    void run (const void* data, size_t size)
    {
        if (firstSave.isEmpty())
            prepare();

        const auto sizeable = attempt (data, size, true);
        const auto unknown = attempt (data, size, false);

        if (sizeable.result != unknown.result || ! same (sizeable.after, unknown.after))
            fail ("the two kinds of stream read the state differently", sizeable.after, unknown.after);

        if (sizeable.result != kResultTrue)
        {
            if (sizeable.after != sizeable.before)
                fail ("a refused state changed the save", sizeable.before, sizeable.after);
            return;
        }

        // A fresh instance's first state is firstSave too: restore checker to it first.
        if (restore (checker, firstSave, true) != kResultTrue || restore (checker, sizeable.after, true) != kResultTrue)
            fail ("the save of an accepted state was refused", sizeable.after, {});
        if (const auto again = save (checker); ! same (again, sizeable.after))
            fail ("the save of an accepted state restored to another save", sizeable.after, again);
    }

private:
    ComponentHarness()
    {
        factory = GetPluginFactory();
        for (int32 i = 0; factory != nullptr && i < factory->countClasses() && target == nullptr; ++i)
        {
            PClassInfo info;
            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            {
                target = create (info.cid);
                checker = create (info.cid);
            }
        }
        if (target == nullptr || checker == nullptr)
        {
            std::fprintf (stderr, "no audio component in the compiled wrapper\n");
            std::abort();
        }
    }

public:
    /** On the message thread, once the instances (and with them the wrapper's message
        thread) exist. */
    void prepare()
    {
        // A restore adds what a fresh instance's save leaves out: the first state is
        // what the fresh instance's save restores to.
        firstSave = save (target);
        restore (target, firstSave, true);
        firstSave = save (target);
    }

private:
    Vst::IComponent* create (const TUID cid)
    {
        void* object = nullptr;
        if (factory->createInstance (cid, Vst::IComponent::iid, &object) != kResultOk || object == nullptr)
            return nullptr;
        auto* component = static_cast<Vst::IComponent*> (object);
        component->initialize (nullptr);
        return component;
    }

    struct Attempt
    {
        tresult result;
        juce::MemoryBlock before, after;
    };

    /** The bytes restored into the target put back to its first state, with the saves
        just before and after. */
    Attempt attempt (const void* data, size_t size, bool sizeable)
    {
        if (restore (target, firstSave, true) != kResultTrue)
            fail ("the first state was refused", firstSave, {});
        Attempt result;
        result.before = save (target);
        InputStream stream (data, size, sizeable, 4096);
        result.result = target->setState (&stream);
        result.after = save (target);
        return result;
    }

    static tresult restore (Vst::IComponent* component, const juce::MemoryBlock& state, bool sizeable)
    {
        InputStream stream (state.getData(), state.getSize(), sizeable, 4096);
        return component->setState (&stream);
    }

    /** Two saves hold the same wrapper state: the same trailer, so the same bypass flag.
        The plug-in's text is the engine's own round trip, which the state target checks
        with the engine's exceptions (a parameter value kept as written when the restore
        leaves it unchanged, the custom cabinet selection): two restores of one state after
        different histories may write it differently. */
    static bool same (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
    {
        constexpr size_t trailerSize = 59; // int64 0, "Bypass" tree (28 bytes), int64 size, magic
        return a.getSize() >= trailerSize && b.getSize() >= trailerSize
            && std::memcmp (juce::addBytesToPointer (a.getData(), a.getSize() - trailerSize),
                            juce::addBytesToPointer (b.getData(), b.getSize() - trailerSize), trailerSize) == 0;
    }

    static juce::MemoryBlock save (Vst::IComponent* component)
    {
        OutputStream stream;
        if (component->getState (&stream) != kResultOk)
            fail ("the state could not be saved", {}, {});
        return stream.data;
    }

    IPluginFactory* factory = nullptr;
    Vst::IComponent* target = nullptr;
    Vst::IComponent* checker = nullptr;
    juce::MemoryBlock firstSave;
};

/** Runs the call on JUCE's message thread, as a host calls IComponent's state functions
    on its UI thread: the wrapper's own message thread (started with the first instance)
    would otherwise deliver the plug-in's messages while the state changes. */
template <typename Call>
void onMessageThread (Call&& call)
{
    juce::MessageManager::getInstance()->callFunctionOnMessageThread ([] (void* context) -> void*
    {
        (*static_cast<Call*> (context))();
        return nullptr;
    }, &call);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    ComponentHarness::get();
    onMessageThread ([] { ComponentHarness::get().prepare(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > INT_MAX)
        return 0;
    ComponentHarness::get(); // the replay build does not call LLVMFuzzerInitialize
    onMessageThread ([data, size] { ComponentHarness::get().run (data, size); });
    return 0;
}
