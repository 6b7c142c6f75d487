#include "core/SettingsFile.h"

SettingsFile::SettingsFile (const juce::File& fileOnDisk, bool ignoreCase)
    : juce::PropertySet (ignoreCase), file (fileOnDisk)
{
}

bool SettingsFile::needsToBeSaved() const
{
    const juce::ScopedLock sl (getLock());
    return needsWriting;
}

void SettingsFile::setNeedsToBeSaved (bool needed)
{
    const juce::ScopedLock sl (getLock());
    needsWriting = needed;
}

// Called by the set under its lock, on the thread that changed the value.
void SettingsFile::propertyChanged()
{
    needsWriting = true;
    sendChangeMessage();
}
