// The three cloud edits against the fake service: what is sent, what a reply of each kind does to
// the result, the toasts, the triggers, the projects document, the selection and the log.
#include "tests/cloud/CloudFixture.h"
#include "cloud/ProjectsSyncJob.h"

namespace
{
using json = nlohmann::json;

// An unmistakable token: it has to arrive in the Authorization header of each edit and must not
// appear in any log line.
constexpr const char* secretToken = "tok-SECRET-4711";

// Makes itself JUCE's one global logger for as long as it lives, so two of these must not overlap.
// The destructor takes it out again, since JUCE would otherwise keep a pointer to a dead object.
// Logging can come from several threads, hence the mutex around the list.
class LogCapture : public juce::Logger
{
public:
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }

    std::vector<std::string> lines()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return seen;
    }

private:
    void logMessage (const juce::String& message) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        seen.push_back (message.toStdString());
    }

    std::mutex mutex;
    std::vector<std::string> seen;
};

// Holds one parent at each level: project p1, version v1, track t1 and picture pic1. The ids match
// the selection made in SetUp(), so every edit finds its place in it.
json startDocument()
{
    return json::parse (R"({"projects": {"p1": {"id": "p1", "versions": {"v1": {"id": "v1", "inserted_at": "2024",
        "tracks": {"t1": {"id": "t1", "items": {"pic1": {"id": "pic1", "type": "other", "description": "old"}}}}}}}}})");
}

// One edit with all that is expected of it. The target is where the service's answer must stand in
// the projects document after success, and run() calls the edit and tells whether it succeeded.
struct Operation
{
    const char* name;
    std::string method, path;
    std::string body;               // compact, members in the order sent
    std::string answerId;
    json::json_pointer target;
    const char* successMessage;
    const char* logPrefix;
    std::function<bool (KelvoroAudioProcessor&)> run;
};

std::vector<Operation> operations()
{
    return {
        { "createProject", "POST", "/api/v1/projects/", R"({"project":{"title":"New project"}})", "p9",
          json::json_pointer ("/projects/p9"), "A new project has been created", "Error creating project: ",
          [] (KelvoroAudioProcessor& p) { return p.createProject ("New project"); } },
        { "createTrack", "POST", "/api/v1/tracks/", R"({"version_id":"v1","track":{"title":"New track"}})", "t9",
          json::json_pointer ("/projects/p1/versions/v1/tracks/t9"), "A new track has been created.", "Error creating track: ",
          [] (KelvoroAudioProcessor& p) { return p.createTrack ("New track"); } },
        { "editPictureDescription", "PUT", "/api/v1/pictures/pic1",
          R"({"project_id":"p1","track_id":"t1","picture":{"description":"A new text"}})", "pic1",
          json::json_pointer ("/projects/p1/versions/v1/tracks/t1/items/pic1"), "Picture description has been updated",
          "Error updating description: ",
          [] (KelvoroAudioProcessor& p)
          {
              p.editPictureDescription ("pic1", "A new text");
              // The edit has no result: success shows as the success toast.
              const juce::ScopedLock sl (p.stateLock);
              // The queue is tested for emptiness first because a refused edit adds no toast, and
              // back() on an empty vector is undefined.
              return ! p.pendingToasts.empty() && p.pendingToasts.back()["type"] == "success";
          } },
    };
}

// Only good201 counts as success. ok200 carries the same good body yet fails, because the status
// has to be 201; three others are 201 with a body the edit can't use.
enum class Reply { good201, numericId201, html201, deep201, trickled201, ok200, error500, refused };

// A good answer but for a member nested far deeper than any document of the service.
std::string deepAnswer (const std::string& id)
{
    constexpr size_t depth = 20000;
    // The brackets are closed again, so the text is well-formed JSON with the right id and its
    // depth is the only ground for turning it down.
    return R"({"id":")" + id + R"(","x":)" + std::string (depth, '[') + std::string (depth, ']') + "}";
}

struct Case
{
    const char* name;
    Reply reply;
};

// Gives every test a processor that is allowed to edit: logged in, on its own account, in mode 1
// and with p1, v1 and t1 selected. The helpers read shared state under stateLock and return
// copies, so a test can compare them after the lock is gone.
struct EditsBase : CloudTest
{
    void SetUp() override
    {
        CloudTest::SetUp();
        processor = makeProcessor();
        const juce::ScopedLock sl (processor->stateLock);
        processor->appState["status"]["logged"] = true;
        processor->appState["status"]["fromAnotherAccount"] = false;
        processor->baseRequest.withHeader ("Authorization", juce::String ("Bearer ") + secretToken);
        processor->projectsDocument = startDocument();
        auto& tree = processor->valueTreeState.state;
        tree.setProperty ("mode", 1, nullptr);
        tree.setProperty ("selectedProjectId", "p1", nullptr);
        tree.setProperty ("selectedVersionId", "v1", nullptr);
        tree.setProperty ("selectedTrackId", "t1", nullptr);
    }

