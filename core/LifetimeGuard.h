#pragma once

#include <juce_core/juce_core.h>

// Shared between the processor and every call it posts to the message thread: a posted call runs
// only while the processor is alive, and holds `lock` while it runs so that a destructor on
// another thread waits for a call that has already started.
struct LifetimeGuard
{
    juce::CriticalSection lock;
    bool alive = true;
};
