#include "core/KelvoroAudioProcessor.h"

// Changes the user makes in the cloud: new projects and tracks, picture descriptions, the mode.

bool KelvoroAudioProcessor::createProject (juce::String)
{
    return false;
}

bool KelvoroAudioProcessor::createTrack (juce::String)
{
    return false;
}

void KelvoroAudioProcessor::editPictureDescription (juce::String, juce::String)
{
}

bool KelvoroAudioProcessor::canSwitchMode()
{
    return false;
}

void KelvoroAudioProcessor::setMode (int)
{
}
