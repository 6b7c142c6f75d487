#pragma once

#include "tests/support/TestDeadline.h"

#include <juce_events/juce_events.h>
#include <functional>

// Every test program runs with HOME, TMPDIR and the XDG folders inside a temporary folder of its
// own, so no test reads or writes the real user's settings; JUCE's message thread runs on a
// thread of its own while the tests run on the main thread.
namespace TestEnvironment
{
    // The temporary folder that is HOME for this test program.
    juce::File home();

    // Runs the function on the message thread and waits for it.
    void runOnMessageThread (std::function<void()> work);

    // Waits until everything posted to the message thread before this call has run.
    void drainMessageThread();

    // Polls the condition on the message thread until it holds or the time is up.
    bool waitUntil (std::function<bool()> condition, int timeoutMs = testDeadlineMs);
}
