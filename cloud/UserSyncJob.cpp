#include "cloud/UserSyncJob.h"

#include "cloud/HeaderText.h"
#include "cloud/JsonNesting.h"
#include "cloud/LogFailures.h"
#include "cloud/StoredLogin.h"
#include "core/KelvoroAudioProcessor.h"

namespace
{
// An object or null, whose "user", when present, is an object or null.
bool fitsUserAnswer (const nlohmann::json& answer)
{
    if (answer.is_null())
        return true;

    if (! answer.is_object())
        return false;

    const auto user = answer.find ("user");
    return user == answer.end() || user->is_object() || user->is_null();
}
} // namespace

UserSyncJob::UserSyncJob (KelvoroAudioProcessor& p, const juce::String& t)
    : juce::ThreadPoolJob (jobName), processor (&p), token (t)
{
}

juce::ThreadPoolJob::JobStatus UserSyncJob::runJob()
{
    logFailures ("Error syncing the user", [this] { sync(); });

    return jobHasFinished;
}

void UserSyncJob::sync()
{
    if (token.isEmpty())
    {
        forgetEndedLogin();
        return;
    }

    if (! isSafeHeaderText (token))
        return;

    auto& p = *processor;

    // Logged out or logged in anew since this job was queued: the bearer header must not come
    // back with the old token. From here on the stored login must stay what it is now.
    const auto login = readStoredLogin (p);

    if (tokenOfStoredLogin (login) != token)
        return;

    ApiRequest request;
    {
        const juce::ScopedLock sl (p.stateLock);

        if (readStoredLogin (p) != login)
            return;

        p.baseRequest.withHeader ("Authorization", "Bearer " + token);
        request = p.baseRequest.createGetRequest (juce::String::fromUTF8 (makeApiUrl ("/me").c_str()));
    }

    const auto response = request.execute();

    if (shouldExit())
        return;

    const auto answer = response.statusCode == 200 ? parseBoundedJson (response.bodyText.toStdString())
                                                   : nlohmann::json (nlohmann::json::value_t::discarded);
    {
        const juce::ScopedLock sl (p.stateLock);

        // A logout or another login came in while the request was out: the answer is stale.
        if (readStoredLogin (p) != login)
            return;

        auto& status = p.appState["status"];

        if (response.statusCode == 200)
        {
            status["internet"] = true;

            if (answer.is_discarded() || ! fitsUserAnswer (answer))
            {
                p.resetAccountStatus();
            }
            else
            {
                p.userInfo = answer;
                status["logged"] = true;

                const auto user = answer.is_object() ? answer.find ("user") : answer.end();

                if (user != answer.end() && user->is_object())
                {
                    const auto id = user->find ("id");
                    const auto email = user->find ("email");

                    if (id != user->end() && id->is_string() && email != user->end() && email->is_string())
                    {
                        const auto accountId = user->find ("account_id");
                        status["userAccountId"] = accountId != user->end() ? *accountId : nlohmann::json();
                        status["userId"] = *id;
                        status["userEmail"] = *email;
                        p.updateAccountStatus();
                    }
                }
            }
        }
        else if (response.statusCode == 400 || response.statusCode == 401)
        {
            status["internet"] = true;

            // A newer login may have come in by the time this runs; it must stay.
            p.postToMessageThread ([&p, login]
            {
                if (readStoredLogin (p) == login)
                    p.logout();
            });
        }
        else
        {
            status["internet"] = false;
            p.resetAccountStatus();
        }
    }

    p.triggerChange();
}

// Another instance logged out: the shared settings hold no token any more, but this instance
// still shows the account and sends the old bearer header. Nothing happens when it already
// shows no login, or when a login came in since the tick read the token.
void UserSyncJob::forgetEndedLogin()
{
    auto& p = *processor;
    const auto login = readStoredLogin (p);

    if (tokenOfStoredLogin (login).isNotEmpty())
        return;

    const juce::ScopedLock sl (p.stateLock);

    if (readStoredLogin (p) != login)
        return;

    const auto& status = std::as_const (p.appState)["status"];
    const auto logged = status.find ("logged");
    const bool showsLogin = logged != status.end() && logged->is_boolean() && logged->get<bool>();

    if (! showsLogin && p.baseRequest.headers["Authorization"].isEmpty())
        return;

    p.baseRequest.withHeader ("Authorization", {});
    p.resetAccountStatus();
}
