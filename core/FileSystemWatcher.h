#pragma once

#include <juce_events/juce_events.h>
#include <memory>

// Watches folders and tells its listeners, on the message thread, about every file that was
// created, written, deleted or renamed in them. A folder that does not exist yet is watched
// from the moment it appears. Created, used and destroyed on the message thread; listeners may
// be added and removed on any thread.
class FileSystemWatcher
{
public:
    enum FileSystemEvent
    {
        fileCreated,
        fileDeleted,
        fileUpdated,
        fileRenamedOldName,
        fileRenamedNewName
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void folderChanged (const juce::File& /*folder*/) {}
        virtual void fileChanged (const juce::File& /*file*/, FileSystemEvent /*event*/) {}
    };

    FileSystemWatcher();
    ~FileSystemWatcher();

    void addFolder (const juce::File& folder);
    void removeFolder (const juce::File& folder);
    void removeAllFolders();
    juce::Array<juce::File> getWatchedFolders() const;

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    // How often a missing folder is looked for.
    static constexpr int missingFolderRetryMs = 250;

private:
    class FolderWatch;
    struct Delivery;

    void deliver (const juce::File& folder, const juce::File& file, FileSystemEvent event);

    juce::OwnedArray<FolderWatch> watches;
    juce::ListenerList<Listener> listeners;
    std::shared_ptr<Delivery> delivery;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileSystemWatcher)
};
