// Work spread over a few threads: every index exactly once, whatever the count.
#include "core/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

// Runs parallelFor over several item and thread counts and counts the calls per index in atomics,
// so a skipped or repeated index shows up even when one call throws.
TEST (ParallelFor, RunsEveryIndexOnceAndSurvivesAThrowingOne)
{
    const struct { size_t count; int threads; } cases[] = {
        { 0, 4 }, { 1, 4 }, { 3, 4 }, { 50, 4 }, { 50, 1 }, { 7, 0 },
    };

    for (const auto& c : cases)
    {
        std::vector<std::atomic<int>> runs (c.count);

        parallelFor (c.count, c.threads, [&] (size_t i)
        {
            ++runs[i];

            // Only counts of 3 and more reach this throw; the cases 0 and 1 end before it.
            if (i == 2)
                throw std::runtime_error ("one picture failed");
        });

        for (size_t i = 0; i < c.count; ++i)
            EXPECT_EQ (runs[i].load(), 1) << c.count << " on " << c.threads << ", index " << i;
    }
}
