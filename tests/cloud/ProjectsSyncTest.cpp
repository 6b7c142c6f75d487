// The projects sync: the list, the selected project completed from its own address, the flag
// for a selected project the service does not know, and answers that come too late.
#include "cloud/PathSegment.h"
#include "tests/cloud/CloudFixture.h"

#include <regex>

namespace
{
using json = nlohmann::json;

// Each test drives one processor through these helpers: log in, prepare the shared state, run a
// sync to its end, then compare the document, the status and the recorded requests. Tests that
// loop call logIn in every round, which replaces the processor, so flags and documents of one
// round do not reach the next.
struct ProjectsSync : CloudTest
{
    // Clears the recorded requests last, so that requestLines() later holds only what the sync
    // under test sent and not the login traffic.
    void logIn()
    {
        processor = makeProcessor();
        onMessageThread ([] (auto& p) { p.loginWithToken ("token-1"); });
        ASSERT_TRUE (waitForSyncIdle());
        ASSERT_EQ (status()["logged"], true);
        service.clearRequests();
    }

    // Returns only after the sync pool is idle, so the callers can read the results at once.
    void sync()
    {
        onMessageThread ([] (auto& p) { p.syncProjects(); });
        ASSERT_TRUE (waitForSyncIdle());
    }

    // Hands out a copy made under stateLock, so callers compare it without holding the lock.
    json document()
    {
        const juce::ScopedLock sl (processor->stateLock);
        return processor->projectsDocument;
    }

    // Writes straight into the status under stateLock, to set up a precondition without running
    // the processor operation that would normally lead to it.
    void setStatus (const char* key, const json& value)
    {
        const juce::ScopedLock sl (processor->stateLock);
        processor->appState["status"][key] = value;
    }
};

// One row of the table. An empty selectedId means nothing is selected. A projectStatus above 0
// both registers the project's answer and adds its request to the expected ones.
struct Case
{
    const char* name;
    std::string selectedId;
    std::string list;
    int projectStatus;          // -1: the project is not asked for
    std::string projectBody;
    bool flagBefore;
    bool flagAfter;
    json expected;              // the document afterwards
};

const std::string project = R"({"title":"Own","versions":{}})";
// The document in place before each sync. A row that expects it back is a row whose list is
// refused, and the test derives "taken" from exactly this comparison.
const json previous = { { "projects", { { "old", json::object() } } } };

std::vector<Case> cases()
{
    const auto list = R"({"projects":{"p1":{"title":"One"}}})";
    const json listed = json::parse (list);
    // The listed document plus the project fetched on its own: "p1" stays and "sel" is added
    // beside it.
    auto completed = listed;
    completed["projects"]["sel"] = json::parse (project);

    // A usable list clears the flag if nothing is selected or the selection is listed. Otherwise
    // the project's own answer decides: 404, 403 or a 200 that is not JSON sets the flag, while
    // 500 and a proper 200 leave it as it was. The lists {} and null count as empty. HTML or a
    // wrong shape keeps the old document, asks for no project and sets the flag, even with nothing
    // selected.
    return {
        { "nothing selected", "", list, -1, "", true, false, listed },
        { "selected and listed", "p1", list, -1, "", true, false, listed },
        { "missing, answered 200", "sel", list, 200, project, false, false, completed },
        { "missing, answered 200, flag kept", "sel", list, 200, project, true, true, completed },
        { "missing, answered 404", "sel", list, 404, R"({"error":"not found"})", false, true, listed },
        { "missing, answered 403", "sel", list, 403, R"({"error":"forbidden"})", false, true, listed },
        { "missing, answered 500", "sel", list, 500, R"({"error":"down"})", false, false, listed },
        { "missing, answered HTML", "sel", list, 200, "<html>oops</html>", false, true, listed },
        { "list {} and the project", "sel", "{}", 200, project, false, false, { { "projects", { { "sel", json::parse (project) } } } } },
        { "list null and the project", "sel", "null", 200, project, false, false, { { "projects", { { "sel", json::parse (project) } } } } },
        { "list HTML", "sel", "<html>down</html>", -1, "", false, true, previous },
        { "list HTML, nothing selected", "", "<html>down</html>", -1, "", false, true, previous },
        { "list an array with a selection", "sel", "[1]", -1, "", false, true, previous },
        { "projects an array with a selection", "sel", R"({"projects":[1]})", -1, "", false, true, previous },
    };
}
} // namespace

