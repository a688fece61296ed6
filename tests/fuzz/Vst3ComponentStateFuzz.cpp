// Component states: the bytes a host hands IComponent::setState from a project, read by
// JUCE's VST3 wrapper itself (compiled into this program from the patched modules, as in
// the plug-in) through its private data to the plug-in's own state. Each input goes in
// twice, through a stream that tells its size and hands out at most 4 KB a read, and
// through one that does not tell it; both must give the same save. An accepted state
// must save a state that a second instance accepts and saves the same (the bypass flag
// is part of the save); a refused one must leave the save as it was. A crash, a hang, a
// sanitizer report or a broken round trip is a finding.

#include "tests/presets/IsolatedEnvironment.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The VST3 SDK's interfaces as JUCE's wrapper sees them.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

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

// The SDK's interfaces have no virtual destructors: their objects end through release().
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

/** A host's stream over bytes it holds: sizeable or not, handing out at most 4 KB a read. */
class InputStream : public IBStream, public ISizeableStream
{
public:
    InputStream (const void* bytesToRead, size_t numBytes, bool tellsItsSize)
        : bytes (static_cast<const char*> (bytesToRead)), size ((int64) numBytes), sizeable (tellsItsSize) {}

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** object) override
    {
        if (FUnknownPrivate::iidEqual (interfaceId, IBStream::iid) || FUnknownPrivate::iidEqual (interfaceId, FUnknown::iid))
            return *object = static_cast<IBStream*> (this), addRef(), kResultOk;
        if (sizeable && FUnknownPrivate::iidEqual (interfaceId, ISizeableStream::iid))
            return *object = static_cast<ISizeableStream*> (this), addRef(), kResultOk;
        *object = nullptr;
        return kNoInterface;
    }
    // Lives on the stack of the input: counting references is not needed.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto count = (int32) std::clamp<int64> (std::min<int64> (numBytes, size - position), 0, 4096);
        std::memcpy (buffer, bytes + position, (size_t) count);
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        return kResultTrue;
    }
    tresult PLUGIN_API write (void*, int32, int32*) override { return kNotImplemented; }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : size;
        if (base + pos < 0 || base + pos > size)
            return kInvalidArgument;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultTrue;
    }
    tresult PLUGIN_API tell (int64* pos) override { return pos != nullptr ? (*pos = position, kResultTrue) : kInvalidArgument; }
    tresult PLUGIN_API getStreamSize (int64& numBytes) override { return numBytes = size, kResultOk; }
    tresult PLUGIN_API setStreamSize (int64) override { return kNotImplemented; }

private:
    const char* bytes;
    const int64 size;
    const bool sizeable;
    int64 position = 0;
};

/** Where IComponent::getState writes. */
class OutputStream : public IBStream
{
public:
    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** object) override
    {
        if (FUnknownPrivate::iidEqual (interfaceId, IBStream::iid) || FUnknownPrivate::iidEqual (interfaceId, FUnknown::iid))
            return *object = static_cast<IBStream*> (this), addRef(), kResultOk;
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API read (void*, int32, int32*) override { return kNotImplemented; }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        data.append (buffer, (size_t) numBytes);
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64, int32, int64*) override { return kNotImplemented; }
    tresult PLUGIN_API tell (int64* pos) override { return pos != nullptr ? (*pos = (int64) data.getSize(), kResultTrue) : kInvalidArgument; }

    juce::MemoryBlock data;
};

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
        InputStream fresh (firstSave.getData(), firstSave.getSize(), true);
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
            InputStream first (firstSave.getData(), firstSave.getSize(), true);
            if (component->setState (&first) != kResultTrue)
                fail ("the first state was refused", firstSave, {});
        }
        InputStream stream (data, size, sizeable);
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
