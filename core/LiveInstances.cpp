#include "core/LiveInstances.h"

#include "core/KelvoroAudioProcessor.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace LiveInstances
{
namespace
{
// Taken before any instance's stateLock, never while one is held.
std::mutex registryMutex;
std::vector<KelvoroAudioProcessor*> registry;
} // namespace

void add (KelvoroAudioProcessor& processor)
{
    const std::lock_guard<std::mutex> lock (registryMutex);
    registry.push_back (&processor);
}

// Waits for a look-up that is reading this instance right now.
void remove (KelvoroAudioProcessor& processor)
{
    const std::lock_guard<std::mutex> lock (registryMutex);
    registry.erase (std::remove (registry.begin(), registry.end(), &processor), registry.end());
}

bool anotherListsPicture (const KelvoroAudioProcessor& self, const juce::String& instanceId, const juce::String& pictureId)
{
    const std::lock_guard<std::mutex> lock (registryMutex);

    for (auto* other : registry)
    {
        if (other == &self)
            continue;

        const juce::ScopedLock sl (other->stateLock);

        if (other->valueTreeState.state.getProperty ("instanceId").toString() == instanceId
            && other->pictureDataUrls.find (pictureId) != other->pictureDataUrls.end())
            return true;
    }

    return false;
}
} // namespace LiveInstances