    void TearDown() override
    {
        // The refused case leaves the service turning connections away; this is undone before the
        // base class tears down.
        service.acceptConnections();
        CloudTest::TearDown();
    }

    // A good answer that would take the service minutes, against a short deadline: the edit
    // must give the message thread back at the deadline.
    void trickle (const Operation& operation, const std::string& answer)
    {
        // Leading spaces are legal JSON whitespace, so the answer stays good and only its slowness
        // can make the edit fail.
        service.on (operation.method, operation.path,
                    FakeWebService::Reply (201, std::string (64 * 1024, ' ') + answer).trickled (64, 100));
        const juce::ScopedLock sl (processor->stateLock);
        processor->baseRequest.deadlineMs = 1000;
    }

    bool run (const Operation& operation)
    {
        bool result = false;
        // The lambda writes to a local by reference, so this relies on onMessageThread() returning
        // only after the call has ended.
        onMessageThread ([&] (auto& p) { result = operation.run (p); });
        return result;
    }

    // GET requests are left out because syncs send them at times of their own, which would make
    // the count of edits unsteady.
    std::vector<FakeWebService::Request> edits()
    {
        std::vector<FakeWebService::Request> found;

        for (auto& request : service.requests())
            if (request.method != "GET")
                found.push_back (request);

        return found;
    }

    std::vector<json> toasts()
    {
        const juce::ScopedLock sl (processor->stateLock);
        return processor->pendingToasts;
    }

    json document()
    {
        const juce::ScopedLock sl (processor->stateLock);
        return processor->projectsDocument;
    }

    // A property that is absent reads as an empty text, so removed and emptied look the same to
    // the tests.
    juce::String property (const char* key)
    {
        const juce::ScopedLock sl (processor->stateLock);
        return processor->valueTreeState.state.getProperty (key, "").toString();
    }

    // The keyed announcements, without the plain refreshes a selection change adds.
    static std::vector<std::string> keyed (TriggerRecorder& triggers)
    {
        std::vector<std::string> found;

        for (const auto& value : triggers.values())
            if (value.isString() && value.toString() != "null")
                found.push_back (value.toString().toStdString());

        return found;
    }

    // As a member it is installed before SetUp() makes the processor, so anything logged during
    // that step counts as well.
    LogCapture log;
};

struct CloudEdits : EditsBase, ::testing::WithParamInterface<std::tuple<Operation, Case>> {};
struct EachEdit : EditsBase, ::testing::WithParamInterface<Operation> {};

// GoogleTest finds these by argument-dependent lookup, so they must stay in the namespace of their
// types. Failures then show a short name and not a dump of the struct.
void PrintTo (const Operation& operation, std::ostream* out) { *out << operation.name; }
void PrintTo (const Case& replyCase, std::ostream* out) { *out << replyCase.name; }