TEST_F (ProjectsSync, EachAnswerSetsTheDocumentAndTheFlag)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        logIn();
        // The selection, flag and document are written after logIn because logIn replaces the
        // processor that holds them.
        setStateProperty ("selectedProjectId", juce::String (c.selectedId));
        setStatus ("selectedProjectNotFound", c.flagBefore);
        {
            const juce::ScopedLock sl (processor->stateLock);
            processor->projectsDocument = previous;
        }

        service.on ("GET", "/api/v1/projects", FakeWebService::Reply (200, c.list), 1);

        // With -1 no answer is registered, and a request sent all the same would show up as an
        // extra line in the comparison of request lines below.
        if (c.projectStatus > 0)
            service.on ("GET", "/api/v1/projects/" + c.selectedId, FakeWebService::Reply (c.projectStatus, c.projectBody), 1);

        // Created after the preparation, so the triggers of the login and the setup do not mix
        // with those of the sync.
        TriggerRecorder triggers (*processor);
        sync();

        EXPECT_EQ (document(), c.expected);
        EXPECT_EQ (status()["selectedProjectNotFound"], c.flagAfter);

        // The order counts: the list is asked for first, and the project only once the list turns
        // out not to contain it.
        std::vector<std::string> expectedLines { "GET /api/v1/projects" };

        if (c.projectStatus > 0)
            expectedLines.push_back ("GET /api/v1/projects/" + c.selectedId);

        EXPECT_EQ (service.requestLines(), expectedLines);

        // Taken lists are stamped and announced in full first, then as "projects".
        const bool taken = c.expected != previous;
        // A refused list leaves no time stamp, even though the service answered 200.
        EXPECT_EQ (status()["lastSync"].is_string(), taken);
        std::vector<juce::var> values;

        // A trigger without a key shows up as "null" followed by a number. The "null" values are
        // dropped, so what remains is numbers and keys.
        for (const auto& value : triggers.values())
            if (value.toString() != "null")
                values.push_back (value);

        ASSERT_FALSE (values.empty());
        // Holds for refused lists too: the "projects" trigger closes every row of the table.
        EXPECT_EQ (values.back().toString(), "projects");

        // The page reads the flag from the status, which only a refresh without a key sends.
        if (c.flagAfter != c.flagBefore)
        {
            EXPECT_TRUE (std::any_of (values.begin(), values.end(), [] (const auto& v) { return v.isInt64(); }));
        }

        if (taken)
        {
            // The size is checked first because size() - 2 is unsigned and would wrap around for a
            // single value. The number of the full refresh must stand directly before the closing
            // "projects".
            ASSERT_GE (values.size(), 2u);
            EXPECT_TRUE (values[values.size() - 2].isInt64());
        }
    }
}

// These ids have a special meaning in some notations: "/" separates path segments, and in a JSON
// pointer "~1" reads as "/" and "~0" as "~". The id must still end up as one literal key, so "a/b"
// may not become "b" inside "a".
TEST_F (ProjectsSync, SelectedIdsWithSlashOrTildeAreAddedUnderExactlyThatKey)
{
    for (const std::string id : { "a/b", "~1", "x~0/y", "." })
    {
        SCOPED_TRACE (id);
        logIn();
        setStateProperty ("selectedProjectId", juce::String (id));
        const auto path = "/api/v1/projects/" + encodePathSegment (id);
        service.on ("GET", path, FakeWebService::Reply (200, project), 1);

        sync();

        EXPECT_EQ (service.requestLines(), (std::vector<std::string> { "GET /api/v1/projects", "GET " + path }));
        const auto projects = document()["projects"];
        // Comparing the whole object also rules out a second, differently spelled key next to the
        // right one.
        EXPECT_EQ (projects, json ({ { id, json::parse (project) } }));
    }
}

