#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Held around every read-merge-write of the shared settings file, so that two programs (or two
// instances in one program) never interleave theirs: the one that read the file before the
// other's write would otherwise write its stale copy over it. The lock is a file beside the
// settings file. It is tried without blocking until the wait is over: a program that stopped
// while holding it must not freeze the host's message thread.
// Not re-entrant: a thread that holds it must not take it again.
class SettingsFileLock
{
public:
    static constexpr int defaultWaitMs = 2000;

    SettingsFileLock (const juce::File& settingsFile, int waitMs = defaultWaitMs);
    ~SettingsFileLock();

    enum class State
    {
        locked,
        busy,          // another holder kept it for the whole wait
        unavailable    // the lock file could not be made or locked (a folder that cannot be written)
    };

    State getState() const noexcept { return state; }
    bool isLocked() const noexcept { return state == State::locked; }

    static juce::File lockFileFor (const juce::File& settingsFile);

private:
    State state = State::unavailable;

   #if JUCE_WINDOWS
    std::unique_ptr<juce::InterProcessLock> lock;
   #else
    int descriptor = -1;
   #endif

    JUCE_DECLARE_NON_COPYABLE (SettingsFileLock)
};
