#pragma once

#include "core/SettingsFile.h"
#include "core/SettingsFileLock.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <optional>

// The per-user settings, one file shared by every instance of the plug-in, in this process and
// in others. Several instances write the same file, so a save first re-reads it and writes this
// instance's own changes over what is there, instead of writing its possibly stale copy of
// everything; the file lock beside it makes that one step for every program.
// The files are read only through the strict reader (SettingsFileFormat); a file that is there
// but does not read is left as it is, its values unknown to this instance, until the user
// changes a setting: that save then writes this instance's values in its place.
// Made and destroyed on the message thread (its delayed and retried saves run there); values
// are read, set and saved on any thread.
class SharedSettings : private juce::ChangeListener,
                       private juce::Timer,
                       private juce::AsyncUpdater
{
public:
    SharedSettings() = default;
    ~SharedSettings() override;

    // Reads the files and remembers what the user file held on disk. The options' delay before
    // saving is kept by this object, whose delayed save merges like every other (message thread).
    // Only the XML storage format is read and written.
    void setStorageParameters (const juce::PropertiesFile::Options& newOptions);

    // The user's settings, falling back to the all-users file for keys they lack; and the
    // all-users settings, which this program never writes. None before setStorageParameters.
    SettingsFile* getUserSettings() noexcept { return user.get(); }
    SettingsFile* getCommonSettings() noexcept { return common.get(); }

    // A copy of the user settings, taken under their own lock.
    juce::StringPairArray userValues();

    // Writes this instance's unsaved changes, merged over the file's current content. On the
    // message thread this waits for the file lock for a bounded time; on any other thread the
    // save is posted to the message thread and the caller never waits. Returns true when
    // nothing is left to write; false when the save is left pending (posted, the lock held by
    // another program for the whole wait, the file not writable, a damaged file kept): a failed
    // save is logged and tried again later, the values stay in memory.
    bool saveIfNeeded();

    // Takes the other instances' changes from disk, keeping this instance's unsaved ones.
    // A file that is missing, damaged or empty leaves the live values as they are. Reading needs
    // no lock (files are replaced whole); only saving own changes left takes it. Message thread.
    void reloadFromDisk();

    // The user changed a setting: the next save may replace a damaged file.
    void markChangedByUser();

    // How long a save waits for another holder of the file lock, and how long after a failed
    // save the next try comes (message thread).
    void setLockWaitMs (int milliseconds) noexcept { lockWaitMs = milliseconds; }
    void setRetryDelayMs (int milliseconds) noexcept { retryDelayMs = milliseconds; }
    static constexpr int defaultRetryDelayMs = 3000;

    // Values of a settings file as stored on disk; none when it is missing, damaged or empty.
    static std::optional<juce::StringPairArray> readFile (const juce::File& file, bool ignoreCaseOfKeys);

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    void handleAsyncUpdate() override;

    bool saveNow();
    bool saveHoldingLocks (SettingsFile& live);
    bool saveFailed (const juce::String& reason);
    void mergeDiskState (SettingsFile& live, const juce::StringPairArray& disk);

    std::unique_ptr<SettingsFile> common, user;

    // The user file's values as this instance last read or wrote them: the base against which
    // its own unsaved changes are told apart. Guarded by the user settings' own lock, as is
    // `changedByUser`.
    juce::StringPairArray lastDiskState;
    bool changedByUser = false;
    bool ignoreCaseOfKeys = false;
    int millisecondsBeforeSaving = -1;
    std::atomic<int> lockWaitMs { SettingsFileLock::defaultWaitMs };
    std::atomic<int> retryDelayMs { defaultRetryDelayMs };

    // Under mergeLock: a run of failed saves is logged once, with its end.
    bool failing = false;
    bool damagedFileLogged = false;

    // Keeps a save and a re-read from interleaving: a re-read of the file as it was just before
    // another thread's save would otherwise take that save's values as the file's and drop them.
    // Taken before the file lock.
    juce::CriticalSection mergeLock;

    JUCE_DECLARE_NON_COPYABLE (SharedSettings)
};
