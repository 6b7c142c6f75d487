#include "core/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

void parallelFor (size_t count, int maxThreads, const std::function<void (size_t)>& work)
{
    std::atomic<size_t> next { 0 };

    const auto drain = [&]
    {
        for (size_t i = next++; i < count; i = next++)
        {
            try
            {
                work (i);
            }
            catch (...)
            {
                // Nothing may leave a worker; the entry simply stays without a result.
            }
        }
    };

    const auto helpers = std::min (count, (size_t) std::max (1, maxThreads)) - (count > 0 ? 1 : 0);
    std::vector<std::thread> threads;
    threads.reserve (helpers);

    for (size_t t = 0; t < helpers; ++t)
    {
        try
        {
            threads.emplace_back (drain);
        }
        catch (const std::system_error&)
        {
            break;   // no more threads to be had: the others and this one do the rest
        }
    }

    drain();

    for (auto& thread : threads)
        thread.join();
}
