#include "core/SharedSettings.h"

#include "core/SettingsFileFormat.h"

#include <utility>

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

// A file that reads but holds no value is taken as missing: merging with it would drop every
// value this instance has not changed itself.
bool holdsValues (const SettingsFileFormat::Contents& contents)
{
    return contents.status == SettingsFileFormat::Contents::Status::read && contents.values.size() > 0;
}

bool isDamaged (const SettingsFileFormat::Contents& contents)
{
    return contents.status == SettingsFileFormat::Contents::Status::damaged;
}

bool onTheMessageThread()
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager == nullptr || messageManager->isThisTheMessageThread();
}
} // namespace

SharedSettings::~SharedSettings()
{
    cancelPendingUpdate();
    stopTimer();

    if (user != nullptr)
        user->removeChangeListener (this);

    // The last save merges under the lock like every other; nothing writes after it.
    if (! saveNow())
        juce::Logger::writeToLog ("Settings: changes of this instance could not be saved before it closed");
}

void SharedSettings::setStorageParameters (const juce::PropertiesFile::Options& newOptions)
{
    jassert (newOptions.storageFormat == juce::PropertiesFile::storeAsXML);
    jassert (user == nullptr);

    millisecondsBeforeSaving = newOptions.millisecondsBeforeSaving;
    ignoreCaseOfKeys = newOptions.ignoreCaseOfKeyNames;

    auto commonOptions = newOptions;
    commonOptions.commonToAllUsers = true;
    auto userOptions = newOptions;
    userOptions.commonToAllUsers = false;

    common = std::make_unique<SettingsFile> (commonOptions.getDefaultFile(), ignoreCaseOfKeys);
    user = std::make_unique<SettingsFile> (userOptions.getDefaultFile(), ignoreCaseOfKeys);
    user->setFallbackPropertySet (common.get());

    if (const auto disk = SettingsFileFormat::read (common->getFile(), ignoreCaseOfKeys); holdsValues (disk))
        common->getAllProperties() = disk.values;

    const auto disk = SettingsFileFormat::read (user->getFile(), ignoreCaseOfKeys);

    if (isDamaged (disk))
        juce::Logger::writeToLog ("Settings: " + user->getFile().getFullPathName()
                                  + " does not read as a settings file; it is left as it is until a setting is changed");

    {
        const juce::ScopedLock sl (user->getLock());
        user->getAllProperties() = disk.values;
        lastDiskState = disk.values;
    }

    user->addChangeListener (this);
}

juce::StringPairArray SharedSettings::userValues()
{
    const juce::ScopedLock sl (user->getLock());
    return user->getAllProperties();
}

void SharedSettings::markChangedByUser()
{
    if (user == nullptr)
        return;

    const juce::ScopedLock sl (user->getLock());
    changedByUser = true;
}

// Message thread, after a value was set on any thread.
void SharedSettings::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (millisecondsBeforeSaving > 0)
        startTimer (millisecondsBeforeSaving);
    else if (millisecondsBeforeSaving == 0)
        saveNow();
}

void SharedSettings::timerCallback()
{
    stopTimer();
    saveNow();
}

void SharedSettings::handleAsyncUpdate()
{
    saveNow();
}

std::optional<juce::StringPairArray> SharedSettings::readFile (const juce::File& file, bool ignoreCase)
{
    auto contents = SettingsFileFormat::read (file, ignoreCase);

    if (! holdsValues (contents))
        return std::nullopt;

    return std::move (contents.values);
}

void SharedSettings::mergeDiskState (SettingsFile& live, const juce::StringPairArray& disk)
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
    if (user == nullptr || ! user->needsToBeSaved())
        return true;

    if (! onTheMessageThread())
    {
        triggerAsyncUpdate();
        return false;
    }

    return saveNow();
}

// Message thread (or a program without one).
bool SharedSettings::saveNow()
{
    const juce::ScopedLock merging (mergeLock);

    if (user == nullptr || ! user->needsToBeSaved())
        return true;

    const SettingsFileLock fileLock (user->getFile(), lockWaitMs);

    // Without a lock file at all (a folder that cannot be written) the write below tells.
    if (fileLock.getState() == SettingsFileLock::State::busy)
        return saveFailed ("the settings file is locked by another program");

    return saveHoldingLocks (*user);
}

bool SharedSettings::saveHoldingLocks (SettingsFile& live)
{
    if (! live.needsToBeSaved())
        return true;

    const auto disk = SettingsFileFormat::read (live.getFile(), ignoreCaseOfKeys);

    if (isDamaged (disk))
    {
        bool byUser = false;
        {
            const juce::ScopedLock sl (live.getLock());
            byUser = changedByUser;
        }

        // Kept until the user changes a setting; no retry meanwhile, the file will not mend.
        if (! byUser)
        {
            if (! std::exchange (damagedFileLogged, true))
                juce::Logger::writeToLog ("Settings: not saved, " + live.getFile().getFullPathName()
                                          + " does not read as a settings file and is kept until a setting is changed");
            return false;
        }
    }
    else if (holdsValues (disk))
    {
        mergeDiskState (live, disk.values);
    }

    const juce::ScopedLock sl (live.getLock());

    if (! SettingsFileFormat::write (live.getFile(), live.getAllProperties()))
        return saveFailed ("the settings file could not be written");

    lastDiskState = live.getAllProperties();
    live.setNeedsToBeSaved (false);
    changedByUser = false;
    damagedFileLogged = false;

    if (std::exchange (failing, false))
        juce::Logger::writeToLog ("Settings: saved again");

    return true;
}

bool SharedSettings::saveFailed (const juce::String& reason)
{
    if (! std::exchange (failing, true))
        juce::Logger::writeToLog ("Settings: not saved, " + reason + "; trying again later");

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer (juce::jmax (1, retryDelayMs.load()));

    return false;
}

void SharedSettings::reloadFromDisk()
{
    const juce::ScopedLock merging (mergeLock);

    if (user == nullptr)
        return;

    const auto disk = SettingsFileFormat::read (user->getFile(), ignoreCaseOfKeys);

    if (holdsValues (disk))
    {
        mergeDiskState (*user, disk.values);

        // Values are now what the file holds, plus this instance's own unsaved changes.
        const juce::ScopedLock sl (user->getLock());
        user->setNeedsToBeSaved (user->getAllProperties() != lastDiskState);
    }

    // Own changes left (or a file that went missing while some were pending) are written now.
    if (! isDamaged (disk))
        saveNow();

    if (const auto commonDisk = SettingsFileFormat::read (common->getFile(), ignoreCaseOfKeys); holdsValues (commonDisk))
    {
        const juce::ScopedLock sl (common->getLock());
        common->getAllProperties() = commonDisk.values;
    }
}
