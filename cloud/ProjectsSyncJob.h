#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

class KelvoroAudioProcessor;

// Sync pool: refreshes the cloud projects document, completed with the selected project when
// the service's list lacks it. The answer is taken only while the login and the selection it
// was asked for still stand, so a late answer neither brings data back after a logout nor
// overwrites what the user changed meanwhile.
class ProjectsSyncJob : public juce::ThreadPoolJob
{
public:
    static constexpr const char* jobName = "Projects sync";

    explicit ProjectsSyncJob (KelvoroAudioProcessor& processor);

    JobStatus runJob() override;

    // "/projects/<id>" as a JSON Pointer: "~" and "/" in the id escaped.
    static std::string projectPointer (const std::string& projectId);

private:
    void sync();

    KelvoroAudioProcessor* const processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProjectsSyncJob)
};
