#pragma once

#include <cstddef>
#include <functional>

// Runs work (i) for every i below count on up to maxThreads threads, the calling thread one of
// them, and returns when every call has returned. For decoding pictures side by side where a
// caller waits for all of them (a restore on the host's thread). The work must be safe to run
// concurrently for different i; an exception it throws is dropped.
void parallelFor (size_t count, int maxThreads, const std::function<void (size_t)>& work);

// Enough threads to decode a project's pictures side by side without taking the machine.
constexpr int pictureDecodeThreads = 4;
