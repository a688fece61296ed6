// Cabinet WAV files: bytes read as the custom cabinet list reads a file (ImpulseResponse
// ::readFile on a real file in a private folder), checked against the same bytes read
// from memory. A refused file is fine; a crash, a sanitizer report, a frame that is not
// in the file or a mismatch is a finding. Building the cabinet (FFT planning) is left
// out: it would take most of each run, and its samples are checked by the dsp tests.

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

    return 0;
}
