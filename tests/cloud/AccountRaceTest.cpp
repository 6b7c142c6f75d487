// Logins and logouts that cross a user sync in flight, forced with answers the service holds.
#include "tests/cloud/CloudFixture.h"

namespace
{
using AccountRace = CloudTest;

// Wraps a reply so that the fake service keeps it back until release(). That lets a test place a
// login or logout between the arrival of a request and its answer.
FakeWebService::Reply held (int status, std::string body)
{
    return FakeWebService::Reply (status, std::move (body)).held();
}
} // namespace

// The answer accepts token-1, but it is read only after the logout, so nothing of it may reach the
// status, the stored token or the request template.
TEST_F (AccountRace, ALogoutDuringTheUserSyncSticks)
{
    processor = makeProcessor();
    service.on ("GET", "/api/v1/me", held (200, FakeWebService::defaultUserAnswer()), 1);

    onMessageThread ([] (auto& p) { p.loginWithToken ("token-1"); });
    // Waiting for the held request proves that the user sync is in flight. Without it the logout
    // could run before anything was sent, and the test would no longer cover the crossing.
    ASSERT_TRUE (service.waitForHeld (1));
    onMessageThread ([] (auto& p) { p.logout(); });
    service.release();
    ASSERT_TRUE (waitForSyncIdle());

    EXPECT_EQ (status()["logged"], false);
    EXPECT_EQ (status()["userId"], nullptr);
    EXPECT_EQ (storedToken(), "");
    EXPECT_EQ (templateAuthorization(), "");

    // The next tick carries no token and asks for no user.
    service.clearRequests();
    onMessageThread ([] (auto& p) { p.timerCallback(); });
    ASSERT_TRUE (waitForSyncIdle());
    ASSERT_EQ (service.requestLines(), std::vector<std::string> { "GET /" });
    EXPECT_EQ (service.requests()[0].header ("Authorization").value_or (""), "");
}

TEST_F (AccountRace, AUserSyncQueuedBeforeALogoutSendsNothing)
{
    // Here the token is set without a login, so the first request of the tick is the plain "GET
    // /". Holding that one keeps the user sync behind it until the logout has happened, and "GET
    // /" must then stay the only request.
    processor = makeProcessor();
    onMessageThread ([] (auto& p) { p.setUserToken ("token-1"); });
    service.on ("GET", "/", held (200, "OK"), 1);

    onMessageThread ([] (auto& p) { p.timerCallback(); });
    ASSERT_TRUE (service.waitForHeld (1));
    onMessageThread ([] (auto& p) { p.logout(); });
    service.release();
    ASSERT_TRUE (waitForSyncIdle());

    EXPECT_EQ (service.requestLines(), std::vector<std::string> { "GET /" });
    EXPECT_EQ (status()["logged"], false);
    EXPECT_EQ (templateAuthorization(), "");
}

TEST_F (AccountRace, ALateRefusalOfAnOldTokenKeepsTheNewerLogin)
{
    // The held 401 serves one request only. The second login's request gets the service's usual
    // answer, which is where "user-1" comes from at the end.
    processor = makeProcessor();
    service.on ("GET", "/api/v1/me", held (401, R"({"error":"unauthorized"})"), 1);

    onMessageThread ([] (auto& p) { p.loginWithToken ("old-token"); });
    ASSERT_TRUE (service.waitForHeld (1));
    onMessageThread ([] (auto& p) { p.loginWithToken ("new-token"); });
    service.release();
    ASSERT_TRUE (waitForSyncIdle());

    const auto requests = service.requests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].header ("Authorization"), "Bearer old-token");
    EXPECT_EQ (requests[1].header ("Authorization"), "Bearer new-token");

    EXPECT_EQ (storedToken(), "new-token");
    EXPECT_EQ (status()["logged"], true);
    EXPECT_EQ (status()["userId"], "user-1");
    EXPECT_EQ (templateAuthorization(), "Bearer new-token");
}

TEST_F (AccountRace, ALateAcceptanceOfAnOldTokenIsDropped)
{
    // The reply registered last is used first, so the old token's request gets "old-user" and the
    // new token's gets "new-user". Swapping these two registrations would turn the test round.
    processor = makeProcessor();
    service.on ("GET", "/api/v1/me", held (200, R"({"user":{"id":"new-user","email":"new@example.com","account_id":"b"}})"), 1);
    service.on ("GET", "/api/v1/me", held (200, R"({"user":{"id":"old-user","email":"old@example.com","account_id":"a"}})"), 1);

    onMessageThread ([] (auto& p) { p.loginWithToken ("old-token"); });
    ASSERT_TRUE (service.waitForHeld (1));
    onMessageThread ([] (auto& p) { p.loginWithToken ("new-token"); });
    service.release();

    // The old answer has been read; the new one is on its way.
    ASSERT_TRUE (service.waitForRequests (2));
    ASSERT_TRUE (service.waitForHeld (1));
    // Whatever the old answer posted to the message thread must have run before the status is
    // read; otherwise the two checks could pass merely because it was still waiting.
    TestEnvironment::drainMessageThread();
    EXPECT_EQ (status()["logged"], false);
    EXPECT_EQ (status()["userId"], nullptr);

    service.release();
    ASSERT_TRUE (waitForSyncIdle());
    EXPECT_EQ (status()["userId"], "new-user");
    EXPECT_EQ (storedToken(), "new-token");
}
