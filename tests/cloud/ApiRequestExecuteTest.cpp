// Executing requests against the fake web service.
#include "cloud/ApiRequest.h"
#include "cloud/PathSegment.h"
#include "tests/cloud/CloudFixture.h"

namespace
{
// The one text for a request that got no usable reply: refused, timed out, cancelled or never
// sent. An answer whose body is not JSON fails with a different message, and the tests use that to
// tell the two apart.
const juce::String failureText ("HTTP request failed, check your internet connection");

juce::String address (const std::string& path)
{
    return juce::String::fromUTF8 (makeUrl (path).c_str());
}

struct Execute : ::testing::Test
{
    // withHeader() changes the request it is called on, so its result can be ignored here. Each
    // call of base() returns a fresh request, and a test can alter it without touching another.
    ApiRequest base()
    {
        ApiRequest request;
        request.withHeader ("Content-Type", "application/json");
        request.withHeader ("Authorization", "Bearer secret-token");
        return request;
    }

    TheFakeService service;
};

// Runs one request on a pool thread, as the sync jobs do.
struct RequestJob : juce::ThreadPoolJob
{
    explicit RequestJob (ApiRequest r) : juce::ThreadPoolJob ("Request"), request (std::move (r)) {}

    JobStatus runJob() override
    {
        response = request.execute();
        return jobHasFinished;
    }

    ApiRequest request;
    ApiResponse response;
};
} // namespace

TEST_F (Execute, GetSendsTheHeadersToTheRawPathAndReadsTheAnswer)
{
    service.on ("GET", "/api/v1/projects/*", FakeWebService::Reply (200, R"({"id":"a b/c","n":[1,2]})"));

    const auto response = base().createGetRequest (address ("/api/v1/projects/" + encodePathSegment ("a b/c"))).execute();

    ASSERT_EQ (service.requests().size(), 1u);
    const auto request = service.requests()[0];
    EXPECT_EQ (request.method, "GET");
    EXPECT_EQ (request.path, "/api/v1/projects/a%20b%2Fc");
    EXPECT_EQ (request.header ("Content-Type"), "application/json");
    EXPECT_EQ (request.header ("Authorization"), "Bearer secret-token");
    EXPECT_TRUE (request.body.empty());

    EXPECT_EQ (response.statusCode, 200);
    EXPECT_TRUE (response.result.wasOk());
    EXPECT_EQ (response.bodyText, R"({"id":"a b/c","n":[1,2]})");
    EXPECT_EQ (response.responseHeaders["content-type"], "application/json");
}

TEST_F (Execute, ABodyIsSentExactlyWhenThereAreFields)
{
    // The reference-counted pointer keeps the nested object alive across all rows; the var made
    // from it below shares the object and does not copy it.
    juce::DynamicObject::Ptr nested (new juce::DynamicObject());
    nested->setProperty ("n", 1);

    struct Case { juce::String verb; bool withFields; std::string expectedBody; };
    // The bodies are compared byte for byte, including the CRLF line ends and two-space indents of
    // the JSON text, so a change of formatting fails here too.
    const Case cases[] = {
        { "POST", false, "" },
        { "POST", true, "{\r\n  \"title\": \"Song\",\r\n  \"meta\": {\r\n    \"n\": 1\r\n  }\r\n}" },
        { "PUT", true, "{\r\n  \"title\": \"Song\",\r\n  \"meta\": {\r\n    \"n\": 1\r\n  }\r\n}" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.verb + (c.withFields ? " with fields" : " without fields"));
        service.clearRequests();
        service.on (c.verb.toStdString(), "/api/v1/echo", FakeWebService::Reply (201, R"({"id":"x"})"));

        auto request = base().post (address ("/api/v1/echo"));
        // post() prepares the request and only the verb is replaced, so PUT goes through the same
        // body handling as POST.
        request.verb = c.verb;

        // The chain is assigned back because each later call works on a returned copy. "title" is
        // set twice: "Song" replaces "Draft" but keeps its place ahead of "meta" in the body.
        if (c.withFields)
            request = request.withField ("title", "Draft").withField ("meta", juce::var (nested.get())).withField ("title", "Song");

        const auto response = request.execute();

        EXPECT_EQ (response.statusCode, 201);
        ASSERT_EQ (service.requests().size(), 1u);
        const auto received = service.requests()[0];
        EXPECT_EQ (received.method, c.verb.toStdString());
        EXPECT_EQ (received.body, c.expectedBody);
        EXPECT_EQ (received.header ("Content-Type"), "application/json");
        // A request without fields may send a length of 0 or leave the header out; both count as
        // 0.
        EXPECT_EQ (received.header ("Content-Length").value_or ("0"), std::to_string (c.expectedBody.size()));
    }
}

