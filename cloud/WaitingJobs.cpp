#include "cloud/WaitingJobs.h"

bool hasWaitingJob (const juce::ThreadPool& pool, const juce::String& jobName)
{
    const auto count = [&jobName] (const juce::StringArray& names)
    {
        return std::count (names.begin(), names.end(), jobName);
    };

    // Running jobs first: one that finishes between the two looks is then not taken for a
    // waiting one, and one that starts in between was waiting a moment ago anyway.
    const auto running = count (pool.getNamesOfAllJobs (true));
    return count (pool.getNamesOfAllJobs (false)) > running;
}
