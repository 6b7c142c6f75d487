#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

// Measures how long the message thread keeps others waiting: every 50 ms it posts a message
// and records how late it ran. A block of the message thread for B shows as a latency between
// B - 50 ms and B. Measuring only: the development host's, never the plug-in's.
class ResponsivenessProbe : private juce::Thread
{
public:
    ResponsivenessProbe();
    ~ResponsivenessProbe() override;

    // The longest latency since the last call, in milliseconds; starts over.
    double takeLongestLatencyMs();

private:
    void run() override;

    struct Shared
    {
        std::atomic<double> longestMs { 0.0 };
    };

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};
