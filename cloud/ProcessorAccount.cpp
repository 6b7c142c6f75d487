#include "core/KelvoroAudioProcessor.h"

// The account side of the cloud client: login, the 30-second sync tick.

// Message thread.
void KelvoroAudioProcessor::timerCallback()
{
    const juce::ScopedLock guard (lifetimeGuard->lock);

    if (! lifetimeGuard->alive || isHostPlaying())
        return;
}

bool KelvoroAudioProcessor::isHostPlaying() const
{
    return hostPlaying.load (std::memory_order_relaxed) || hostRecording.load (std::memory_order_relaxed);
}

void KelvoroAudioProcessor::loginWithToken (const juce::String& token)
{
    setUserToken (token);
    appProperties.saveIfNeeded();
    updateAccountStatus();
    syncUser (token);
    triggerChange();
}

void KelvoroAudioProcessor::updateAccountStatus()
{
}

void KelvoroAudioProcessor::syncUser (const juce::String&)
{
}

void KelvoroAudioProcessor::logout()
{
}

void KelvoroAudioProcessor::clearUserInfo (juce::ValueTree&)
{
}

void KelvoroAudioProcessor::clearSelection (juce::ValueTree&)
{
}

void KelvoroAudioProcessor::resetAccountStatus()
{
}
