#include "core/KelvoroAudioProcessor.h"

// Local mode's network side: the HTTP receiver and its DNS-SD advertisement.

void KelvoroAudioProcessor::enableLocal()
{
}

void KelvoroAudioProcessor::disableLocal()
{
    bonjourService.reset();
    httpServer.reset();

    if (serverThread.has_value() && serverThread->joinable())
        serverThread->join();

    serverThread.reset();
    localPort = 0;
}

void KelvoroAudioProcessor::setLocalTrackTitle (const juce::String&)
{
}

void KelvoroAudioProcessor::enableBonjour (juce::uint16)
{
}
