#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace Service
{
/** A new file that one process writes in full and then renames over its target, so
    that a reader of the target finds the previous file or the new one, never a part of
    one. Every preset file is written this way.

    Several processes of one user (hosts, plug-in scanners, standalone programs) write
    into the same folders at the same time, and one killed between the write and the
    rename leaves its file behind. So that a later start can tell such a file from one
    still being written, the name records the writing process ("<prefix><pid>-<random
    hex><suffix>") and the file stays locked (flock) from its creation until after the
    rename; removeAbandoned removes a file only when both say that nobody writes it.
    On Windows the name records no process and nothing is removed. */
class OwnedTemporaryFile
{
public:
    /** Creates the file in folder afresh (never opening an existing file or a link) and
        locks it; isValid says whether that worked. */
    OwnedTemporaryFile (const juce::File& folder, const juce::String& prefix, const juce::String& suffix);
    /** Removes the file unless it was renamed, then lets go of the lock. */
    ~OwnedTemporaryFile();

    bool isValid() const noexcept;
    const juce::File& getFile() const noexcept { return file; }
    /** Why the file could not be created, when isValid is false. */
    const juce::String& getErrorMessage() const noexcept { return errorMessage; }

    /** Appends the bytes in full; false when any of them could not be written. */
    bool write (const void* data, size_t size);
    /** Who may read the file once it has its target's name. It is created readable by
        this user alone either way, so that nobody else can open (or lock) it meanwhile. */
    enum class Access
    {
        ownerOnly, ///< 0600: a file of a private folder
        document   ///< what the target had (see renameOver), or what any new document gets
    };

    /** Renames the file over target in one step (JUCE's moveFileTo removes an existing
        target first, which would leave a moment without a file). The lock is held until
        this object goes.

        A document takes the permission bits of the file target names (0777 part only:
        no set-id or sticky bit), and its group when this user may give it; else the
        group any new file of the folder gets, with no more group bits than a new
        document. Without a file there, it gets 0666 less the umask. A file system that
        keeps no modes leaves them as it likes; the rename goes ahead. */
    bool renameOver (const juce::File& target, Access access);

    /** Who may still be writing a file, as its name tells. */
    struct Owner
    {
        enum class Kind
        {
            notOurs,    ///< not a name of ours: never touched
            process,    ///< written by process pid
            unrecorded  ///< ours, of a form that records no process: judged by its age
        };
        Kind kind = Kind::notOurs;
        int pid = 0;
    };

    /** The process of a "<pid>-<random hex>" mark as this class writes it (decimal pid
        without leading zeros, 1 to 16 lower-case hex digits), nothing for other text. */
    static std::optional<int> readOwnerMark (const juce::String& mark);
    /** True for 1 to 16 lower-case hex digits, the random part of a mark. */
    static bool isRandomMark (const juce::String& text);

    /** Removes the files of folder that no running process can still be writing, and
        returns how many. A file goes only when ownerOf reads its name as ours, it is a
        regular file of this user (no link), its process has ended (or, unrecorded, it
        was last modified more than unrecordedAge ago) and nobody holds its lock. */
    static int removeAbandoned (const juce::File& folder,
                                const std::function<Owner (const juce::String& name)>& ownerOf,
                                juce::RelativeTime unrecordedAge);

private:
    juce::File file;
    juce::String errorMessage;
   #if JUCE_WINDOWS
    std::unique_ptr<juce::FileOutputStream> stream;
   #else
    int descriptor = -1;
   #endif
    bool renamed = false;

    JUCE_DECLARE_NON_COPYABLE (OwnedTemporaryFile)
};
} // namespace Service
