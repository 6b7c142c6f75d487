#include "core/SettingsFileLock.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <unistd.h>
#endif

juce::File SettingsFileLock::lockFileFor (const juce::File& settingsFile)
{
    return settingsFile.getSiblingFile (settingsFile.getFileName() + ".lock");
}

#if JUCE_WINDOWS
SettingsFileLock::SettingsFileLock (const juce::File& settingsFile)
    : lock (std::make_unique<juce::InterProcessLock> ("Kelvoro settings " + juce::String::toHexString (settingsFile.getFullPathName().hashCode64())))
{
    locked = lock->enter (-1);
}

SettingsFileLock::~SettingsFileLock()
{
    if (locked)
        lock->exit();
}

bool SettingsFileLock::isLocked() const noexcept { return locked; }

#else
SettingsFileLock::SettingsFileLock (const juce::File& settingsFile)
{
    const auto path = lockFileFor (settingsFile);
    path.getParentDirectory().createDirectory();

    // Opened for reading only: the folder's watcher reports files closed after writing, and a
    // lock taken on every re-read would otherwise report itself without end. A descriptor of its
    // own each time, since flock shuts out other descriptors, in this process too.
    descriptor = ::open (path.getFullPathName().toRawUTF8(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);

    if (descriptor < 0)
        return;

    while (::flock (descriptor, LOCK_EX) != 0)
    {
        if (errno != EINTR)
        {
            ::close (descriptor);
            descriptor = -1;
            return;
        }
    }
}

SettingsFileLock::~SettingsFileLock()
{
    if (descriptor >= 0)
        ::close (descriptor);   // closing lets go of the lock
}

bool SettingsFileLock::isLocked() const noexcept { return descriptor >= 0; }
#endif