TEST_F (ProjectsSync, LastSyncIsLocalTimeWithMillisecondsAndOffset)
{
    logIn();
    sync();

    const auto text = status()["lastSync"].get<std::string>();
    // regex_match covers the whole text, so nothing may precede or follow it.
    // 2024-01-02T10:00:00.123+02:00 fits, and so does the same time ending in Z.
    EXPECT_TRUE (std::regex_match (text, std::regex (R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}([+-]\d{2}:\d{2}|Z))"))) << text;
}

// Each condition is set alone after a full login, so each of them has to be enough to stop the
// request.
TEST_F (ProjectsSync, NoRequestWhenLoggedOutFromAnotherAccountOrWhileTheHostPlays)
{
    const char* conditions[] = { "logged out", "another account", "host playing" };

    for (const auto* condition : conditions)
    {
        SCOPED_TRACE (condition);
        logIn();

        // Comparing pointers is enough here, since condition is itself one of the elements of
        // conditions.
        if (condition == conditions[0])
            setStatus ("logged", false);
        else if (condition == conditions[1])
            setStatus ("fromAnotherAccount", true);
        else
            processor->hostPlaying = true;

        sync();
        EXPECT_TRUE (service.requests().empty());
        EXPECT_TRUE (status()["lastSync"].is_null());
    }
}

TEST_F (ProjectsSync, AnAnswerAfterALogoutOrANewSelectionIsDropped)
{
    const char* changes[] = { "logout", "another project selected" };

    for (const auto* change : changes)
    {
        SCOPED_TRACE (change);
        logIn();
        setStateProperty ("mode", 1);
        // The answer is held back so that the change falls between the request and its answer.
        service.on ("GET", "/api/v1/projects", FakeWebService::Reply (200, R"({"projects":{"p1":{}}})").held(), 1);

        onMessageThread ([] (auto& p) { p.syncProjects(); });
        // Without this wait the change could come before the request, and the test would check the
        // start of a sync instead of a late answer.
        ASSERT_TRUE (service.waitForHeld (1));

        json before;

        if (change == changes[0])
        {
            onMessageThread ([] (auto& p) { p.logout(); });
        }
        else
        {
            // Document and selection change under one lock, so the sync cannot see one without the
            // other. The "new" project is not in the held answer, so taking that answer would show
            // in the document.
            const juce::ScopedLock sl (processor->stateLock);
            processor->projectsDocument = { { "projects", { { "new", json::object() } } } };
            processor->valueTreeState.state.setProperty ("selectedProjectId", "new", nullptr);
        }

        // Read after the change and before the release, so whatever the logout does to the
        // document belongs to the baseline.
        before = document();
        service.release();
        ASSERT_TRUE (waitForSyncIdle());

        EXPECT_EQ (document(), before);
        EXPECT_TRUE (status()["lastSync"].is_null());
    }
}

TEST_F (ProjectsSync, ListAnswersOtherThan200ChangeNothing)
{
    // 0 stands for a refused connection, where no HTTP status arrives at all.
    for (const int code : { 0, 401, 500 })
    {
        SCOPED_TRACE (code);
        logIn();

        if (code == 0)
            service.refuseConnections();
        else
            service.on ("GET", "/api/v1/projects", FakeWebService::Reply (code, "{}"), 1);

        const auto before = document();
        TriggerRecorder triggers (*processor);
        sync();
        // Undoes the refusal before the next round, whose login needs the service again.
        service.acceptConnections();

        EXPECT_EQ (document(), before);
        EXPECT_TRUE (status()["lastSync"].is_null());
        // Not even "projects" is announced, unlike for a 200 whose list is refused.
        EXPECT_TRUE (triggers.values().empty());
    }
}
