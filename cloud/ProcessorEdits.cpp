#include "core/KelvoroAudioProcessor.h"

#include "cloud/JsonNesting.h"
#include "cloud/PathSegment.h"

#include <stdexcept>

// Changes the user makes in the cloud: new projects and tracks, picture descriptions, the mode.

namespace
{
using json = nlohmann::json;

// A missing, null or non-boolean member is neither true nor false: isTrue and isFalse both return
// false for it. The edits therefore stop at a "logged" that is explicitly false, while
// canSwitchMode needs one that is explicitly true.
bool isTrue (const json& status, const char* key)
{
    const auto member = status.find (key);
    return member != status.end() && member->is_boolean() && member->get<bool>();
}

bool isFalse (const json& status, const char* key)
{
    const auto member = status.find (key);
    return member != status.end() && member->is_boolean() && ! member->get<bool>();
}

json toast (const char* type, const char* message)
{
    // Pairs that begin with a string make nlohmann build an object here, not an array.
    return { { "type", type }, { "message", message } };
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    // The var takes a counted reference to the object, which then lives as long as some var holds
    // it.
    auto* result = new juce::DynamicObject();

    for (const auto& [name, value] : members)
        result->setProperty (name, value);

    return juce::var (result);
}

std::string utf8 (const juce::String& text)
{
    return text.toStdString();
}

// The 201 answer as JSON; throws with the reason when it is none, for the edit's log line.
json parseAnswer (const juce::String& bodyText)
{
    std::string error;
    auto answer = parseBoundedJson (utf8 (bodyText), &error);

    if (answer.is_discarded())
        throw std::runtime_error (error);

    return answer;
}

// What differs between the three edits.
struct Edit
{
    const char* successMessage;
    const char* logPrefix;
    // Place of the answer in the project document, built from the id the service returned.
    std::function<json::json_pointer (const std::string& answerId)> target;
    // Runs after the document was updated and may be empty.
    std::function<void (const juce::String& answerId)> followUp;
};
} // namespace

// Message thread; blocks it for the request. Returns true when the service made the change.
static bool runEdit (KelvoroAudioProcessor& p, ApiRequest request, const Edit& edit)
{
    bool succeeded = false;
    bool mustSyncProjects = false;
    juce::String answerId;

    try
    {
        // Sent without the state lock, so a slow service does not hold up the threads that need
        // the state.
        auto response = request.execute();

        // Success is 201 alone; even a 200 counts as a failure.
        if (response.statusCode != 201)
        {
            const juce::ScopedLock sl (p.stateLock);
            p.pendingToasts.push_back (toast ("error", "An error occured"));
        }
        else
        {
            auto answer = parseAnswer (response.bodyText);
            // Copied out because the answer is moved into the document below. A missing id, or one
            // that is not a string, throws to the handlers before the document is touched.
            const auto id = answer.at ("id").get<std::string>();
            const auto target = edit.target (id);

            {
                const juce::ScopedLock sl (p.stateLock);
                auto& document = p.projectsDocument;

                // The service has made the change even when the document has nowhere to put it
                // yet (no sync so far, a version without "tracks"): a fresh sync brings it.
                const auto parent = target.parent_pointer();

                // The parent must already be an object. For "/projects/7/versions/3/tracks/9" that
                // is ".../3/tracks"; writing through a pointer creates missing levels, which would
                // leave a half-built branch in the document.
                if (document.is_object() && document.contains (parent) && document.at (parent).is_object())
                    document[target] = std::move (answer);
                else
                    mustSyncProjects = true;

                p.pendingToasts.push_back (toast ("success", edit.successMessage));
            }

            answerId = juce::String::fromUTF8 (id.c_str());
            succeeded = true;
        }
    }
    catch (const std::exception& error)
    {
        juce::Logger::writeToLog (juce::String (edit.logPrefix) + juce::String::fromUTF8 (error.what()));
        const juce::ScopedLock sl (p.stateLock);
        p.pendingToasts.push_back (toast ("error", "An error occured"));
    }
    catch (...)
    {
        juce::Logger::writeToLog (juce::String (edit.logPrefix) + "unknown error");
        const juce::ScopedLock sl (p.stateLock);
        p.pendingToasts.push_back (toast ("error", "An error occured"));
    }

    // Outside the first try, so a failing follow-up is logged but does not turn a change the
    // service made into an error toast. It also runs after the insertion, so selectProject can
    // find the new project.
    if (succeeded)
    {
        try
        {
            if (edit.followUp)
                edit.followUp (answerId);

            if (mustSyncProjects)
                p.syncProjects();
        }
        catch (...)
        {
            juce::Logger::writeToLog (juce::String (edit.logPrefix) + "follow-up failed");
        }
    }

    // Sent after failures too, since the error toast has to be shown as well.
    p.triggerChange ("toasts");
    p.triggerChange ("projects");
    return succeeded;
}

// Returns false without a toast when the edit is not allowed or the title is empty; otherwise
// waits for the service and selects the new project.
bool KelvoroAudioProcessor::createProject (juce::String title)
{
    ApiRequest request;
    {
        const juce::ScopedLock sl (stateLock);
        // Looking up a key in a const document does not insert it, so "status" must already exist
        // in appState.
        const auto& status = std::as_const (appState)["status"];

        if (isFalse (status, "logged") || isTrue (status, "fromAnotherAccount") || title.isEmpty())
            return false;

        request = baseRequest.post (makeApiUrl ("/projects/"))
                      .withField ("project", object ({ { "title", title } }));
    }

    return runEdit (*this, std::move (request),
                    { "A new project has been created", "Error creating project: ",
                      [] (const std::string& id) { return json::json_pointer() / "projects" / id; },
                      [this] (const juce::String& id) { selectProject (id); } });
}

