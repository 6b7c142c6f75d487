// What each answer of the current-user request does to the account status, the stored token and
// the bearer header of the requests that follow.
#include "tests/cloud/CloudFixture.h"

namespace
{
using UserSync = CloudTest;
using json = nlohmann::json;

// One row of the table: the reply the service gives, and the state expected once the sync has
// handled it. The three account fields are json rather than strings so that a row can also expect
// null or a number, such as the account id 42.
struct Outcome
{
    const char* name;
    int status;                 // 0: the service refuses the connection
    std::string body;
    // The first three mirror the status keys of the same names. The last one decides three
    // expectations at once: the stored token, the bearer header of the next request and the number
    // of requests in the next tick.
    bool internet, logged, fromAnotherAccount, tokenKept;
    json accountId, userId, email;
};

// The user that the first sync of a row leaves behind. A row that expects these values shows that
// the answer left the earlier user in place.
const json firstUser[] = { "account-1", "user-1", "maker@example.com" };

// The rows fall into groups. A usable user replaces the old one, and a 200 without a usable user
// keeps it: a numeric user id of 7 also leaves account-1 standing, though its account id is a
// proper string. A body of the wrong shape clears the user but keeps the token, while 400 and 401
// drop the token too. 404, 500 and a refused connection count as no internet.
std::vector<Outcome> outcomes()
{
    const json none;
    return {
        { "200 with a user", 200, R"({"user":{"id":"user-2","email":"two@example.com","account_id":"account-2"}})",
          true, true, true, true, "account-2", "user-2", "two@example.com" },
        { "200 with a numeric account id", 200, R"({"user":{"id":"user-3","email":"three@example.com","account_id":42}})",
          true, true, true, true, 42, "user-3", "three@example.com" },
        { "200 without an account id", 200, R"({"user":{"id":"user-4","email":"four@example.com"}})",
          true, true, true, true, none, "user-4", "four@example.com" },
        { "200 with null", 200, "null", true, true, false, true, firstUser[0], firstUser[1], firstUser[2] },
        { "200 without a user", 200, "{}", true, true, false, true, firstUser[0], firstUser[1], firstUser[2] },
        { "200 with numeric ids", 200, R"({"user":{"id":7,"email":"x@example.com","account_id":"account-9"}})",
          true, true, false, true, firstUser[0], firstUser[1], firstUser[2] },
        { "200 with HTML", 200, "<html><body>Maintenance</body></html>", true, false, true, true, none, none, none },
        { "200 with a user that is no object", 200, R"({"user":"someone"})", true, false, true, true, none, none, none },
        { "200 with an array", 200, "[1,2,3]", true, false, true, true, none, none, none },
        { "200 nested too deep", 200, std::string (100000, '[') + "1", true, false, true, true, none, none, none },
        { "400", 400, R"({"error":"bad token"})", true, false, true, false, none, none, none },
        { "401", 401, R"({"error":"unauthorized"})", true, false, true, false, none, none, none },
        { "404", 404, "<html>Not found</html>", false, false, true, true, none, none, none },
        { "500", 500, R"({"error":"down"})", false, false, true, true, none, none, none },
        { "refused", 0, "", false, false, true, true, none, none, none },
    };
}
} // namespace

TEST_F (UserSync, EachAnswerSetsTheStatusTheTokenAndTheNextBearerHeader)
{
    for (const auto& outcome : outcomes())
    {
        SCOPED_TRACE (outcome.name);
        processor = makeProcessor();
        // Matches the account of the first sync, which therefore reads as not from another
        // account. Against this selection account-2, 42 and a cleared account id all read as from
        // another one.
        setStateProperty ("selectedUserAccountId", "account-1");

        // A good sync first, so that it shows which fields an answer keeps.
        onMessageThread ([] (auto& p) { p.loginWithToken ("token-1"); });
        // These are assertions because a row that expects kept fields proves nothing if the first
        // sync failed. A failure here ends the whole test, not just the row.
        ASSERT_TRUE (waitForSyncIdle());
        ASSERT_EQ (status()["userId"], "user-1");
        ASSERT_EQ (status()["fromAnotherAccount"], false);

        if (outcome.status == 0)
            service.refuseConnections();
        else
            service.on ("GET", "/api/v1/me", FakeWebService::Reply (outcome.status, outcome.body), 1);

        // The token is the one from the login, so a changed field comes from the answer and not
        // from a different token.
        onMessageThread ([] (auto& p) { p.syncUser ("token-1"); });
        ASSERT_TRUE (waitForSyncIdle());

        const auto s = status();
        EXPECT_EQ (s["internet"], outcome.internet);
        EXPECT_EQ (s["logged"], outcome.logged);
        EXPECT_EQ (s["fromAnotherAccount"], outcome.fromAnotherAccount);
        EXPECT_EQ (s["userAccountId"], outcome.accountId);
        EXPECT_EQ (s["userId"], outcome.userId);
        EXPECT_EQ (s["userEmail"], outcome.email);
        EXPECT_EQ (storedToken(), outcome.tokenKept ? "token-1" : "");

        // The next tick: what the internet check carries, and whether a user sync still goes out.
        service.acceptConnections();
        // Drops the requests of the login and of the sync, so that the list read below holds just
        // what the tick sends.
        service.clearRequests();
        // Called directly, so the test does not depend on when the timer fires.
        onMessageThread ([] (auto& p) { p.timerCallback(); });
        ASSERT_TRUE (waitForSyncIdle());

        const auto requests = service.requests();
        ASSERT_FALSE (requests.empty());
        EXPECT_EQ (requests[0].path, "/");
        EXPECT_EQ (requests[0].header ("Authorization").value_or (""), outcome.tokenKept ? "Bearer token-1" : "");
        // With a token, the internet check is followed by a user sync. After a 500 the account is
        // logged out but the token stays, so two requests go out and the login can recover; after
        // a 401 there is just the check.
        EXPECT_EQ (requests.size(), outcome.tokenKept ? 2u : 1u);

        // Ends this instance before the next row builds its own. The assignment alone would
        // construct the new processor while the old one was still alive.
        processor.reset();
    }
}

