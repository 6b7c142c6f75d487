#include "core/KelvoroAudioProcessor.h"

#include "core/TokenStore.h"

// The per-user settings, the login token and the toast queue.

juce::PropertiesFile::Options KelvoroAudioProcessor::getPropertiesFileOptions() const
{
    juce::PropertiesFile::Options options;
    options.applicationName = getName();
    options.filenameSuffix = ".ini";
    options.folderName = {};
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

//==============================================================================
namespace
{
// The stored token, from the user's own file only: the all-users file never provides one.
juce::String storedToken (SettingsFile& user)
{
    const juce::ScopedLock sl (user.getLock());
    return user.getAllProperties()["userToken"];
}
} // namespace

juce::String KelvoroAudioProcessor::getUserToken()
{
    auto sealer = TokenSealer::createForCurrentUser();
    return TokenStore::fromStoredForm (storedToken (*appProperties.getUserSettings()), *sealer);
}

void KelvoroAudioProcessor::setUserToken (const juce::String& token)
{
    auto* user = appProperties.getUserSettings();
    auto sealer = TokenSealer::createForCurrentUser();
    const auto stored = storedToken (*user);

    // Sealing twice gives two different texts: leave an unchanged sealed token alone, so that
    // starting an instance does not rewrite the file every other instance watches.
    if (token.isNotEmpty() && stored.startsWith (TokenStore::marker)
        && TokenStore::fromStoredForm (stored, *sealer) == token)
        return;

    user->setValue ("userToken", TokenStore::toStoredForm (token, *sealer));
    appProperties.markChangedByUser();
}

void KelvoroAudioProcessor::editAppProperty (const juce::String& key, const juce::String& value)
{
    if (key == "userToken")
        setUserToken (value);
    else
        appProperties.getUserSettings()->setValue (key, value);

    appProperties.markChangedByUser();
    triggerChange();
}

// Message thread, for every change in the settings folder, this instance's own saves included.
// The lock file is closed after every save and re-read: it says nothing about the settings.
void KelvoroAudioProcessor::fileChanged (const juce::File& file, FileSystemWatcher::FileSystemEvent)
{
    if (file == SettingsFileLock::lockFileFor (appProperties.getUserSettings()->getFile()))
        return;

    const juce::ScopedLock guard (lifetimeGuard->lock);

    if (! lifetimeGuard->alive)
        return;

    appProperties.reloadFromDisk();
}

//==============================================================================
void KelvoroAudioProcessor::pushToast (const std::string& type, const std::string& message)
{
    const juce::ScopedLock sl (stateLock);
    pendingToasts.push_back ({ { "type", type }, { "message", message } });
}

std::vector<nlohmann::json> KelvoroAudioProcessor::takePendingToasts()
{
    std::vector<nlohmann::json> taken;
    const juce::ScopedLock sl (stateLock);
    taken.swap (pendingToasts);
    return taken;
}
