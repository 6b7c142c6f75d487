#include "cloud/ProjectsSyncJob.h"

#include "core/KelvoroAudioProcessor.h"

ProjectsSyncJob::ProjectsSyncJob (KelvoroAudioProcessor& p)
    : juce::ThreadPoolJob (jobName), processor (&p)
{
}

juce::ThreadPoolJob::JobStatus ProjectsSyncJob::runJob()
{
    // The projects request and its answer handling are not wired in yet.
    juce::ignoreUnused (processor);
    return jobHasFinished;
}
