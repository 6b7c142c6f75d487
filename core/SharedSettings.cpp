#include "core/SharedSettings.h"

#include "core/SettingsFileLock.h"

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
    stopTimer();

    if (auto* user = getUserSettings())
        user->removeChangeListener (this);

    // The base class would write the whole copy when its files close; write the merge instead.
    saveIfNeeded();
}

void SharedSettings::setStorageParameters (const juce::PropertiesFile::Options& newOptions)
{
    // The files' own timer would write their whole copy: the delay is kept here instead.
    auto fileOptions = newOptions;
    fileOptions.millisecondsBeforeSaving = -1;
    millisecondsBeforeSaving = newOptions.millisecondsBeforeSaving;

    juce::ApplicationProperties::setStorageParameters (fileOptions);
    ignoreCaseOfKeys = newOptions.ignoreCaseOfKeyNames;

    if (auto* user = getUserSettings())
    {
        {
            const juce::ScopedLock sl (user->getLock());
            lastDiskState = user->getAllProperties();
        }

        user->addChangeListener (this);
    }
}

juce::StringPairArray SharedSettings::userValues()
{
    auto* user = getUserSettings();
    const juce::ScopedLock sl (user->getLock());
    return user->getAllProperties();
}

// Message thread, after a value was set on any thread.
void SharedSettings::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (millisecondsBeforeSaving > 0)
        startTimer (millisecondsBeforeSaving);
    else if (millisecondsBeforeSaving == 0)
        saveIfNeeded();
}

void SharedSettings::timerCallback()
{
    stopTimer();
    saveIfNeeded();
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

    const SettingsFileLock fileLock (user->getFile());
    return saveHoldingLocks (*user);
}

bool SharedSettings::saveHoldingLocks (juce::PropertiesFile& user)
{
    if (! user.needsToBeSaved())
        return true;

    if (auto disk = readFile (user.getFile(), ignoreCaseOfKeys))
        mergeDiskState (user, *disk);

    const juce::ScopedLock sl (user.getLock());

    if (! user.save())
        return false;

    lastDiskState = user.getAllProperties();
    return true;
}

void SharedSettings::reloadFromDisk()
{
    const juce::ScopedLock merging (mergeLock);
    auto* user = getUserSettings();

    if (user == nullptr)
        return;

    const SettingsFileLock fileLock (user->getFile());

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
            saveHoldingLocks (*user);
    }
    else
    {
        saveHoldingLocks (*user);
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
