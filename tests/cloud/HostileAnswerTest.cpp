// Answers that a broken or hostile service (or whatever stands in its place) may send: far too
// long, or trickled byte by byte so that no single read ever times out.
#include "cloud/ApiRequest.h"
#include "tests/cloud/CloudFixture.h"

namespace
{
const juce::String failureText ("HTTP request failed, check your internet connection");

ApiResponse get (const std::string& path, int deadlineMs = getRequestDeadlineMs())
{
    ApiRequest request;
    request.withHeader ("Content-Type", "application/json");
    request.deadlineMs = deadlineMs;
    return request.createGetRequest (juce::String::fromUTF8 (makeUrl (path).c_str())).execute();
}

struct HostileAnswer : ::testing::Test
{
    TheFakeService service;
};
} // namespace

TEST_F (HostileAnswer, AnAnswerBeyondTheLimitIsAFailure)
{
    const auto limit = (size_t) ApiRequest::maxAnswerBytes;

    struct Case { const char* name; size_t bytes; bool declared; int status; };
    const Case cases[] = {
        { "at the limit", limit, true, 200 },
        { "one byte more", limit + 1, true, 0 },
        { "one byte more, length not declared", limit + 1, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeWebService::Reply reply (200, std::string (c.bytes, ' '));
        service.on ("GET", "/api/v1/projects", c.declared ? reply : reply.withoutLength(), 1);

        // Reading the limit takes a while under a sanitizer: no deadline must end it first.
        const auto response = get ("/api/v1/projects", 10 * 60 * 1000);

        EXPECT_EQ (response.statusCode, c.status);
        EXPECT_EQ ((size_t) response.bodyText.length(), c.status == 200 ? c.bytes : 0u);

        if (c.status == 0)
        {
            EXPECT_EQ (response.result.getErrorMessage(), failureText);
        }
    }
}

// A trickled answer that the service would take far longer to finish ends as a failure: at the
// deadline for the whole request, or at the time-out for a stretch without data when that comes
// first (the bytes of a head count as no data), which leaves no status either.
TEST_F (HostileAnswer, ATrickledAnswerIsAFailure)
{
    constexpr int bytesPerStep = 64, stepMs = 100, deadlineMs = 1500;
    const auto tenTimeOuts = (size_t) (10 * getRequestTimeoutMs() / stepMs * bytesPerStep);
    const FakeWebService::Reply longHead = FakeWebService::Reply (200, "{}").withHeader ("X-Padding", std::string (tenTimeOuts, 'a'));
    const FakeWebService::Reply longBody (200, std::string (tenTimeOuts, ' ') + "{}");

    struct Case { const char* name; FakeWebService::Reply reply; int deadlineMs; };
    const Case cases[] = {
        { "in the head, deadline first", longHead, deadlineMs },
        { "in the head, time-out first", longHead, getRequestDeadlineMs() },
        { "in the body", longBody, deadlineMs },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        service.on ("GET", "/api/v1/me", c.reply.trickled (bytesPerStep, stepMs), 1);

        const auto response = get ("/api/v1/me", c.deadlineMs);

        EXPECT_EQ (response.statusCode, 0);
        EXPECT_EQ (response.result.getErrorMessage(), failureText);
        EXPECT_TRUE (response.bodyText.isEmpty());
    }
}
