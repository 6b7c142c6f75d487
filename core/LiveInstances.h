#pragma once

#include <juce_core/juce_core.h>

class KelvoroAudioProcessor;

// Every processor alive in this process. A duplicated track restores the same instance id into
// a second instance, and with it the same picture folder: a picture file may only go when no
// other live instance still lists the picture. Any thread.
namespace LiveInstances
{
    // Called at the end of the constructor and at the start of the destructor.
    void add (KelvoroAudioProcessor& processor);
    void remove (KelvoroAudioProcessor& processor);

    // True when a live instance other than `self`, with this instance id, lists the picture.
    // Takes each other instance's stateLock in turn: the caller must not hold its own.
    bool anotherListsPicture (const KelvoroAudioProcessor& self, const juce::String& instanceId,
                              const juce::String& pictureId);
}
