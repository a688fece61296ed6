// Component states: the bytes a host hands IComponent::setState from a project, read by
// JUCE's VST3 wrapper itself (compiled into this program from the patched modules, as in
// the plug-in) through its private data to the plug-in's own state. Each input goes in
// twice, through a stream that tells its size and hands out at most 4 KB a read, and
// through one that does not tell it; both must give the same save. An accepted state
// must save a state that a second instance accepts and saves the same (the bypass flag
// is part of the save); a refused one must leave the save as it was. A crash, a hang, a
// sanitizer report or a broken round trip is a finding.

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
    std::fprintf (stderr, "%s\nexpected %zu bytes: %.2000s\nactual %zu bytes:   %.2000s\n", what,
                  expected.getSize(), expected.toBase64Encoding().toRawUTF8(), actual.getSize(), actual.toBase64Encoding().toRawUTF8());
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
        const auto sizeableResult = restore (target, data, size, true);
        const auto sizeableSave = save (target);
        const auto unknownResult = restore (target, data, size, false);
        const auto unknownSave = save (target);

        if (sizeableResult != unknownResult || sizeableSave != unknownSave)
            fail ("the two kinds of stream read the state differently", sizeableSave, unknownSave);

        if (sizeableResult != kResultTrue)
        {
            if (sizeableSave != firstSave)
                fail ("a refused state changed the save", firstSave, sizeableSave);
            return;
        }

        // A fresh instance's first state is firstSave too: restore checker to it first.
        if (restore (checker, firstSave.getData(), firstSave.getSize(), true) != kResultTrue
            || restore (checker, sizeableSave.getData(), sizeableSave.getSize(), true) != kResultTrue)
            fail ("the save of an accepted state was refused", sizeableSave, {});
        if (const auto again = save (checker); again != sizeableSave)
            fail ("the save of an accepted state restored to another save", sizeableSave, again);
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
        // A restore adds what a fresh instance's save leaves out: the first state is
        // what the fresh instance's save restores to.
        firstSave = save (target);
        InputStream fresh (firstSave.getData(), firstSave.getSize(), true, 4096);
        target->setState (&fresh);
        firstSave = save (target);
    }

    Vst::IComponent* create (const TUID cid)
    {
        void* object = nullptr;
        if (factory->createInstance (cid, Vst::IComponent::iid, &object) != kResultOk || object == nullptr)
            return nullptr;
        auto* component = static_cast<Vst::IComponent*> (object);
        component->initialize (nullptr);
        return component;
    }

    /** Restores the bytes and puts the instance back to its first state where they are
        refused, so that each input starts from the same state. */
    tresult restore (Vst::IComponent* component, const void* data, size_t size, bool sizeable)
    {
        if (component == target)
        {
            InputStream first (firstSave.getData(), firstSave.getSize(), true, 4096);
            if (component->setState (&first) != kResultTrue)
                fail ("the first state was refused", firstSave, {});
        }
        InputStream stream (data, size, sizeable, 4096);
        return component->setState (&stream);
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
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    ComponentHarness::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > INT_MAX)
        return 0;
    ComponentHarness::get().run (data, size);
    return 0;
}
