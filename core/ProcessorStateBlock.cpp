#include "core/KelvoroAudioProcessor.h"

// The state block the host saves with its project.

void KelvoroAudioProcessor::getStateInformation (juce::MemoryBlock&)
{
}

void KelvoroAudioProcessor::setStateInformation (const void*, int)
{
}