// Runs one edit against one kind of reply and checks every visible effect: result, request, toast,
// triggers, document, selection and log. Whatever goes wrong, the user gets the same error toast
// and the document stays as it was.
TEST_P (CloudEdits, ReplyTable)
{
    const auto& [operation, replyCase] = GetParam();
    // The title differs from the ones the edits send, so finding it in the document shows that the
    // service's answer was stored and not the text typed by the user.
    const json answer = { { "id", operation.answerId }, { "title", "From the service" } };

    switch (replyCase.reply)
    {
        case Reply::good201:      service.on (operation.method, operation.path, { 201, answer.dump() }); break;
        case Reply::numericId201: service.on (operation.method, operation.path, { 201, R"({"id": 9})" }); break;
        case Reply::html201:      service.on (operation.method, operation.path, { 201, "<html><body>Hi</body></html>", "text/html" }); break;
        case Reply::deep201:      service.on (operation.method, operation.path, { 201, deepAnswer (operation.answerId) }); break;
        case Reply::trickled201:  trickle (operation, answer.dump()); break;
        case Reply::ok200:        service.on (operation.method, operation.path, { 200, answer.dump() }); break;
        case Reply::error500:     service.on (operation.method, operation.path, { 500, R"({"error": "x"})" }); break;
        case Reply::refused:      service.refuseConnections(); break;
    }

    // Created after the set-up and right before the edit, so that it records what the edit
    // triggers.
    TriggerRecorder triggers (*processor);
    const bool result = run (operation);
    const bool good = replyCase.reply == Reply::good201;
    // These replies have the right status but an unusable body, and they are the only ones that
    // leave a line in the log. A wrong status, a refusal or a missed deadline shows only as a
    // toast.
    const bool malformed = replyCase.reply == Reply::numericId201 || replyCase.reply == Reply::html201
                           || replyCase.reply == Reply::deep201;

    EXPECT_EQ (result, good);

    const auto sent = edits();

    if (replyCase.reply == Reply::refused)
    {
        EXPECT_TRUE (sent.empty());
    }
    else
    {
        // This has to be an ASSERT, because the lines below read sent[0].
        ASSERT_EQ (sent.size(), 1u);
        EXPECT_EQ (sent[0].method, operation.method);
        EXPECT_EQ (sent[0].path, operation.path);
        // ordered_json keeps the members in the order they were sent, and dump() drops the layout.
        // A plain json would sort the keys and put "track" before "version_id", hiding a change of
        // order.
        EXPECT_EQ (nlohmann::ordered_json::parse (sent[0].body).dump(), operation.body);
        EXPECT_EQ (sent[0].header ("Authorization").value_or (""), std::string ("Bearer ") + secretToken);
    }

    const auto queued = toasts();
    ASSERT_EQ (queued.size(), 1u);
    // The extra parentheses are needed: the macro would otherwise split its arguments at the
    // commas inside the braces.
    EXPECT_EQ (queued[0], (json { { "type", good ? "success" : "error" },
                                  { "message", good ? operation.successMessage : "An error occured" } }));

    const auto announced = keyed (triggers);
    // At least two entries are needed for the end() - 2 below. Only the last two are compared,
    // since a selection change may announce other keys before them.
    ASSERT_GE (announced.size(), 2u);
    EXPECT_EQ (std::vector<std::string> (announced.end() - 2, announced.end()), (std::vector<std::string> { "toasts", "projects" }));

    auto expected = startDocument();

    // The pointer adds the entry where it is missing, as for p9 and t9, and replaces it where it
    // exists. For pic1 the old type and description are gone, because the answer takes the place
    // of the whole item.
    if (good)
        expected[operation.target] = answer;

    // Comparing the whole document also catches a change made anywhere other than at the target.
    EXPECT_EQ (document(), expected);

    // The follow-up selects what was created.
    const std::string name = operation.name;

    if (good && name == "createProject")
    {
        EXPECT_EQ (property ("selectedProjectId"), "p9");
        // The selected version and track belonged to p1, so they can't stay once p9 is the
        // selected project.
        EXPECT_EQ (property ("selectedVersionId"), "");
        EXPECT_EQ (property ("selectedTrackId"), "");
    }
    else if (good && name == "createTrack")
    {
        EXPECT_EQ (property ("selectedProjectId"), "p1");
        EXPECT_EQ (property ("selectedTrackId"), "t9");
    }
    else
    {
        EXPECT_EQ (property ("selectedProjectId"), "p1");
        EXPECT_EQ (property ("selectedTrackId"), "t1");
    }

    const auto lines = log.lines();

    if (malformed)
    {
        ASSERT_EQ (lines.size(), 1u);
        // rfind() with position 0 can only match at the start, so this tests for a prefix. The
        // size check after it asks that a reason follows the prefix.
        EXPECT_EQ (lines[0].rfind (operation.logPrefix, 0), 0u) << lines[0];
        EXPECT_GT (lines[0].size(), std::string (operation.logPrefix).size());
    }
    else
    {
        EXPECT_TRUE (lines.empty());
    }

    for (const auto& line : lines)
        EXPECT_EQ (line.find (secretToken), std::string::npos) << line;
}

// Three edits times eight replies give 24 tests, with names such as createProject_Good201.
// GoogleTest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Table, CloudEdits,
    ::testing::Combine (::testing::ValuesIn (operations()),
                        ::testing::Values (Case { "Good201", Reply::good201 }, Case { "NumericId201", Reply::numericId201 },
                                           Case { "Html201", Reply::html201 }, Case { "Deep201", Reply::deep201 },
                                           Case { "Trickled201", Reply::trickled201 }, Case { "Ok200", Reply::ok200 },
                                           Case { "Error500", Reply::error500 }, Case { "Refused", Reply::refused })),
    [] (const auto& testCase) { return std::string (std::get<0> (testCase.param).name) + "_" + std::get<1> (testCase.param).name; });

