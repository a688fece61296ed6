// The file side of ImpulseResponse: the header is checked by our own code (WavFile.h)
// and only the samples the file holds are decoded.

#include "dsp/ImpulseResponse.h"
#include "dsp/WavFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dsp
{
namespace
{
    class OpenFile
    {
    public:
        // Links are followed: a loop or a dangling link is no file; a pipe would block,
        // so only a regular file is opened (and checked again once open).
        explicit OpenFile (const char* fileName)
        {
            struct stat info {};
            if (fileName == nullptr || *fileName == '\0' || stat (fileName, &info) != 0 || ! S_ISREG (info.st_mode))
                return;
            descriptor = open (fileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (descriptor >= 0 && (fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode)))
                close (std::exchange (descriptor, -1));
            if (descriptor >= 0)
                size = (std::uint64_t) info.st_size;
        }

        ~OpenFile()
        {
            if (descriptor >= 0)
                close (descriptor);
        }

        OpenFile (const OpenFile&) = delete;
        OpenFile& operator= (const OpenFile&) = delete;

        bool isOpen() const { return descriptor >= 0; }
        std::uint64_t getSize() const { return size; }

        wav::ReadAt reader() const
        {
            return [fd = descriptor] (std::uint64_t offset, void* dest, std::size_t bytes)
            {
                std::size_t done = 0;
                while (done < bytes)
                {
                    const auto got = pread (fd, static_cast<char*> (dest) + done, bytes - done, (off_t) (offset + done));
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got <= 0)
                        break;
                    done += (std::size_t) got;
                }
                return done;
            };
        }

    private:
        int descriptor = -1;
        std::uint64_t size = 0;
    };
} // namespace

ImpulseResponse::IRData ImpulseResponse::readWav (std::uint64_t fileSize, const wav::ReadAt& read)
{
    IRData data;
    data.mRawAudioSampleRate = 48000.0;

    // Nothing thrown while reading outside input leaves here: the file is unreadable.
    try
    {
        const auto layout = wav::parseHeader (fileSize, read);
        if (! layout.has_value())
            return data;

        // Only as much as the convolution will use is read, so a huge file loads quickly.
        const auto limit = static_cast<std::uint64_t> (maxLengthSeconds * layout->sampleRate);
        std::vector<float> samples (static_cast<size_t> (std::min (layout->frames, limit)));
        if (! wav::readMono (read, *layout, 0, samples.size(), samples.data()))
            return data;

        data.mRawAudio = std::move (samples);
        data.mRawAudioSampleRate = layout->sampleRate;
    }
    catch (...)
    {
        data.mRawAudio.clear();
    }
    return data;
}

ImpulseResponse::IRData ImpulseResponse::readWavBytes (const void* bytes, size_t size)
{
    return readWav (size, [bytes, size] (std::uint64_t offset, void* dest, std::size_t count)
    {
        if (offset >= size)
            return std::size_t { 0 };
        const auto n = std::min<std::uint64_t> (count, size - offset);
        std::copy_n (static_cast<const unsigned char*> (bytes) + offset, n, static_cast<unsigned char*> (dest));
        return (std::size_t) n;
    });
}

bool ImpulseResponse::canReadFile (const char* fileName)
{
    try
    {
        const OpenFile file (fileName);
        return file.isOpen() && wav::parseHeader (file.getSize(), file.reader()).has_value();
    }
    catch (...)
    {
        return false;
    }
}

ImpulseResponse::IRData ImpulseResponse::readFile (const char* fileName)
{
    // A file that cannot be opened reads as an empty one: unreadable.
    const OpenFile file (fileName);
    return readWav (file.isOpen() ? file.getSize() : 0, file.reader());
}

ImpulseResponse::ImpulseResponse (const char* fileName, double targetRate, size_t expectedBlocks)
    : ImpulseResponse (readFile (fileName), targetRate, expectedBlocks)
{
}

} // namespace dsp