bool KelvoroAudioProcessor::createTrack (juce::String title)
{
    ApiRequest request;
    // Kept as copies so that the answer lands in the version the request named, even if the
    // selection changes while it is under way.
    juce::String projectId, versionId;
    {
        const juce::ScopedLock sl (stateLock);
        const auto& status = std::as_const (appState)["status"];
        const auto& tree = valueTreeState.state;
        projectId = tree.getProperty ("selectedProjectId", "").toString();
        versionId = tree.getProperty ("selectedVersionId", "").toString();

        if (isFalse (status, "logged") || isTrue (status, "fromAnotherAccount") || title.isEmpty()
            || projectId.isEmpty() || versionId.isEmpty())
            return false;

        request = baseRequest.post (makeApiUrl ("/tracks/"))
                      .withField ("version_id", versionId)
                      .withField ("track", object ({ { "title", title } }));
    }

    // The lambdas may refer to the local ids because runEdit calls them before it returns.
    return runEdit (*this, std::move (request),
                    { "A new track has been created.", "Error creating track: ",
                      [&] (const std::string& id)
                      {
                          return json::json_pointer() / "projects" / utf8 (projectId) / "versions" / utf8 (versionId)
                                 / "tracks" / id;
                      },
                      [this] (const juce::String& id) { setSelectedTrackId (id); } });
}

// Returns without a toast when the description is empty or no track is fully selected, so a
// description cannot be blanked this way.
void KelvoroAudioProcessor::editPictureDescription (juce::String pictureId, juce::String description)
{
    ApiRequest request;
    juce::String projectId, versionId, trackId;
    {
        const juce::ScopedLock sl (stateLock);
        const auto& status = std::as_const (appState)["status"];
        const auto& tree = valueTreeState.state;
        projectId = tree.getProperty ("selectedProjectId", "").toString();
        versionId = tree.getProperty ("selectedVersionId", "").toString();
        trackId = tree.getProperty ("selectedTrackId", "").toString();

        if (isFalse (status, "logged") || isTrue (status, "fromAnotherAccount") || description.isEmpty()
            || projectId.isEmpty() || versionId.isEmpty() || trackId.isEmpty())
            return;

        // A copy, so the verb, address and fields set below do not leak into the shared template.
        request = baseRequest;
    }

    // The id is one path segment, so an id holding "/", "?" or ".." cannot reach another route.
    request.verb = "PUT";
    // The id "a/b" gives "/pictures/a%2Fb".
    request.url = makeApiUrl ("/pictures/" + encodePathSegment (utf8 (pictureId)));
    // withField changes the request and hands back a copy, so no chaining here.
    request.withField ("project_id", projectId);
    request.withField ("track_id", trackId);
    request.withField ("picture", object ({ { "description", description } }));

    // The answer replaces the item stored under the returned id. Nothing is selected afterwards,
    // hence the empty follow-up.
    runEdit (*this, std::move (request),
             { "Picture description has been updated", "Error updating description: ",
               [&] (const std::string& id)
               {
                   return json::json_pointer() / "projects" / utf8 (projectId) / "versions" / utf8 (versionId)
                          / "tracks" / utf8 (trackId) / "items" / id;
               },
               {} });
}

// Pictures in mode 2 block the switch, and so does a selection from another account. After that a
// logged-in user may switch even with pictures present, while without a login the picture cache
// must be empty.
bool KelvoroAudioProcessor::canSwitchMode()
{
    const juce::ScopedLock sl (stateLock);
    const auto mode = (int) valueTreeState.state.getProperty ("mode", 1);
    const bool hasPictures = ! pictureImages.empty();
    const auto& status = std::as_const (appState)["status"];

    if (mode == 2 && hasPictures)
        return false;

    if (isTrue (status, "fromAnotherAccount"))
        return false;

    if (isTrue (status, "logged"))
        return true;

    return ! hasPictures;
}

// Message thread. Only a real change of mode does anything: asking for the mode in force, or
// for an unknown one, must not restart the receiver or drop the pictures.
void KelvoroAudioProcessor::setMode (int mode)
{
    if (mode != 1 && mode != 2)
        return;

    int current = 2;
    {
        const juce::ScopedLock sl (stateLock);
        current = (int) valueTreeState.state.getProperty ("mode", 2);
    }

    if (mode == current || ! canSwitchMode())
        return;

    clearPictures();

    if (mode == 2)
    {
        clearSelection (valueTreeState.state);
        enableLocal();
    }
    else
    {
        disableLocal();
        // Still reads the old mode, so the project tree follows at the next tick.
        timerCallback();
    }

    {
        const juce::ScopedLock sl (stateLock);
        valueTreeState.state.setProperty ("mode", mode, nullptr);
    }

    appProperties.getUserSettings()->setValue ("mode", mode);
    appProperties.markChangedByUser();
    appProperties.saveIfNeeded();
    triggerChange();
}
