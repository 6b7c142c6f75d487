#include "core/KelvoroAudioProcessor.h"

#include "cloud/HeaderText.h"
#include "cloud/InternetCheckJob.h"
#include "cloud/ProjectsSyncJob.h"
#include "cloud/UserSyncJob.h"
#include "cloud/WaitingJobs.h"

// The account side of the cloud client: login, logout, the account status and the 30-second
// sync tick.

// Message thread. Nothing goes out while the host plays or records; a job of a kind that is
// still waiting in the queue is not queued again, so a dead service does not pile them up.
void KelvoroAudioProcessor::timerCallback()
{
    const juce::ScopedLock guard (lifetimeGuard->lock);

    if (! lifetimeGuard->alive || isHostPlaying())
        return;

    if (! hasWaitingJob (syncPool, InternetCheckJob::jobName))
        syncPool.addJob (new InternetCheckJob (*this), true);

    if (! hasWaitingJob (syncPool, UserSyncJob::jobName))
        syncUser (getUserToken());

    int mode = 2;
    {
        const juce::ScopedLock sl (stateLock);
        mode = (int) valueTreeState.state.getProperty ("mode", 2);
    }

    if (mode == 1 && ! hasWaitingJob (syncPool, ProjectsSyncJob::jobName))
        syncPool.addJob (new ProjectsSyncJob (*this), true);
}

// Any thread: the flags are published by the audio thread.
bool KelvoroAudioProcessor::isHostPlaying() const
{
    return hostPlaying.load (std::memory_order_relaxed) || hostRecording.load (std::memory_order_relaxed);
}

// Message thread. The token is stored at once; the user sync decides whether it is good.
void KelvoroAudioProcessor::loginWithToken (const juce::String& token)
{
    // It travels as a header line: a line break in it would add lines of its own.
    if (! isSafeHeaderText (token))
    {
        juce::Logger::writeToLog ("Refused a login token that holds a line break");
        return;
    }

    setUserToken (token);
    appProperties.saveIfNeeded();
    updateAccountStatus();
    syncUser (token);
    triggerChange();
}

// Any thread (the user sync calls it on the pool thread).
void KelvoroAudioProcessor::updateAccountStatus()
{
    const juce::ScopedLock sl (stateLock);

    const auto selected = valueTreeState.state.getProperty ("selectedUserAccountId", "").toString();
    auto& status = appState["status"];
    bool fromAnotherAccount = false;

    if (selected.isNotEmpty())
    {
        const auto logged = status.find ("logged");

        if (logged == status.end() || ! logged->is_boolean() || ! logged->get<bool>())
        {
            fromAnotherAccount = true;
        }
        else
        {
            const auto account = status.find ("userAccountId");
            const auto accountId = account != status.end() && account->is_string() ? account->get<std::string>() : std::string();
            fromAnotherAccount = selected.toStdString() != accountId;
        }
    }

    status["fromAnotherAccount"] = fromAnotherAccount;
}

void KelvoroAudioProcessor::syncUser (const juce::String& token)
{
    syncPool.addJob (new UserSyncJob (*this, token), true);
}

// Message thread. The account fields, the token and the bearer header go under one hold of the
// state lock, so a user sync that is queued or running with the old token sees the logout
// either completely or not at all, and drops its answer.
void KelvoroAudioProcessor::logout()
{
    {
        const juce::ScopedLock sl (stateLock);
        auto& tree = valueTreeState.state;

        clearUserInfo (tree);

        const auto selectedTrack = tree.getProperty ("selectedTrackId", "").toString();
        const auto mode = (int) tree.getProperty ("mode", 1);

        // The pictures of a selected track stay on view after logging out.
        if (mode == 1 && selectedTrack.isEmpty())
        {
            clearSelection (tree);
            projectsDocument = nlohmann::json::object();
        }

        resetAccountStatus();
        setUserToken ({});
        baseRequest.withHeader ("Authorization", {});
    }

    appProperties.saveIfNeeded();
    triggerChange();
}

void KelvoroAudioProcessor::clearUserInfo (juce::ValueTree& tree)
{
    const juce::ScopedLock sl (stateLock);

    for (const auto* key : { "userAccountId", "userId", "userEmail" })
        tree.setProperty (key, juce::String(), nullptr);
}

void KelvoroAudioProcessor::clearSelection (juce::ValueTree& tree)
{
    const juce::ScopedLock sl (stateLock);

    for (const auto* key : { "selectedUserAccountId", "selectedProjectId", "selectedProjectTitle", "selectedVersionId",
                             "selectedVersionTitle", "selectedTrackId", "selectedTrackTitle" })
        tree.setProperty (key, juce::String(), nullptr);
}

// Any thread.
void KelvoroAudioProcessor::resetAccountStatus()
{
    {
        const juce::ScopedLock sl (stateLock);
        userInfo = nlohmann::json::object();

        auto& status = appState["status"];
        status["logged"] = false;
        status["userAccountId"] = nullptr;
        status["userId"] = nullptr;
        status["userEmail"] = nullptr;

        updateAccountStatus();
    }

    triggerChange();
}
