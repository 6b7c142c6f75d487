#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <mutex>
#include <thread>

// Gives a web stream an end: the per-read time-out alone lets a service that trickles bytes
// hold the calling thread (for the edits, the message thread) for as long as it likes. A thread
// of its own waits until the deadline and then cancels the stream. Created and destroyed on the
// stream's thread, around the stream's whole use.
class CancelAtDeadline
{
public:
    CancelAtDeadline (juce::WebInputStream& stream, int milliseconds);
    ~CancelAtDeadline();

    // The deadline has passed and the stream was cancelled.
    bool passed() const;

    // The deadline has passed, or the stream reports an error. Asks the stream under the same
    // lock as the cancellation, which changes what the stream's own check reads.
    bool failed() const;

private:
    juce::WebInputStream& stream;
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool done = false, expired = false;
    std::thread watcher;

    JUCE_DECLARE_NON_COPYABLE (CancelAtDeadline)
};
