#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <optional>

// The per-user settings, one file shared by every instance of the plug-in, in this process and
// in others. Several instances write the same file, so a save first re-reads it and writes this
// instance's own changes over what is there, instead of writing its possibly stale copy of
// everything; the file lock beside it makes that one step for every program.
// Made and destroyed on the message thread (its delayed save runs there); values are read, set
// and saved on any thread.
class SharedSettings : public juce::ApplicationProperties,
                       private juce::ChangeListener,
                       private juce::Timer
{
public:
    SharedSettings() = default;
    ~SharedSettings() override;

    // Opens the files and remembers what the user file held on disk. The options' delay before
    // saving is kept by this object, whose delayed save merges like every other (message thread).
    void setStorageParameters (const juce::PropertiesFile::Options& newOptions);

    // A copy of the user settings, taken under their own lock.
    juce::StringPairArray userValues();

    // Writes this instance's unsaved changes, merged over the file's current content.
    // Returns false when the file could not be written (the values stay in memory).
    bool saveIfNeeded();

    // Takes the other instances' changes from disk, keeping this instance's unsaved ones.
    // A file that is missing, unreadable or empty leaves the live values as they are.
    void reloadFromDisk();

    // Values of a settings file as stored on disk; none when it is missing, unreadable or empty.
    static std::optional<juce::StringPairArray> readFile (const juce::File& file, bool ignoreCaseOfKeys);

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    bool saveHoldingLocks (juce::PropertiesFile& user);
    void mergeDiskState (juce::PropertiesFile& live, const juce::StringPairArray& disk);

    // The user file's values as this instance last read or wrote them: the base against which
    // its own unsaved changes are told apart. Guarded by the user settings' own lock.
    juce::StringPairArray lastDiskState;
    bool ignoreCaseOfKeys = false;
    int millisecondsBeforeSaving = -1;

    // Keeps a save and a re-read from interleaving: a re-read of the file as it was just before
    // another thread's save would otherwise take that save's values as the file's and drop them.
    // Taken before the file lock.
    juce::CriticalSection mergeLock;

    JUCE_DECLARE_NON_COPYABLE (SharedSettings)
};
