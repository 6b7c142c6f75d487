#pragma once

#include <juce_core/juce_core.h>

class KelvoroAudioProcessor;

// Sync pool: asks the service root whether the web service can be reached and records the
// answer in the status "internet".
class InternetCheckJob : public juce::ThreadPoolJob
{
public:
    static constexpr const char* jobName = "Internet check sync";

    explicit InternetCheckJob (KelvoroAudioProcessor& processor);

    JobStatus runJob() override;

private:
    KelvoroAudioProcessor* const processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternetCheckJob)
};
