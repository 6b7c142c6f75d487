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
SettingsFileLock::SettingsFileLock (const juce::File& settingsFile, int waitMs)
    : lock (std::make_unique<juce::InterProcessLock> ("Kelvoro settings " + juce::String::toHexString (settingsFile.getFullPathName().hashCode64())))
{
    state = lock->enter (juce::jmax (0, waitMs)) ? State::locked : State::busy;
}

SettingsFileLock::~SettingsFileLock()
{
    if (state == State::locked)
        lock->exit();
}

#else
SettingsFileLock::SettingsFileLock (const juce::File& settingsFile, int waitMs)
{
    const auto path = lockFileFor (settingsFile);
    path.getParentDirectory().createDirectory();

    // Open for writing: on NFS flock becomes an fcntl lock, which needs that for an exclusive
    // lock. Read-only where the file exists but cannot be written. A descriptor of its own each
    // time, since flock shuts out other descriptors, in this process too; never handed to a
    // program the host starts. The folder's watcher hears this file being closed and ignores it.
    const auto* name = path.getFullPathName().toRawUTF8();
    descriptor = ::open (name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);

    if (descriptor < 0)
        descriptor = ::open (name, O_RDONLY | O_CLOEXEC);

    if (descriptor < 0)
        return;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, waitMs);
    int error = 0;

    for (;;)
    {
        if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
        {
            state = State::locked;
            return;
        }

        error = errno;

        if (error == EINTR)
            continue;

        const auto left = deadline - juce::Time::getMillisecondCounterHiRes();

        if (error != EWOULDBLOCK || left <= 0)
            break;

        juce::Thread::sleep ((int) juce::jlimit (1.0, 10.0, left));
    }

    state = error == EWOULDBLOCK ? State::busy : State::unavailable;
    ::close (descriptor);
    descriptor = -1;
}

SettingsFileLock::~SettingsFileLock()
{
    if (descriptor >= 0)
        ::close (descriptor);   // closing lets go of the lock
}
#endif
