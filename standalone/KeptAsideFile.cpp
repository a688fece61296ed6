#include "standalone/KeptAsideFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

juce::File keepAside (const juce::File& file, juce::String& error)
{
    const auto now = std::time (nullptr);
    std::tm utc {};
    gmtime_r (&now, &utc);
    char stamp[32] {};
    std::strftime (stamp, sizeof (stamp), "%Y%m%dT%H%M%SZ", &utc);
    const auto base = file.getFileName() + ".unreadable-" + juce::String (stamp);

    for (int attempt = 1; attempt <= 1000; ++attempt)
    {
        const auto target = file.getSiblingFile (attempt == 1 ? base : base + "-" + juce::String (attempt));
        // The kernel refuses to replace an existing name, so two programs starting at
        // once cannot keep their copies under one name.
        if (renameat2 (AT_FDCWD, file.getFullPathName().toRawUTF8(), AT_FDCWD, target.getFullPathName().toRawUTF8(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno == EEXIST)
            continue;
        if (errno == EINVAL || errno == ENOSYS)
        {
            // A file system without that guarantee: look first.
            struct stat status;
            if (lstat (target.getFullPathName().toRawUTF8(), &status) == 0)
                continue;
            if (std::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
                return target;
        }
        error = std::strerror (errno);
        return {};
    }
    error = "every name for a kept copy is taken";
    return {};
}
