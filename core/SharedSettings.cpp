#include "core/SharedSettings.h"

namespace
{
// The values of `local` that differ from `base` (changed or added), and the keys it dropped.
void applyLocalChanges (const juce::StringPairArray& local, const juce::StringPairArray& base,
                        juce::StringPairArray& target)
{
    const auto& keys = local.getAllKeys();
    const auto& values = local.getAllValues();

    for (int i = 0; i < keys.size(); ++i)
        if (! base.containsKey (keys[i]) || base[keys[i]] != values[i])
            target.set (keys[i], values[i]);

    for (const auto& key : base.getAllKeys())
        if (! local.containsKey (key))
            target.remove (juce::StringRef (key));
}
} // namespace

SharedSettings::~SharedSettings()
{
    // The base class would write the whole copy when its files close; write the merge instead.
    saveIfNeeded();
}

void SharedSettings::setStorageParameters (const juce::PropertiesFile::Options& newOptions)
{
    juce::ApplicationProperties::setStorageParameters (newOptions);
    ignoreCaseOfKeys = newOptions.ignoreCaseOfKeyNames;

    if (auto* user = getUserSettings())
    {
        const juce::ScopedLock sl (user->getLock());
        lastDiskState = user->getAllProperties();
    }
}

std::optional<juce::StringPairArray> SharedSettings::readFile (const juce::File& file, bool ignoreCase)
{
    if (! file.existsAsFile() || file.getSize() == 0)
        return std::nullopt;

    juce::PropertiesFile::Options readOnly;
    readOnly.doNotSave = true;
    readOnly.millisecondsBeforeSaving = -1;
    readOnly.ignoreCaseOfKeyNames = ignoreCase;

    juce::PropertiesFile copy (file, readOnly);

    if (! copy.isValidFile() || copy.getAllProperties().size() == 0)
        return std::nullopt;

    return copy.getAllProperties();
}

void SharedSettings::mergeDiskState (juce::PropertiesFile& live, const juce::StringPairArray& disk)
{
    const juce::ScopedLock sl (live.getLock());
    auto merged = disk;
    applyLocalChanges (live.getAllProperties(), lastDiskState, merged);
    lastDiskState = disk;

    // Assigned in place, not through setValue: taking the file's values is not a change to save.
    live.getAllProperties() = merged;
}

bool SharedSettings::saveIfNeeded()
{
    const juce::ScopedLock merging (mergeLock);
    auto* user = getUserSettings();

    if (user == nullptr || ! user->needsToBeSaved())
        return true;

    if (auto disk = readFile (user->getFile(), ignoreCaseOfKeys))
        mergeDiskState (*user, *disk);

    const juce::ScopedLock sl (user->getLock());

    if (! user->save())
        return false;

    lastDiskState = user->getAllProperties();
    return true;
}

void SharedSettings::reloadFromDisk()
{
    const juce::ScopedLock merging (mergeLock);
    auto* user = getUserSettings();

    if (user == nullptr)
        return;

    if (auto disk = readFile (user->getFile(), ignoreCaseOfKeys))
    {
        mergeDiskState (*user, *disk);

        // Values are now what the file holds, plus this instance's own unsaved changes.
        bool ownChangesLeft = false;
        {
            const juce::ScopedLock sl (user->getLock());
            ownChangesLeft = user->getAllProperties() != lastDiskState;
            user->setNeedsToBeSaved (ownChangesLeft);
        }

        if (ownChangesLeft)
            saveIfNeeded();
    }
    else
    {
        saveIfNeeded();
    }

    if (auto* common = getCommonSettings (false); common != nullptr && common != user)
    {
        if (auto disk = readFile (common->getFile(), ignoreCaseOfKeys))
        {
            const juce::ScopedLock sl (common->getLock());
            common->getAllProperties() = *disk;
        }
    }
}
