#pragma once

// Streams as hosts hand them to IComponent::setState and getState, over bytes in memory.

#include <juce_audio_processors/juce_audio_processors.h>

// The VST3 SDK's interfaces (their definitions are compiled with JUCE's hosting or wrapper).
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <algorithm>
#include <cstring>

namespace zelvo::test
{
namespace vst3
{
using namespace Steinberg;

// The SDK's interfaces have no virtual destructors: their objects end through release().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

/** A host's stream over bytes it holds: telling its size or not, handing out at most
    maxPerRead bytes a read (as hosts' streams may). */
class InputStream : public IBStream, public ISizeableStream
{
public:
    InputStream (const void* bytesToRead, size_t numBytes, bool tellsItsSize, int32 maxBytesPerRead)
        : bytes (static_cast<const char*> (bytesToRead)), size ((int64) numBytes), sizeable (tellsItsSize), maxPerRead (maxBytesPerRead) {}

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
        const auto count = (int32) std::clamp<int64> (std::min<int64> (numBytes, size - position), 0, maxPerRead);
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
    const int32 maxPerRead;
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

#pragma GCC diagnostic pop
} // namespace vst3

using vst3::InputStream;
using vst3::OutputStream;
} // namespace zelvo::test
