/*
 * Fetches the project list with one GET, adds the selected project through a second GET when the
 * list lacks it, and hands the result to the processor. The login and selection are captured under
 * the state lock along with the first request. Both requests run with that lock released, so the
 * capture is compared with the current state before the flag or the document is written, and again
 * on the message thread.
 */
#include "cloud/ProjectsSyncJob.h"

#include "cloud/JsonNesting.h"
#include "cloud/LogFailures.h"
#include "cloud/PathSegment.h"
#include "cloud/StoredLogin.h"
#include "core/KelvoroAudioProcessor.h"

namespace
{
using json = nlohmann::json;

bool isObjectOrNull (const json& value)
{
    return value.is_object() || value.is_null();
}

// A document that cannot hold projects: neither an object nor null, or with a "projects"
// member that is neither.
bool cannotHoldProjects (const json& document)
{
    if (! isObjectOrNull (document))
        return true;

    if (document.is_object())
        if (const auto projects = document.find ("projects"); projects != document.end())
            return ! isObjectOrNull (*projects);

    return false;
}

// A null entry counts as lacking: {"projects": {"7": null}} with id "7" leads to the second
// request.
bool holdsProject (const json& document, const std::string& id)
{
    if (! document.is_object())
        return false;

    const auto projects = document.find ("projects");

    if (projects == document.end() || ! projects->is_object())
        return false;

    const auto project = projects->find (id);
    return project != projects->end() && ! project->is_null();
}

// Looks the flag up without inserting it. A missing member or one of another type, such as the
// number 1, reads as false.
bool isTrue (const json& appState, const char* key)
{
    const auto status = appState.find ("status");

    if (status == appState.end() || ! status->is_object())
        return false;

    const auto member = status->find (key);
    return member != status->end() && member->is_boolean() && member->get<bool>();
}

// What the answer was asked for: the login, and the selection the document was completed for.
struct Context
{
    juce::String login;
    juce::String projectId, versionId, trackId;

    bool operator== (const Context& other) const
    {
        return login == other.login && projectId == other.projectId && versionId == other.versionId
               && trackId == other.trackId;
    }
};

// Caller holds the state lock.
std::optional<Context> currentContext (KelvoroAudioProcessor& p)
{
    const auto& appState = std::as_const (p.appState);

    // Having no context also makes stillStands() fail, so a logout during a request is enough to
    // drop its answer.
    if (! isTrue (appState, "logged") || isTrue (appState, "fromAnotherAccount"))
        return std::nullopt;

    const auto& tree = p.valueTreeState.state;
    // A property that is not set becomes an empty text; sync() takes an empty projectId as no
    // selection.
    return Context { readStoredLogin (p),
                     tree.getProperty ("selectedProjectId", "").toString(),
                     tree.getProperty ("selectedVersionId", "").toString(),
                     tree.getProperty ("selectedTrackId", "").toString() };
}

// Caller holds the state lock.
bool stillStands (KelvoroAudioProcessor& p, const Context& context)
{
    // Values are compared, not history: a selection that went from A to B and back to A still
    // stands.
    const auto now = currentContext (p);
    return now.has_value() && *now == context;
}
} // namespace

ProjectsSyncJob::ProjectsSyncJob (KelvoroAudioProcessor& p)
    : juce::ThreadPoolJob (jobName), processor (&p)
{
}

std::string ProjectsSyncJob::projectPointer (const std::string& projectId)
{
    std::string token;

    // Each character is escaped once, in a single pass, so the "~" of an inserted "~1" is not
    // escaped again: "a/b~c" gives "/projects/a~1b~0c".
    for (const char c : projectId)
    {
        if (c == '~')
            token += "~0";
        else if (c == '/')
            token += "~1";
        else
            token += c;
    }

    return "/projects/" + token;
}

juce::ThreadPoolJob::JobStatus ProjectsSyncJob::runJob()
{
    logFailures ("Error syncing the projects", [this] { sync(); });

    // Also returned when sync() gave up early, so the pool does not run this job again.
    return jobHasFinished;
}

