#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Held around every read-merge-write of the shared settings file, so that two programs (or two
// instances in one program) never interleave theirs: the one that read the file before the
// other's write would otherwise write its stale copy over it. The lock is a file beside the
// settings file; it blocks until every other holder, in this process or another, has let go.
// Not re-entrant: a thread that holds it must not take it again.
class SettingsFileLock
{
public:
    explicit SettingsFileLock (const juce::File& settingsFile);
    ~SettingsFileLock();

    // False when the lock file could not be made (for example in a folder that cannot be
    // written); the caller goes on without it, as the file itself will not be written either.
    bool isLocked() const noexcept;

    static juce::File lockFileFor (const juce::File& settingsFile);

private:
   #if JUCE_WINDOWS
    std::unique_ptr<juce::InterProcessLock> lock;
    bool locked = false;
   #else
    int descriptor = -1;
   #endif

    JUCE_DECLARE_NON_COPYABLE (SettingsFileLock)
};
