// The 30-second tick: what it queues, in which order, and what the internet check records.
#include "cloud/InternetCheckJob.h"
#include "tests/cloud/CloudFixture.h"

namespace
{
using SyncTick = CloudTest;

// Answers the root only after release(). Until then the internet check keeps running and the jobs
// behind it stay in the queue, where the tests can look at them.
const auto heldRoot = FakeWebService::Reply (200, "OK", "text/plain").held();

// Counts exact names. Given all jobs of the pool, it counts the running one along with those that
// wait.
int countOf (const juce::StringArray& names, const char* name)
{
    return (int) std::count (names.begin(), names.end(), juce::String (name));
}
} // namespace

TEST_F (SyncTick, NothingIsQueuedWhileTheHostPlaysOrRecords)
{
    processor = makeProcessor();
    onMessageThread ([] (auto& p) { p.setUserToken ("token-1"); });
    setStateProperty ("mode", 1);

    for (const auto& [playing, recording] : { std::pair { true, false }, { false, true }, { true, true } })
    {
        processor->hostPlaying = playing;
        processor->hostRecording = recording;
        int queued = -1;
        onMessageThread ([&] (auto& p) { p.timerCallback(); queued = p.syncPool.getNumJobs(); });
        EXPECT_EQ (queued, 0) << playing << recording;
    }

    // Had any tick queued a job, the service would have its request once the pool is idle.
    ASSERT_TRUE (waitForSyncIdle());
    EXPECT_TRUE (service.requests().empty());
}

TEST_F (SyncTick, ATickQueuesTheInternetCheckTheUserSyncAndInCloudModeTheProjectsSync)
{
    const std::pair<int, juce::StringArray> cases[] = {
        { 2, { "Internet check sync", "User sync" } },
        { 1, { "Internet check sync", "User sync", "Projects sync" } },
    };

    for (const auto& [mode, expected] : cases)
    {
        SCOPED_TRACE (mode);
        processor = makeProcessor();
        setStateProperty ("mode", mode);
        // Without the held answer the first job could end before the names are read and be missing
        // from the list.
        service.on ("GET", "/", heldRoot, 1);

        juce::StringArray queued;
        // false asks for all jobs, the waiting ones too, and not just for those that are running.
        onMessageThread ([&] (auto& p) { p.timerCallback(); queued = p.syncPool.getNamesOfAllJobs (false); });
        EXPECT_EQ (queued, expected);

        // The processor goes while the answer is still held, so the waiting jobs do not get their
        // turn once it is released.
        processor.reset();
        service.release();
    }
}

// The request lines show that the jobs run in the order in which they were queued. There is no
// request for the projects, although the user sync ends logged in.
TEST_F (SyncTick, InLocalModeTheRootIsAskedFirstThenTheUser)
{
    processor = makeProcessor();
    onMessageThread ([] (auto& p) { p.setUserToken ("token-1"); });
    service.clearRequests();

    onMessageThread ([] (auto& p) { p.timerCallback(); });
    ASSERT_TRUE (waitForSyncIdle());

    EXPECT_EQ (service.requestLines(), (std::vector<std::string> { "GET /", "GET /api/v1/me" }));
    EXPECT_EQ (service.requests()[0].header ("Content-Type"), "application/json");
    EXPECT_EQ (service.requests()[1].header ("Authorization"), "Bearer token-1");
    EXPECT_EQ (status()["logged"], true);
}

TEST_F (SyncTick, JobsOfAKindThatStillWaitsAreNotQueuedAgain)
{
    processor = makeProcessor();
    setStateProperty ("mode", 1);
    service.on ("GET", "/", heldRoot, 1);

    onMessageThread ([] (auto& p) { p.timerCallback(); });
    // The first check must be running and no longer waiting. If it still waited, the second tick
    // would not queue another one and the count below would be 1.
    ASSERT_TRUE (service.waitForHeld (1));

    // The first internet check hangs; the second tick queues one behind it, the third nothing.
    onMessageThread ([] (auto& p) { p.timerCallback(); p.timerCallback(); });

    const auto names = syncJobNames();
    // One check is running and one waits. The user and projects syncs have both waited since the
    // first tick, so the later ticks add none.
    EXPECT_EQ (countOf (names, "Internet check sync"), 2);
    EXPECT_EQ (countOf (names, "User sync"), 1);
    EXPECT_EQ (countOf (names, "Projects sync"), 1);

    service.release();
    ASSERT_TRUE (waitForSyncIdle());
    // Both checks ask the root. The other two jobs run as well but send nothing, as this processor
    // has no token.
    EXPECT_EQ (service.requestLines(), (std::vector<std::string> { "GET /", "GET /" }));
}

TEST_F (SyncTick, TheInternetCheckCountsOnlyA200FromTheRoot)
{
    processor = makeProcessor();

    struct Case { const char* name; int status; bool internet; };
    // The expected values alternate from row to row, so from the second row on each check has to
    // change the flag and cannot pass on an old value. Status 0 stands for a refused connection.
    const Case cases[] = {
        { "refused", 0, false },
        { "200", 200, true },
        { "503", 503, false },
        { "200 again", 200, true },
        { "302", 302, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.status == 0)
            service.refuseConnections();
        else
            service.on ("GET", "/", FakeWebService::Reply (c.status, "", "text/plain"), 1);

        TriggerRecorder recorder (*processor);
        // true hands the job over to the pool, which deletes it when it is done.
        processor->syncPool.addJob (new InternetCheckJob (*processor), true);
        ASSERT_TRUE (waitForSyncIdle());

        EXPECT_EQ (status()["internet"], c.internet);
        EXPECT_EQ (recorder.values().size(), 2u);   // one trigger without key: "null", then a number
        service.acceptConnections();
    }
}

// A captive portal answers the root with a redirect to its own page: offline, token or not.
TEST_F (SyncTick, ARedirectFromTheRootIsOfflineWithAndWithoutAToken)
{
    processor = makeProcessor();
    FakeWebService portal;
    // The portal's page answers 200, so a check that followed the redirect would count as online.
    portal.on ("GET", "/login", FakeWebService::Reply (200, "<html>Sign in</html>", "text/html"));

    for (const auto* authorization : { "", "Bearer token-1" })
    {
        SCOPED_TRACE (authorization);
        {
            const juce::ScopedLock sl (processor->stateLock);
            processor->baseRequest.withHeader ("Authorization", authorization);
            // Starts as online, so the false below has to come from this check.
            processor->appState["status"]["internet"] = true;
        }

        service.on ("GET", "/", FakeWebService::Reply (302, "", "text/plain").withHeader ("Location", portal.baseUrl() + "/login"), 1);
        processor->syncPool.addJob (new InternetCheckJob (*processor), true);
        ASSERT_TRUE (waitForSyncIdle());

        EXPECT_EQ (status()["internet"], false);
        // Shows that the redirect was not followed at all, and not merely that its result was
        // ignored.
        EXPECT_TRUE (portal.requests().empty());
    }
}
