/*
 * Both triggerChange overloads either write "trigger" under stateLock or, when mustPost says so,
 * post themselves through postToMessageThread and return.
 */
#include "core/KelvoroAudioProcessor.h"

// Change notification: the editor listens to the tree property "trigger". It is set on the
// message thread; calls from other threads are posted there.

namespace
{
// Without a message manager there is nothing to post to, so the caller carries on directly.
bool mustPost()
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager != nullptr && ! messageManager->isThisTheMessageThread();
}
} // namespace

void KelvoroAudioProcessor::triggerChange()
{
    if (mustPost())
    {
        postToMessageThread ([this] { triggerChange(); });
        return;
    }

    const juce::ScopedLock sl (stateLock);
    valueTreeState.state.setProperty ("trigger", "null", nullptr);
    valueTreeState.state.setProperty ("trigger", juce::Random::getSystemRandom().nextInt64(), nullptr);
}

void KelvoroAudioProcessor::triggerChange (const std::string& key)
{
    if (mustPost())
    {
        postToMessageThread ([this, key] { triggerChange (key); });
        return;
    }

    const juce::ScopedLock sl (stateLock);
    // A tree reports only values that differ, so "null" goes in first: "pictures" sent twice still
    // notifies twice.
    valueTreeState.state.setProperty ("trigger", "null", nullptr);
    valueTreeState.state.setProperty ("trigger", juce::String::fromUTF8 (key.c_str()), nullptr);
}

void KelvoroAudioProcessor::postToMessageThread (std::function<void()> work)
{
    // The lambda shares the guard, so it can check alive even after the processor is gone.
    juce::MessageManager::callAsync ([guard = lifetimeGuard, work = std::move (work)]
    {
        const juce::ScopedLock sl (guard->lock);

        if (guard->alive)
            work();
    });
}
