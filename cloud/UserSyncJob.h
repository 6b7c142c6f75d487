#pragma once

#include <juce_core/juce_core.h>

class KelvoroAudioProcessor;

// Sync pool: asks the service who the holder of the token is and updates the account status.
// The answer counts only while the token is still the stored one: after a logout or a newer
// login it is dropped, so a late answer neither logs the user back in nor out. Queued without a
// token, it ends what is left of a login that another instance has logged out.
class UserSyncJob : public juce::ThreadPoolJob
{
public:
    static constexpr const char* jobName = "User sync";

    UserSyncJob (KelvoroAudioProcessor& processor, const juce::String& token);

    JobStatus runJob() override;

private:
    void sync();
    void forgetEndedLogin();

    KelvoroAudioProcessor* const processor;
    const juce::String token;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserSyncJob)
};
