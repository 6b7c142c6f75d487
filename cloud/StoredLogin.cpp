#include "cloud/StoredLogin.h"

#include "core/KelvoroAudioProcessor.h"
#include "core/TokenStore.h"

juce::String readStoredLogin (KelvoroAudioProcessor& processor)
{
    // The user's own file only: the all-users file never provides a login.
    auto& user = *processor.appProperties.getUserSettings();
    const juce::ScopedLock sl (user.getLock());
    return user.getAllProperties()["userToken"];
}

juce::String tokenOfStoredLogin (const juce::String& storedLogin)
{
    const auto sealer = TokenSealer::createForCurrentUser();
    return TokenStore::fromStoredForm (storedLogin, *sealer);
}
