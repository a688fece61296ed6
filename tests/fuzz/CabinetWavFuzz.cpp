// Cabinet WAV files: bytes read as the custom cabinet list reads a file (ImpulseResponse
// ::readFile on a real file in a private folder), checked against the same bytes read
// from memory, then built into a cabinet. A refused file is fine; a crash, a sanitizer
// report, a read past the bytes the file holds or a mismatch is a finding.

#include "dsp/ImpulseResponse.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace
{
std::string folder;

void removeFolder()
{
    std::remove ((folder + "/cabinet.wav").c_str());
    rmdir (folder.c_str());
}

std::string privateFile()
{
    const char* base = std::getenv ("TMPDIR");
    folder = std::string (base != nullptr && *base != 0 ? base : "/tmp") + "/zelvo-fuzz-wav-XXXXXX";
    if (mkdtemp (folder.data()) == nullptr)
        std::abort();
    std::atexit (removeFolder);
    return folder + "/cabinet.wav";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const std::string path = privateFile();
    if (FILE* file = std::fopen (path.c_str(), "wb"))
    {
        if (size > 0 && std::fwrite (data, 1, size, file) != size)
            std::abort();
        std::fclose (file);
    }
    else
    {
        std::abort();
    }

    const auto fromFile = dsp::ImpulseResponse::readFile (path.c_str());
    const auto fromMemory = dsp::ImpulseResponse::readWavBytes (data, size);
    if (fromFile.mRawAudio.size() != fromMemory.mRawAudio.size() || fromFile.mRawAudioSampleRate != fromMemory.mRawAudioSampleRate
        || (! fromFile.mRawAudio.empty()
            && std::memcmp (fromFile.mRawAudio.data(), fromMemory.mRawAudio.data(), fromFile.mRawAudio.size() * sizeof (float)) != 0))
        std::abort();
    if (dsp::ImpulseResponse::canReadFile (path.c_str()) != ! fromFile.mRawAudio.empty())
        std::abort();

    // Every frame decoded comes from the file and takes at least a byte of it: a data
    // chunk read past the end of the file (as zeros) breaks this.
    if (fromFile.mRawAudio.size() > size)
        std::abort();

    // Short responses are built as the engine builds them; long ones take too long per input.
    if (! fromFile.mRawAudio.empty() && fromFile.mRawAudio.size() <= 4096)
    {
        dsp::ImpulseResponse cabinet (fromFile, 48000.0, 64);
        double x[64] {};
        x[0] = 1.0;
        double* channels[] = { x };
        cabinet.Process (channels, 1, 64);
    }
    return 0;
}
