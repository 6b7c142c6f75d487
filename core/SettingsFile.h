#pragma once

#include <juce_events/juce_events.h>

// The values of one settings file as this instance holds them in memory. It neither reads nor
// writes the file itself (SharedSettings does, through SettingsFileFormat), so nothing can write
// the whole copy over another program's changes behind the merge. Values are read and set on
// any thread under the set's own lock; a change is broadcast to the message thread.
class SettingsFile : public juce::PropertySet,
                     public juce::ChangeBroadcaster
{
public:
    SettingsFile (const juce::File& fileOnDisk, bool ignoreCase);

    const juce::File& getFile() const noexcept { return file; }

    // True after a value was set, until a save wrote it.
    bool needsToBeSaved() const;
    void setNeedsToBeSaved (bool needed);

private:
    void propertyChanged() override;

    const juce::File file;
    bool needsWriting = false;   // guarded by getLock()

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
};
