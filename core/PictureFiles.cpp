/*
 * Names, finds, writes and removes picture files, kept in one folder per instance under the save
 * folder. fileName joins local time, id and extension, and isFileOf takes the name apart by fixed
 * positions, so the two must change together. A Listing reads its folder once, on construction,
 * and filesOf answers from that snapshot. writeChecked fills a temporary file through writeFile
 * before it replaces the target.
 */
#include "core/PictureFiles.h"

#include <algorithm>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <cerrno>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace PictureFiles
{

namespace
{
constexpr int timeLength = 19; // 2025-06-30_14-05-09
}

bool isInstanceId (const juce::String& instanceId)
{
    return instanceId.length() == 32 && instanceId.containsOnly ("0123456789abcdef");
}

bool isPlainPictureId (const juce::String& pictureId)
{
    if (pictureId.isEmpty() || pictureId.startsWithChar ('~') || pictureId.contains (".."))
        return false;

    for (auto c : pictureId)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;

    return true;
}

std::optional<juce::File> instanceFolder (const juce::String& saveFolder, const juce::String& instanceId)
{
    // Tested before the juce::File is built, as its constructor expects an absolute path.
    if (! juce::File::isAbsolutePath (saveFolder) || ! isInstanceId (instanceId))
        return std::nullopt;

    return juce::File (saveFolder).getChildFile (instanceId);
}

juce::String fileName (juce::Time localTime, const juce::String& pictureId, const juce::String& extension)
{
    return localTime.formatted ("%Y-%m-%d_%H-%M-%S") + "-" + pictureId + "." + extension;
}

bool isFileOf (const juce::String& name, const juce::String& pictureId)
{
    // For the id "abc" the dash is at 19, the id at 20 to 22 and the dot at 23, so a name needs at
    // least 25 characters.
    const int idEnd = timeLength + 1 + pictureId.length();

    if (name.length() <= idEnd + 1 || name[timeLength] != '-' || name[idEnd] != '.')
        return false;

    if (name.substring (timeLength + 1, idEnd) != pictureId)
        return false;

    // An id may contain dots: "-a.b.png" after the time belongs to "a.b", not to "a".
    return ! name.substring (idEnd + 1).containsChar ('.');
}

Listing::Listing (const juce::File& folder)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        files.push_back (entry.getFile());

    // Names start with the year-first time, so this order is oldest first by local time.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        return a.getFileName() < b.getFileName();
    });
}

std::vector<juce::File> Listing::filesOf (const juce::String& pictureId) const
{
    std::vector<juce::File> result;

    for (const auto& file : files)
        if (isFileOf (file.getFileName(), pictureId))
            result.push_back (file);

    return result;
}

bool writeFile (const juce::File& file, const void* data, size_t size)
{
   #if JUCE_WINDOWS
    juce::FileOutputStream out (file);

    // JUCE opens an existing file at its end; without the rewind and truncation old bytes would
    // remain.
    if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed() || ! out.write (data, size))
        return false;

    out.flush();
    return out.getStatus().wasOk();
   #else
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd < 0)
        return false;

    auto* bytes = static_cast<const char*> (data);
    bool written = true;

    // A write may take fewer bytes than asked: after 6 of 10, the next starts at byte 6. An
    // interrupted call is repeated.
    for (size_t done = 0; written && done < size;)
    {
        const auto n = ::write (fd, bytes + done, size - done);

        if (n > 0)
            done += (size_t) n;
        else
            written = n < 0 && errno == EINTR;
    }

    written = written && ::fsync (fd) == 0;
    // close comes first so that the descriptor is released even after a failed write.
    return ::close (fd) == 0 && written;
   #endif
}

bool writeChecked (const juce::File& target, const void* data, size_t size)
{
    // Lies beside the target, and its destructor deletes it on an early return.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    if (! writeFile (temporary.getFile(), data, size))
        return false;

    // A file system may report a short final write only through the file's length.
    if (temporary.getFile().getSize() != (juce::int64) size)
        return false;

    return temporary.overwriteTargetFileWithTemporary();
}

// The system itself refuses a folder with entries, so no file can slip in between a check and the
// removal.
bool removeIfEmpty (const juce::File& folder)
{
   #if JUCE_WINDOWS
    return RemoveDirectoryW (folder.getFullPathName().toWideCharPointer()) != 0;
   #else
    return ::rmdir (folder.getFullPathName().toRawUTF8()) == 0;
   #endif
}

} // namespace PictureFiles