void ProjectsSyncJob::sync()
{
    auto& p = *processor;

    if (p.isHostPlaying())
        return;

    Context context;
    ApiRequest request;
    {
        // One hold of the lock covers both the context and the request, so they describe the same
        // state. It ends before execute(), which may block for as long as the service takes.
        const juce::ScopedLock sl (p.stateLock);
        const auto now = currentContext (p);

        if (! now.has_value())
            return;

        context = *now;
        request = p.baseRequest.createGetRequest (juce::String::fromUTF8 (makeApiUrl ("/projects").c_str()));
    }

    const auto response = request.execute();

    // Any status but 200 leaves the stored document and the flag as they were.
    if (shouldExit() || response.statusCode != 200)
        return;

    auto document = parseBoundedJson (response.bodyText.toStdString());
    const auto id = context.projectId.toStdString();

    // The page shows the flag from the status, which only a refresh without a key sends.
    const auto markNotFound = [&p, &context]
    {
        bool changed = false;
        {
            const juce::ScopedLock sl (p.stateLock);

            if (! stillStands (p, context))
                return false;

            auto& flag = p.appState["status"]["selectedProjectNotFound"];
            // Compared before the assignment, because flag refers to the stored value itself.
            // Repeated misses then cause no further refresh, though the function still returns
            // true to say that the context stands.
            changed = flag != true;
            flag = true;
        }

        if (changed)
            p.triggerChange();

        return true;
    };

    // With no project selected, only a discarded parse stops here. With one selected, the document
    // must also have a shape that the project can be added to.
    if (document.is_discarded() || (! id.empty() && cannotHoldProjects (document)))
    {
        if (markNotFound())
            p.triggerChange ("projects");

        return;
    }

    if (! id.empty() && ! holdsProject (document, id))
    {
        ApiRequest projectRequest;
        {
            // The base request is shared: UserSyncJob changes its authorization header under this
            // same lock.
            const juce::ScopedLock sl (p.stateLock);
            projectRequest = p.baseRequest.createGetRequest (
                juce::String::fromUTF8 (makeApiUrl ("/projects/" + encodePathSegment (id)).c_str()));
        }

        const auto projectResponse = projectRequest.execute();

        if (shouldExit())
            return;

        // Statuses other than 200, 403 and 404, such as 500, do not settle whether the project
        // exists, so the flag keeps its value and the list goes on without the project.
        if (projectResponse.statusCode == 200)
        {
            const auto project = parseBoundedJson (projectResponse.bodyText.toStdString());
            bool added = false;

            if (! project.is_discarded())
            {
                // Work on a copy, so that a patch that throws leaves the fetched list intact for
                // the handover below.
                auto completed = document;

                // The patch's "add" needs an existing parent object. A null document therefore
                // becomes {} and then {"projects": {}}, and adding id "7" gives {"projects": {"7":
                // ...}}.
                if (completed.is_null())
                    completed = json::object();

                if (auto projects = completed.find ("projects"); projects == completed.end() || projects->is_null())
                    completed["projects"] = json::object();

                try
                {
                    completed = completed.patch (json::array ({ { { "op", "add" },
                                                                  { "path", projectPointer (id) },
                                                                  { "value", project } } }));
                    document = std::move (completed);
                    added = true;
                }
                catch (const json::exception&)
                {
                }
            }

            if (! added)
                markNotFound();
        }
        else if (projectResponse.statusCode == 404 || projectResponse.statusCode == 403)
        {
            // The selected project is gone or no longer shared with this user.
            markNotFound();
        }
    }
    else
    {
        // Reached when nothing is selected or the list already holds the selected project.
        const juce::ScopedLock sl (p.stateLock);

        if (! stillStands (p, context))
            return;

        p.appState["status"]["selectedProjectNotFound"] = false;
        // Copied, since the posted callback below still moves from document.
        p.projectsDocument = document;
    }

    // The document is taken on the message thread only if nothing it was asked for changed
    // since: a logout, another login or a new selection there wins over this answer.
    p.postToMessageThread ([&p, context, document = std::move (document)]() mutable
    {
        {
            // The lock covers the check alone and is released before setProjects() is called.
            const juce::ScopedLock sl (p.stateLock);

            if (! stillStands (p, context))
                return;
        }

        p.setProjects (std::move (document));
    });

    p.triggerChange ("projects");
}
