#include "core/FileSystemWatcher.h"

#if JUCE_LINUX
 #include <cerrno>
 #include <poll.h>
 #include <sys/eventfd.h>
 #include <sys/inotify.h>
 #include <unistd.h>
#endif

// Posted events find their watcher through this record, which outlives the watcher and is
// cleared by its destructor, so an event still in the message queue then does nothing.
struct FileSystemWatcher::Delivery
{
    juce::CriticalSection lock;
    FileSystemWatcher* owner = nullptr;
};

//==============================================================================
#if JUCE_LINUX
// One folder, one thread: waits on an inotify descriptor and a stop descriptor.
class FileSystemWatcher::FolderWatch : private juce::Thread
{
public:
    FolderWatch (const juce::File& folderToWatch, std::shared_ptr<Delivery> target)
        : juce::Thread ("Settings folder watcher"), folder (folderToWatch), delivery (std::move (target))
    {
        stopFd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
        inotifyFd = inotify_init1 (IN_CLOEXEC | IN_NONBLOCK);

        if (stopFd >= 0 && inotifyFd >= 0)
            startThread();
    }

    ~FolderWatch() override
    {
        signalThreadShouldExit();

        if (stopFd >= 0)
        {
            const uint64_t one = 1;
            [[maybe_unused]] auto written = ::write (stopFd, &one, sizeof (one));
        }

        stopThread (-1);

        if (inotifyFd >= 0) ::close (inotifyFd);
        if (stopFd >= 0) ::close (stopFd);
    }

    const juce::File folder;

private:
    void run() override
    {
        int watchDescriptor = -1;

        while (! threadShouldExit())
        {
            if (watchDescriptor < 0)
                watchDescriptor = inotify_add_watch (inotifyFd, folder.getFullPathName().toRawUTF8(),
                                                     IN_CREATE | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM
                                                         | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);

            pollfd fds[2] = { { stopFd, POLLIN, 0 }, { inotifyFd, POLLIN, 0 } };
            const auto ready = ::poll (fds, 2, watchDescriptor < 0 ? missingFolderRetryMs : -1);

            if (ready < 0 && errno != EINTR)
                return;

            if ((fds[0].revents & POLLIN) != 0)
                return;

            if ((fds[1].revents & POLLIN) != 0 && ! readEvents (watchDescriptor))
                watchDescriptor = -1; // the folder itself went: wait for it to come back
        }
    }

    // Returns false once the watched folder has been removed or moved away.
    bool readEvents (int watchDescriptor)
    {
        alignas (inotify_event) char buffer[8192];
        bool folderStillThere = true;

        for (;;)
        {
            const auto length = ::read (inotifyFd, buffer, sizeof (buffer));

            if (length <= 0)
                return folderStillThere;

            for (ssize_t offset = 0; offset < length;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + offset);
                offset += (ssize_t) (sizeof (inotify_event) + event->len);

                if (event->wd != watchDescriptor)
                    continue;

                if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0)
                {
                    inotify_rm_watch (inotifyFd, watchDescriptor);
                    folderStillThere = false;
                    continue;
                }

                if (event->len == 0)
                    continue;

                const auto file = folder.getChildFile (juce::String::fromUTF8 (event->name));

                if ((event->mask & IN_CREATE) != 0)          post (file, fileCreated);
                if ((event->mask & IN_CLOSE_WRITE) != 0)     post (file, fileUpdated);
                if ((event->mask & IN_DELETE) != 0)          post (file, fileDeleted);
                if ((event->mask & IN_MOVED_FROM) != 0)      post (file, fileRenamedOldName);
                if ((event->mask & IN_MOVED_TO) != 0)        post (file, fileRenamedNewName);
            }
        }
    }

    void post (const juce::File& file, FileSystemEvent event)
    {
        juce::MessageManager::callAsync ([target = delivery, dir = folder, file, event]
        {
            const juce::ScopedLock sl (target->lock);

            if (target->owner != nullptr)
                target->owner->deliver (dir, file, event);
        });
    }

    std::shared_ptr<Delivery> delivery;
    int inotifyFd = -1;
    int stopFd = -1;
};
#else
// No watcher on other platforms yet: the folder is listed, and no change is reported.
class FileSystemWatcher::FolderWatch
{
public:
    FolderWatch (const juce::File& folderToWatch, std::shared_ptr<Delivery>) : folder (folderToWatch) {}

    const juce::File folder;
};
#endif

//==============================================================================
FileSystemWatcher::FileSystemWatcher() : delivery (std::make_shared<Delivery>())
{
    delivery->owner = this;
}

FileSystemWatcher::~FileSystemWatcher()
{
    {
        const juce::ScopedLock sl (delivery->lock);
        delivery->owner = nullptr;
    }

    watches.clear();
}

void FileSystemWatcher::addFolder (const juce::File& folder)
{
    if (! getWatchedFolders().contains (folder))
        watches.add (new FolderWatch (folder, delivery));
}

void FileSystemWatcher::removeFolder (const juce::File& folder)
{
    for (int i = watches.size(); --i >= 0;)
        if (watches[i]->folder == folder)
            watches.remove (i);
}

void FileSystemWatcher::removeAllFolders()
{
    watches.clear();
}

juce::Array<juce::File> FileSystemWatcher::getWatchedFolders() const
{
    juce::Array<juce::File> folders;

    for (auto* watch : watches)
        folders.add (watch->folder);

    return folders;
}

// Under the delivery lock, which a delivery holds while it calls the listeners: a listener
// removed on another thread is not called any more once this returns.
void FileSystemWatcher::addListener (Listener* listener)
{
    const juce::ScopedLock sl (delivery->lock);
    listeners.add (listener);
}

void FileSystemWatcher::removeListener (Listener* listener)
{
    const juce::ScopedLock sl (delivery->lock);
    listeners.remove (listener);
}

void FileSystemWatcher::deliver (const juce::File& folder, const juce::File& file, FileSystemEvent event)
{
    // An event of a folder that was removed from the watch list meanwhile is dropped.
    if (! getWatchedFolders().contains (folder))
        return;

    listeners.call ([&] (Listener& l) { l.fileChanged (file, event); });
    listeners.call ([&] (Listener& l) { l.folderChanged (folder); });
}
