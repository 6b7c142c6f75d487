#pragma once

#include <juce_core/juce_core.h>

class KelvoroAudioProcessor;

// Sync pool: refreshes the cloud projects document.
class ProjectsSyncJob : public juce::ThreadPoolJob
{
public:
    static constexpr const char* jobName = "Projects sync";

    explicit ProjectsSyncJob (KelvoroAudioProcessor& processor);

    JobStatus runJob() override;

private:
    KelvoroAudioProcessor* const processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProjectsSyncJob)
};
