/*
 * The watcher thread and the destructor meet on one mutex, so the stream is either cancelled at
 * the deadline or left alone once done is set.
 */
#include "cloud/CancelAtDeadline.h"

#include <chrono>

CancelAtDeadline::CancelAtDeadline (juce::WebInputStream& s, int milliseconds) : stream (s)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

    // Started last, when all members it uses exist.
    watcher = std::thread ([this, deadline]
    {
        std::unique_lock<std::mutex> lock (mutex);

        if (wake.wait_until (lock, deadline, [this] { return done; }))
            return;

        expired = true;
        stream.cancel();
    });
}

CancelAtDeadline::~CancelAtDeadline()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        done = true;
    }

    wake.notify_all();
    // The join guarantees that the watcher no longer touches the stream afterwards.
    watcher.join();
}

bool CancelAtDeadline::passed() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return expired;
}

bool CancelAtDeadline::failed() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return expired || stream.isError();
}
