#pragma once

#include <juce_core/juce_core.h>

// Whether the pool holds a job of that name that has not started yet. The sync tick uses it so
// that jobs do not pile up behind a request that hangs on a dead service.
bool hasWaitingJob (const juce::ThreadPool& pool, const juce::String& jobName);
