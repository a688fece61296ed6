#include "presets/OwnedTemporaryFile.h"

#include <limits>

#if JUCE_WINDOWS
 #include <filesystem>
 #include <system_error>
#else
 #include <cerrno>
 #include <cstdio>
 #include <cstring>
 #include <ctime>
 #include <dirent.h>
 #include <fcntl.h>
 #include <signal.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace Service
{
namespace
{
juce::String randomMark()
{
    return juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
}

#if ! JUCE_WINDOWS
juce::String lastError() { return juce::String (std::strerror (errno)); }

bool isSameFile (const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/** Takes the writer's lock on a file it has just created. Between the creation and the
    lock a cleaner in another pid namespace, to whom the pid in the name may be an ended
    process, could have locked and removed the file: it must still be there under its
    name, or the caller tries another name. A file system without locks leaves the pid
    alone to mark the file; a cleaner there cannot lock it either and removes nothing. */
bool lockNewFile (int descriptor, const char* path)
{
    while (flock (descriptor, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno == EWOULDBLOCK)
            return false;
        if (errno != EINTR)
            break;
    }

    struct stat opened {}, named {};
    return fstat (descriptor, &opened) == 0 && lstat (path, &named) == 0 && isSameFile (opened, named);
}

/** The process's umask. Setting the mask is the one portable way to read it, and the
    new mask holds for every thread until it is put back: /proc tells it without that
    (Linux 4.7 on), and elsewhere the mask set meanwhile is the narrowest, so that a file
    another thread creates in that moment is private rather than open. */
mode_t currentUmask()
{
   #if JUCE_LINUX
    if (auto* status = std::fopen ("/proc/self/status", "re"))
    {
        char line[256];
        unsigned int mask = 0;
        bool found = false;
        while (! found && std::fgets (line, sizeof (line), status) != nullptr)
            found = std::sscanf (line, "Umask: %o", &mask) == 1;
        std::fclose (status);
        if (found)
            return (mode_t) (mask & 0777);
    }
   #endif
    const auto mask = umask (S_IRWXG | S_IRWXO);
    umask (mask);
    return mask;
}

/** What open (..., 0666) would give a new document here, before any default ACL. */
mode_t newDocumentMode()
{
    return (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH) & ~currentUmask();
}

/** Gives the written file the access of a document named target (see renameOver). A
    mode or group that cannot be set is left as the file system gives it. */
void giveDocumentAccess (int descriptor, const char* target)
{
    const auto documentMode = newDocumentMode();
    struct stat existing {}, own {};
    // stat, not lstat: a link's own mode says nothing; what it led to was readable so.
    if (stat (target, &existing) != 0 || ! S_ISREG (existing.st_mode) || fstat (descriptor, &own) != 0)
    {
        fchmod (descriptor, documentMode);
        return;
    }

    auto mode = existing.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
    // The group bits were given to that group: another group gets no more than a new
    // document would give it.
    if (existing.st_gid != own.st_gid && fchown (descriptor, (uid_t) -1, existing.st_gid) != 0)
        mode &= ~(S_IRWXG & ~documentMode);
    fchmod (descriptor, mode);
}

/** A process that may still write: only ESRCH says that none has this pid (EPERM is a
    running process of another user). A zombie counts as running until it is reaped. */
bool isRunning (int pid)
{
    return kill ((pid_t) pid, 0) == 0 || errno != ESRCH;
}

/** Removes name from the folder when nobody holds its lock, holding the lock while it
    does, so that a writer that locks only now finds its file gone and tries another. */
bool removeUnlocked (int folder, const char* name, const struct stat& seen)
{
    // O_NONBLOCK: a pipe swapped in since the look must not block the open.
    const int descriptor = openat (folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return false;

    struct stat opened {}, named {};
    const bool removed = fstat (descriptor, &opened) == 0 && S_ISREG (opened.st_mode) && isSameFile (opened, seen)
                         && flock (descriptor, LOCK_EX | LOCK_NB) == 0
                         // The name still leads to the file locked, not to one put there since.
                         && fstatat (folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && isSameFile (named, opened)
                         && unlinkat (folder, name, 0) == 0;
    close (descriptor);
    return removed;
}
#endif
} // namespace

OwnedTemporaryFile::OwnedTemporaryFile (const juce::File& folder, const juce::String& prefix, const juce::String& suffix)
{
   #if JUCE_WINDOWS
    file = folder.getChildFile (prefix + randomMark() + suffix);
    if (! file.exists())
        stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream != nullptr && ! stream->openedOk())
    {
        errorMessage = stream->getStatus().getErrorMessage();
        stream.reset();
    }
   #else
    // Another name is tried only when a cleaner took the first one at its creation, or a
    // name met one of another process: both practically never happen twice.
    for (int attempt = 0; attempt < 4 && descriptor < 0; ++attempt)
    {
        file = folder.getChildFile (prefix + juce::String ((juce::int64) getpid()) + "-" + randomMark() + suffix);
        const auto path = file.getFullPathName();
        const int created = open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (created < 0)
        {
            errorMessage = lastError();
            if (errno == EEXIST)
                continue;
            break;
        }

        if (lockNewFile (created, path.toRawUTF8()))
            descriptor = created;
        else
            close (created); // the cleaner that holds its lock removes it
    }
    if (descriptor >= 0)
        errorMessage.clear();
    else if (errorMessage.isEmpty())
        errorMessage = "the temporary file was taken away as it was created";
   #endif
}

OwnedTemporaryFile::~OwnedTemporaryFile()
{
   #if JUCE_WINDOWS
    stream.reset();
    if (! renamed && file != juce::File())
        file.deleteFile();
   #else
    if (descriptor < 0)
        return;
    // Removed while still locked, so that no cleaner takes the name in between.
    if (! renamed)
        unlink (file.getFullPathName().toRawUTF8());
    close (descriptor);
   #endif
}

bool OwnedTemporaryFile::isValid() const noexcept
{
   #if JUCE_WINDOWS
    return stream != nullptr;
   #else
    return descriptor >= 0;
   #endif
}

bool OwnedTemporaryFile::write (const void* data, size_t size)
{
    if (! isValid() || renamed)
        return false;

   #if JUCE_WINDOWS
    return stream->write (data, size) && (stream->flush(), stream->getStatus().wasOk());
   #else
    const auto* bytes = static_cast<const char*> (data);
    for (size_t done = 0; done < size;)
    {
        const auto count = ::write (descriptor, bytes + done, size - done);
        if (count > 0)
            done += (size_t) count;
        else if (count == 0 || errno != EINTR)
            return false;
    }
    return true;
   #endif
}

bool OwnedTemporaryFile::renameOver (const juce::File& target, Access access)
{
    if (! isValid() || renamed)
        return false;

   #if JUCE_WINDOWS
    juce::ignoreUnused (access);
    stream.reset();
    std::error_code error;
    std::filesystem::rename (file.getFullPathName().toWideCharPointer(), target.getFullPathName().toWideCharPointer(), error);
    renamed = ! error;
   #else
    if (access == Access::document)
        giveDocumentAccess (descriptor, target.getFullPathName().toRawUTF8());
    renamed = std::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
   #endif
    return renamed;
}

bool OwnedTemporaryFile::isRandomMark (const juce::String& text)
{
    return text.isNotEmpty() && text.length() <= 16 && text.containsOnly ("0123456789abcdef");
}

std::optional<int> OwnedTemporaryFile::readOwnerMark (const juce::String& mark)
{
    const auto dash = mark.indexOfChar ('-');
    const auto pid = mark.substring (0, dash);
    // At most ten digits, so that the value below cannot overflow; pid 0 and negative
    // values mean process groups to kill(), never one process.
    if (dash < 1 || dash > 10 || pid[0] == '0' || ! pid.containsOnly ("0123456789")
        || ! isRandomMark (mark.substring (dash + 1)))
        return std::nullopt;

    const auto value = pid.getLargeIntValue();
    if (value > std::numeric_limits<int>::max())
        return std::nullopt;
    return (int) value;
}

int OwnedTemporaryFile::removeAbandoned (const juce::File& folder,
                                         const std::function<Owner (const juce::String& name)>& ownerOf,
                                         juce::RelativeTime unrecordedAge)
{
   #if JUCE_WINDOWS
    juce::ignoreUnused (folder, ownerOf, unrecordedAge);
    return 0;
   #else
    // Each name is looked at and removed relative to the folder opened here, so that a
    // folder renamed meanwhile cannot send a removal elsewhere.
    DIR* listing = opendir (folder.getFullPathName().toRawUTF8());
    if (listing == nullptr)
        return 0;
    const int folderDescriptor = dirfd (listing);
    const auto oldest = std::time (nullptr) - (std::time_t) unrecordedAge.inSeconds();

    int removed = 0;
    while (const auto* entry = readdir (listing))
    {
        // Our names are valid UTF-8; anything else is someone else's.
        if (! juce::CharPointer_UTF8::isValidString (entry->d_name, std::numeric_limits<int>::max()))
            continue;
        const auto owner = ownerOf (juce::String::fromUTF8 (entry->d_name));
        if (owner.kind == Owner::Kind::notOurs)
            continue;

        struct stat seen {};
        if (fstatat (folderDescriptor, entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0
            || ! S_ISREG (seen.st_mode) || seen.st_uid != geteuid())
            continue;

        const bool mayBeWritten = owner.kind == Owner::Kind::process ? isRunning (owner.pid)
                                                                     : seen.st_mtime >= oldest;
        if (! mayBeWritten && removeUnlocked (folderDescriptor, entry->d_name, seen))
            ++removed;
    }
    closedir (listing);
    return removed;
   #endif
}
} // namespace Service