TEST_F (UserSync, WithoutATokenNothingIsSentAndNothingChanges)
{
    processor = makeProcessor();
    // Created after the processor, so triggers raised during construction are not counted.
    TriggerRecorder recorder (*processor);

    onMessageThread ([] (auto& p) { p.syncUser ({}); });
    ASSERT_TRUE (waitForSyncIdle());

    EXPECT_TRUE (service.requests().empty());
    EXPECT_EQ (status()["logged"], false);
    EXPECT_TRUE (recorder.values().empty());
}

TEST_F (UserSync, ATokenWithALineBreakIsRefused)
{
    processor = makeProcessor();

    // The token goes into a header line, where a line break would start a new header. The cases
    // are a full line break, a lone line feed and a carriage return at the very end.
    for (const auto* token : { "token\r\nX-Injected: 1", "token\nX-Injected: 1", "token\r" })
    {
        onMessageThread ([token] (auto& p) { p.loginWithToken (token); });
        ASSERT_TRUE (waitForSyncIdle());
    }

    EXPECT_EQ (storedToken(), "");
    EXPECT_TRUE (service.requests().empty());
    // Looks at the settings file as well, since a token could have been written there even if the
    // instance does not hold it.
    EXPECT_TRUE (settingsOnDisk()["userToken"].isEmpty());
}

TEST_F (UserSync, ASavedTokenLogsInAtConstruction)
{
    processor = makeProcessor();
    // Saved at once, because the next instance takes the token from the settings file.
    onMessageThread ([] (auto& p) { p.setUserToken ("saved-token"); p.appProperties.saveIfNeeded(); });
    processor.reset();
    service.clearRequests();

    processor = makeProcessor();
    ASSERT_TRUE (waitForSyncIdle());

    // Construction asks for the user directly, without the internet check that a tick sends first.
    // An assertion, because the first request is read next.
    ASSERT_EQ (service.requestLines(), std::vector<std::string> { "GET /api/v1/me" });
    EXPECT_EQ (service.requests()[0].header ("Authorization"), "Bearer saved-token");
    EXPECT_EQ (status()["logged"], true);
    EXPECT_EQ (status()["userEmail"], "maker@example.com");
    EXPECT_EQ (templateAuthorization(), "Bearer saved-token");
}

TEST_F (UserSync, ALogoutInAnotherInstanceEndsTheLoginHereAtTheNextTick)
{
    processor = makeProcessor();
    onMessageThread ([] (auto& p) { p.loginWithToken ("token-1"); });
    ASSERT_TRUE (waitForSyncIdle());

    // A second instance starts with the saved login and then logs out.
    auto other = makeProcessor();
    ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return other->syncPool.getNumJobs() == 0; }));
    TestEnvironment::drainMessageThread();
    TestEnvironment::runOnMessageThread ([&] { other->logout(); });

    // This instance re-reads the shared settings, as its folder watcher makes it do.
    onMessageThread ([] (auto& p) { p.fileChanged ({}, FileSystemWatcher::fileUpdated); });
    ASSERT_EQ (status()["logged"], true);

    // What the page would read at each refresh: the tick's internet check raises one whatever
    // happens, so the ended login must raise one of its own, after the status shows it.
    TriggerRecorder recorder (*processor);
    onMessageThread ([] (auto& p) { p.timerCallback(); });
    ASSERT_TRUE (waitForSyncIdle());

    EXPECT_EQ (status()["logged"], false);
    EXPECT_EQ (status()["userId"], nullptr);
    EXPECT_EQ (templateAuthorization(), "");

    std::vector<nlohmann::json> refreshes;
    const auto values = recorder.values();
    const auto statuses = recorder.statuses();

    for (size_t i = 0; i < values.size(); ++i)
        if (! values[i].isString())
            refreshes.push_back (statuses[i]);

    ASSERT_EQ (refreshes.size(), 2u);
    EXPECT_EQ (refreshes.back()["logged"], false);
    EXPECT_EQ (refreshes.back()["userId"], nullptr);

    // The next tick carries no token and asks for no user.
    service.clearRequests();
    onMessageThread ([] (auto& p) { p.timerCallback(); });
    ASSERT_TRUE (waitForSyncIdle());
    ASSERT_EQ (service.requestLines(), std::vector<std::string> { "GET /" });
    EXPECT_EQ (service.requests()[0].header ("Authorization").value_or (""), "");

    other.reset();
}
