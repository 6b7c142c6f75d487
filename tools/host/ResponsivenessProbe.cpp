#include "tools/host/ResponsivenessProbe.h"

ResponsivenessProbe::ResponsivenessProbe() : juce::Thread ("message thread probe")
{
    startThread();
}

ResponsivenessProbe::~ResponsivenessProbe()
{
    stopThread (2000);
}

double ResponsivenessProbe::takeLongestLatencyMs()
{
    return shared->longestMs.exchange (0.0);
}

void ResponsivenessProbe::run()
{
    while (! threadShouldExit())
    {
        // One question at a time: the next is asked 50 ms after the answer, so a long block
        // shows as one long latency.
        auto answered = std::make_shared<juce::WaitableEvent>();
        const auto asked = juce::Time::getMillisecondCounterHiRes();

        juce::MessageManager::callAsync ([answered, asked, state = shared] {
            const auto latency = juce::Time::getMillisecondCounterHiRes() - asked;

            for (auto longest = state->longestMs.load(); latency > longest
                 && ! state->longestMs.compare_exchange_weak (longest, latency);)
            {
            }

            answered->signal();
        });

        while (! threadShouldExit() && ! answered->wait (100))
        {
        }

        wait (50);
    }
}
