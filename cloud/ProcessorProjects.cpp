#include "core/KelvoroAudioProcessor.h"

// The cloud projects: sync, selection and the pictures of the selected track.

void KelvoroAudioProcessor::syncProjects()
{
}

void KelvoroAudioProcessor::setProjects (nlohmann::json)
{
}

std::optional<juce::String> KelvoroAudioProcessor::findLatestVersionId (juce::String)
{
    return std::nullopt;
}

void KelvoroAudioProcessor::setSelectedTrackId (juce::String)
{
}

void KelvoroAudioProcessor::selectProject (juce::String)
{
}

void KelvoroAudioProcessor::downloadPicture (juce::String)
{
}

void KelvoroAudioProcessor::refreshTrackPictures()
{
}