// Whatever the service answers is an answer, kept as text for the sender's own parse: the
// request object reads no document out of it.
TEST_F (Execute, AnyAnswerIsKeptAsItsText)
{
    struct Case { const char* name; int status; std::string body; std::string type; };
    const Case cases[] = {
        { "an HTML error page", 404, "<html><body>Not here</body></html>", "text/html" },
        { "nested far too deep", 200, std::string (200000, '['), "application/json" },
        { "no JSON", 200, "{\"id\":", "application/json" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        service.on ("GET", "/api/v1/me", FakeWebService::Reply (c.status, c.body, c.type), 1);

        const auto response = base().createGetRequest (address ("/api/v1/me")).execute();

        EXPECT_EQ (response.statusCode, c.status);
        EXPECT_TRUE (response.result.wasOk());
        EXPECT_EQ (response.bodyText.toStdString(), c.body);
    }
}

TEST_F (Execute, AnUnreachableServiceGivesStatusZeroAndTheFailureText)
{
    service.refuseConnections();

    const auto response = base().createGetRequest (address ("/")).execute();

    EXPECT_EQ (response.statusCode, 0);
    EXPECT_TRUE (response.bodyText.isEmpty());
    EXPECT_EQ (response.result.getErrorMessage(), failureText);
}

// With a token the 302 itself is the result and the other service sees nothing. Without one the
// redirect is followed to the landing page, which shows that the token alone makes the difference.
TEST_F (Execute, TheTokenNeverFollowsARedirect)
{
    FakeWebService foreign;
    foreign.on ("GET", "/landing", FakeWebService::Reply (200, R"({"landed":true})"));
    service.on ("GET", "/moved", FakeWebService::Reply (302, "", "text/plain").withHeader ("Location", foreign.baseUrl() + "/landing"));

    const auto withToken = base().createGetRequest (address ("/moved")).execute();

    EXPECT_EQ (withToken.statusCode, 302);
    EXPECT_TRUE (foreign.requests().empty());

    auto withoutToken = base();
    // The header is emptied and not removed, as in a logged-out request template; an empty value
    // counts as carrying no token.
    withoutToken.withHeader ("Authorization", {});
    const auto followed = withoutToken.createGetRequest (address ("/moved")).execute();

    EXPECT_EQ (followed.statusCode, 200);
    ASSERT_EQ (foreign.requests().size(), 1u);
    EXPECT_EQ (foreign.requests()[0].header ("Authorization").value_or (""), "");
}

TEST_F (Execute, AHeaderWithALineBreakIsNeverSent)
{
    // A CRLF pair, a lone line feed and a lone carriage return are tried in turn, since each could
    // end the header line and start another. The request has to fail before it reaches the
    // service.
    for (const auto* injected : { "Bearer a\r\nX-Injected: 1", "Bearer a\nX-Injected: 1", "Bearer a\rX-Injected: 1" })
    {
        auto request = base();
        request.withHeader ("Authorization", injected);

        const auto response = request.createGetRequest (address ("/api/v1/me")).execute();

        EXPECT_EQ (response.statusCode, 0);
        EXPECT_EQ (response.result.getErrorMessage(), failureText);
    }

    EXPECT_TRUE (service.requests().empty());
}

TEST_F (Execute, AStalledServiceEndsTheRequestWithinItsTimeOut)
{
    service.on ("GET", "/", FakeWebService::Reply (200, "OK", "text/plain").held());

    const auto started = juce::Time::getMillisecondCounter();
    const auto response = base().createGetRequest (address ("/")).execute();
    const auto elapsed = (int) (juce::Time::getMillisecondCounter() - started);

    EXPECT_EQ (response.statusCode, 0);
    EXPECT_EQ (response.result.getErrorMessage(), failureText);
    // It was the time-out for a stretch without data that ended it, not the deadline for the whole.
    EXPECT_GE (elapsed, getRequestTimeoutMs() - 500);
    EXPECT_LT (elapsed, getRequestDeadlineMs());
}

TEST_F (Execute, InterruptingThePoolJobCancelsItsRequest)
{
    const LongRequestLimits limits;
    service.on ("GET", "/", FakeWebService::Reply (200, "OK", "text/plain").held());
    juce::ThreadPool pool { 1 };
    auto* job = new RequestJob (base().createGetRequest (address ("/")));
    pool.addJob (job, false);
    ASSERT_TRUE (service.waitForHeld (1));

    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (pool.removeAllJobs (true, -1));
    const auto elapsed = (int) (juce::Time::getMillisecondCounter() - started);

    EXPECT_LT (elapsed, getRequestTimeoutMs() / 2);
    EXPECT_EQ (job->response.statusCode, 0);
    EXPECT_EQ (job->response.result.getErrorMessage(), failureText);
    delete job;
}