// Refusals send nothing, queue nothing and announce nothing.
TEST_P (EachEdit, RefusedWhenLoggedOutOrReadOnly)
{
    const auto& operation = GetParam();

    // A good answer stands ready, so an edit that got past the refusal would succeed and be
    // noticed.
    service.on (operation.method, operation.path, { 201, json { { "id", operation.answerId } }.dump() });

    for (const auto* flag : { "logged", "fromAnotherAccount" })
    {
        SCOPED_TRACE (flag);
        {
            const juce::ScopedLock sl (processor->stateLock);
            // Each pass sets both fields so that one reason applies: first logged out on the own
            // account, then logged in on another account. Either one has to be enough to refuse.
            processor->appState["status"]["logged"] = std::string (flag) != "logged";
            processor->appState["status"]["fromAnotherAccount"] = std::string (flag) == "fromAnotherAccount";
        }

        TriggerRecorder triggers (*processor);
        EXPECT_FALSE (run (operation));
        EXPECT_TRUE (edits().empty());
        EXPECT_TRUE (toasts().empty());
        EXPECT_TRUE (triggers.values().empty());
        EXPECT_EQ (document(), startDocument());
    }
}

// The service made the change, though the document has no place for it yet: success, and a
// projects sync brings the change.
TEST_P (EachEdit, MissingParentReportsSuccessAndSyncs)
{
    const auto& operation = GetParam();

    service.on (operation.method, operation.path, { 201, json { { "id", operation.answerId } }.dump() });
    // The sync's answer is held back so that it can't change the document while the checks below
    // still expect it empty.
    service.on ("GET", "/api/v1/projects*", FakeWebService::Reply (200, "[]").held());
    {
        const juce::ScopedLock sl (processor->stateLock);
        // With an empty document even "projects" is missing, so none of the three edits has a
        // place for its answer.
        processor->projectsDocument = json::object();
    }

    TriggerRecorder triggers (*processor);
    EXPECT_TRUE (run (operation));
    EXPECT_EQ (toasts(), (std::vector<json> { { { "type", "success" }, { "message", operation.successMessage } } }));
    EXPECT_EQ (document(), json::object());
    EXPECT_TRUE (log.lines().empty());
    // The sync runs on its own, so its request must have arrived before the request lines are
    // searched.
    EXPECT_TRUE (service.waitForHeld (1));

    bool synced = false;

    for (const auto& line : service.requestLines())
        synced = synced || line.rfind ("GET /api/v1/projects", 0) == 0;

    EXPECT_TRUE (synced);
    service.release();
    // Lets the released sync finish before the test ends and its processor is torn down.
    waitForSyncIdle();
}

INSTANTIATE_TEST_SUITE_P (Operations, EachEdit, ::testing::ValuesIn (operations()),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

using Missing = EditsBase;

// Missing text or selection: nothing is sent.
TEST_F (Missing, TextOrSelection)
{
    const auto count = [this] { return edits().size(); };

    onMessageThread ([] (auto& p) { EXPECT_FALSE (p.createProject ("")); });
    onMessageThread ([] (auto& p) { EXPECT_FALSE (p.createTrack ("")); });
    onMessageThread ([] (auto& p) { p.editPictureDescription ("pic1", ""); });
    // Selections are cleared one after the other and stay cleared. The description edit is tried
    // with a valid text but no track, then createTrack with a valid title but no version.
    setStateProperty ("selectedTrackId", "");
    onMessageThread ([] (auto& p) { p.editPictureDescription ("pic1", "text"); });
    setStateProperty ("selectedVersionId", "");
    onMessageThread ([] (auto& p) { EXPECT_FALSE (p.createTrack ("title")); });

    EXPECT_EQ (count(), 0u);
    EXPECT_TRUE (toasts().empty());
}

// An id is one path segment of the PUT.
TEST_F (Missing, PictureIdStaysOnePathSegment)
{
    // The wildcard accepts any path below pictures, so the test depends on the path comparison and
    // not on whether a reply was found.
    service.on ("PUT", "/api/v1/pictures/*", { 201, R"({"id": "a/../b"})" });
    onMessageThread ([] (auto& p) { p.editPictureDescription ("a/../b", "text"); });

    const auto sent = edits();
    ASSERT_EQ (sent.size(), 1u);
    // Only the slashes need escaping here, since the dots are not the whole segment. Sent raw,
    // "a/../b" could be resolved to picture "b", and the edit would reach the wrong one.
    EXPECT_EQ (sent[0].path, "/api/v1/pictures/a%2F..%2Fb");
}
} // namespace
