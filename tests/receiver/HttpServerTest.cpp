// The HTTP server on its own: routing, exact reply bytes, connection handling, time-outs, the
// body limit and port holding, with curl and raw sockets as clients.
#include "receiver/HttpServer.h"
#include "tests/receiver/ReceiverTestSupport.h"

#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <new>

using namespace receivertest;

namespace
{
// A server on a port the system picks, running on a thread of its own, with one route that
// echoes the body back.
class RunningServer
{
public:
    // Returns once the server listens or has failed to start, so a test can connect straight away.
    // It must check listeningPort first, where 0 means that start() failed. A port of 0 lets the
    // system pick one, and configure runs after the port is set but before the server starts.
    explicit RunningServer (std::function<void (HttpServer::Config&)> configure = nullptr, int port = 0)
    {
        server.config.port = (unsigned short) port;

        if (configure)
            configure (server.config);

        server.resource["^/echo$"]["POST"] = [this] (std::shared_ptr<HttpServer::Response> response,
                                                    std::shared_ptr<HttpServer::Request> request)
        {
            // Runs on the server's thread. The count and the stored request are updated before the
            // reply is written, so a client that has read its reply finds both up to date.
            ++handled;
            const std::lock_guard<std::mutex> lock (requestLock);
            lastSeen = *request;
            *response << "HTTP/1.1 200 OK\r\nContent-Length: " << request->content.size() << "\r\n\r\n" << request->content;
        };

        // Throws before writing anything, so the client of this route must see a connection that
        // ends without a reply.
        server.resource["^/throw$"]["POST"] = [] (auto, auto) { throw std::runtime_error ("handler failed"); };

        auto boundPort = bound.get_future();
        thread = std::thread ([this]
        {
            // A promise takes only one value, and a second set_value would throw. The flag records
            // that the port was already handed over, for the case where start() fails or returns
            // later on.
            bool reported = false;

            try
            {
                // Blocks for as long as the server runs. The callback hands the bound port to the
                // constructor, which is waiting on the future.
                server.start ([this, &reported] (unsigned short p) { reported = true; bound.set_value (p); });
            }
            catch (const std::exception& e)
            {
                // Stored before the promise receives its 0 below, so a test that sees
                // listeningPort == 0 can already read the reason from error().
                const std::lock_guard<std::mutex> lock (errorLock);
                startError = e.what();
            }

            // Without this, the constructor would wait for ever after a start that failed before
            // listening.
            if (! reported)
                bound.set_value (0);

            // Set last, after any error has been stored: whoever sees it true can rely on error()
            // being final.
            ended = true;
        });
        listeningPort = boundPort.get();
    }

    // The client's reply comes over a socket, which TSan does not see as ordering anything.
    HttpServer::Request lastRequest()
    {
        // Returns a copy made under the lock, so the caller can inspect it while the server's
        // thread handles further requests.
        const std::lock_guard<std::mutex> lock (requestLock);
        return lastSeen;
    }

    std::string error()
    {
        const std::lock_guard<std::mutex> lock (errorLock);
        return startError;
    }

    ~RunningServer()
    {
        // stop() comes first because the thread sits in start() until then, and join() would not
        // return. Joining in the destructor's body also means that the thread has ended before the
        // members it uses are destroyed.
        server.stop();
        thread.join();
    }

    HttpServer server;
    std::promise<int> bound;
    std::thread thread;
    int listeningPort = 0;
    std::mutex errorLock;
    std::string startError;   // [errorLock] once start() has thrown
    std::atomic<bool> ended { false };
    // Counts the echo route only; the throwing route leaves it alone.
    std::atomic<int> handled { 0 };
    std::mutex requestLock;
    HttpServer::Request lastSeen;   // [requestLock]
};

// The blank line that ends the head is added straight after extraHeaders, so each extra header
// must bring its own line end, as in "Connection: close\r\n".
std::string rawPost (const std::string& path, const std::string& body, const std::string& extraHeaders = {},
                     const std::string& version = "HTTP/1.1")
{
    return "POST " + path + " " + version + "\r\nHost: localhost\r\nContent-Length: " + std::to_string (body.size())
         + "\r\n" + extraHeaders + "\r\n" + body;
}
} // namespace

TEST (HttpServer, RepliesWithTheHandlersBytesOverIPv4AndIPv6)
{
    RunningServer running;
    ASSERT_NE (running.listeningPort, 0) << running.error();

    // One server has to answer on both loopback addresses. A URL needs the brackets around an IPv6
    // address; RawClient is given the bare form elsewhere.
    for (const auto* host : { "127.0.0.1", "[::1]" })
    {
        const auto result = post (urlOf (host, running.listeningPort, "/echo"), "hello");
        EXPECT_EQ (result.exitCode, 0) << host;
        EXPECT_EQ (result.output, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << host;
    }

    EXPECT_EQ (running.lastRequest().method, "POST");
    EXPECT_EQ (running.lastRequest().path, "/echo");
    EXPECT_EQ (running.lastRequest().http_version, "1.1");
    EXPECT_EQ (running.lastRequest().header.count ("content-type"), 1u);
}

TEST (HttpServer, UnmatchedMethodsAndPathsGetNoReply)
{
    RunningServer running;
    ASSERT_NE (running.listeningPort, 0);

    // The first three have the right path but another method, "post" included since HTTP methods
    // are case-sensitive. The rest miss the path, which must match as a whole and in its exact
    // case: "/echoes" and "/echo/1" only begin like the route.
    const std::pair<const char*, const char*> requests[] = {
        { "GET", "/echo" }, { "PUT", "/echo" }, { "post", "/echo" },
        { "POST", "/echoes" }, { "POST", "/echo/1" }, { "POST", "/Echo" }, { "POST", "/" },
    };

    for (const auto& [method, path] : requests)
    {
        const auto result = curl ({ "--request", method, "--data-binary", "x", urlOf ("127.0.0.1", running.listeningPort, path) });
        EXPECT_EQ (result.exitCode, 52) << method << " " << path;   // curl: empty reply from server
        EXPECT_EQ (result.output, "") << method << " " << path;
    }

    // An empty reply alone would not show that the handler stayed out of it; the count does.
    EXPECT_EQ (running.handled.load(), 0);

    // The query string is not part of the path that is matched.
    const auto withQuery = post (urlOf ("127.0.0.1", running.listeningPort, "/echo?from=app"), "q");
    EXPECT_EQ (withQuery.output, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nq");
    EXPECT_EQ (running.lastRequest().query_string, "from=app");
}

TEST (HttpServer, KeepsConnectionsOpenByVersionAndConnectionHeader)
{
    RunningServer running;
    ASSERT_NE (running.listeningPort, 0);

    // curl reuses its connection for the second request only if the server kept it open.
    const auto url = urlOf ("127.0.0.1", running.listeningPort, "/echo");
    // --next starts a fresh set of options, so they are repeated for the second request.
    // %{num_connects} counts the connections opened for that transfer, so 0 means that the first
    // one was reused.
    const auto both = curl ({ "--data-binary", "one", url, "--next", "--silent", "--include", "--http1.1", "--header", "Expect:", "--data-binary", "two",
                              "--write-out", "connects=%{num_connects}", url });
    EXPECT_EQ (both.output, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"
                            "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo"
                            "connects=0");

    struct Case { std::string version, headers; bool staysOpen; };
    // HTTP/1.1 keeps a connection open unless told to close it, and HTTP/1.0 closes it unless told
    // to keep it. Each version is tried with its default and with the header that reverses it.
    const Case cases[] = {
        { "HTTP/1.1", "", true },
        { "HTTP/1.1", "Connection: close\r\n", false },
        { "HTTP/1.0", "", false },
        { "HTTP/1.0", "Connection: keep-alive\r\n", true },
    };

    for (const auto& c : cases)
    {
        RawClient client ("127.0.0.1", running.listeningPort);
        ASSERT_TRUE (client.isConnected());
        ASSERT_TRUE (client.send (rawPost ("/echo", "abc", c.headers, c.version)));
        // An open connection can only be shown by waiting in vain for its end, so those cases wait
        // a second each. The closing ones may take up to ten seconds but return as soon as the
        // close arrives.
        const auto received = client.receiveUntilClosed (c.staysOpen ? 1000 : 10000);
        EXPECT_EQ (received.bytes, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc") << c.version << " " << c.headers;
        EXPECT_EQ (received.closed, ! c.staysOpen) << c.version << " " << c.headers;
    }
}

TEST (HttpServer, CutsASlowHeaderAfterItsTimeOutWhileServingOthers)
{
    RunningServer running ([] (HttpServer::Config& config) { config.timeout_request = 1; });
    ASSERT_NE (running.listeningPort, 0);

    // Timed from before the connection, since the server's clock starts when it accepts.
    const auto started = std::chrono::steady_clock::now();
    RawClient slow ("127.0.0.1", running.listeningPort);
    // The head breaks off inside a header line, so the request never gets as far as routing and
    // only the time-out can end it.
    ASSERT_TRUE (slow.send ("POST /echo HTTP/1.1\r\nHost: local"));

    // Served while the slow one still holds its connection.
    EXPECT_EQ (post (urlOf ("127.0.0.1", running.listeningPort, "/echo"), "fast").output,
               "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfast");

    const auto received = slow.receiveUntilClosed (15000);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE (received.closed);
    EXPECT_EQ (received.bytes, "");
    // The lower bound fails a server that drops an unfinished head at once instead of allowing it
    // the configured second. It is set a little under the second to leave room for timer
    // inaccuracy.
    EXPECT_GE (elapsed, std::chrono::milliseconds (900));
}

TEST (HttpServer, CutsASlowBodyAfterTheContentTimeOut)
{
    RunningServer running ([] (HttpServer::Config& config) { config.timeout_content = 1; });
    ASSERT_NE (running.listeningPort, 0);

    RawClient slow ("127.0.0.1", running.listeningPort);
    // The head is complete and 3 of the 10 announced bytes are there, so the connection is waiting
    // for content and the content time-out applies. The handler must not see the partial body.
    ASSERT_TRUE (slow.send ("POST /echo HTTP/1.1\r\nHost: local\r\nContent-Length: 10\r\n\r\nabc"));
    const auto received = slow.receiveUntilClosed (15000);
    EXPECT_TRUE (received.closed);
    EXPECT_EQ (received.bytes, "");
    EXPECT_EQ (running.handled.load(), 0);
}

TEST (HttpServer, RefusesAnOversizedBodyWithoutReadingIt)
{
    RunningServer running ([] (HttpServer::Config& config) { config.max_request_body_size = 1000; });
    ASSERT_NE (running.listeningPort, 0);
    const std::string refused = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

    {
        // Announced by its length: answered from the header alone.
        RawClient client ("127.0.0.1", running.listeningPort);
        ASSERT_TRUE (client.send ("POST /echo HTTP/1.1\r\nHost: local\r\nContent-Length: 1001\r\n\r\n"));
        const auto received = client.receiveUntilClosed (10000);
        EXPECT_EQ (received.bytes, refused);
        EXPECT_TRUE (received.closed);
    }
    {
        // Chunked: refused once the chunks pass the limit.
        RawClient client ("127.0.0.1", running.listeningPort);
        // The first chunk, hexadecimal 3e8 = 1000 bytes, fills the limit exactly and is still
        // allowed. The one byte of the second chunk makes 1001 and brings the refusal.
        ASSERT_TRUE (client.send ("POST /echo HTTP/1.1\r\nHost: local\r\nTransfer-Encoding: chunked\r\n\r\n"
                                  "3e8\r\n" + std::string (1000, 'a') + "\r\n1\r\nb\r\n0\r\n\r\n"));
        const auto received = client.receiveUntilClosed (10000);
        EXPECT_EQ (received.bytes, refused);
        EXPECT_TRUE (received.closed);
    }
    {
        // A sender that goes on regardless is cut off long before it has sent it all.
        RawClient client ("127.0.0.1", running.listeningPort);
        ASSERT_TRUE (client.send ("POST /echo HTTP/1.1\r\nHost: local\r\nContent-Length: 1073741824\r\n\r\n"));
        const std::string chunk (1 << 16, 'x');
        size_t sent = 0;

        // Ends when a send fails because the server has closed the connection, or at the announced
        // 1 GiB if it never does. Bytes waiting in socket buffers count as sent, hence the
        // generous bound of 64 MiB below.
        while (sent < ((size_t) 1 << 30) && client.send (chunk))
            sent += chunk.size();

        EXPECT_LT (sent, (size_t) 64 << 20);
    }

    {
        // Unrouted: no reply, whatever it announces.
        RawClient client ("127.0.0.1", running.listeningPort);
        // Far above the limit, yet no 413: the route is decided before the size is looked at.
        ASSERT_TRUE (client.send ("POST /elsewhere HTTP/1.1\r\nHost: local\r\nContent-Length: 1073741824\r\n\r\n"));
        const auto received = client.receiveUntilClosed (10000);
        EXPECT_EQ (received.bytes, "");
        EXPECT_TRUE (received.closed);
    }

    // Exactly the limit is fine.
    EXPECT_EQ (post (urlOf ("127.0.0.1", running.listeningPort, "/echo"), std::string (1000, 'z')).output,
               "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string (1000, 'z'));
    // Of all the requests above, only the one of exactly 1000 bytes may have reached the handler.
    EXPECT_EQ (running.handled.load(), 1);
}

TEST (HttpServer, HoldsLargeBodiesInFlightWithinTheBudgetAndStillTakesSmallOnes)
{
    RunningServer running ([] (HttpServer::Config& config)
    {
        // Bodies of up to 100 bytes count as small. Large ones share 2000 bytes, enough for two of
        // the full 1000, and the total of 2300 leaves 300 that large bodies cannot take.
        config.max_request_body_size = 1000;
        config.small_body_size = 100;
        config.large_bodies_budget = 2000;
        config.bodies_budget = 2300;
    });
    ASSERT_NE (running.listeningPort, 0);
    const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const auto echoOf = [] (const std::string& body) { return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body; };
    const auto url = urlOf ("127.0.0.1", running.listeningPort, "/echo");

    // Two large bodies, all but their last byte sent: the large bodies' budget is taken.
    const auto large = std::string (999, 'x');
    std::vector<std::unique_ptr<RawClient>> holders;

    // Holding back the last byte keeps each request unfinished and its share taken. The two hold
    // 999 bytes each, which leaves no room for a third large body in the 2000.
    for (int i = 0; i < 2; ++i)
    {
        holders.push_back (std::make_unique<RawClient> ("127.0.0.1", running.listeningPort));
        ASSERT_TRUE (holders.back()->send ("POST /echo HTTP/1.1\r\nHost: local\r\nContent-Length: 1000\r\n\r\n" + large));
    }

    // Small bodies still go through, up to the whole budget.
    EXPECT_EQ (post (url, std::string (100, 's')).output, echoOf (std::string (100, 's')));

    // A third large body is refused before it is read, announced or chunked.
    for (const auto* framing : { "Content-Length: 1000\r\n", "Transfer-Encoding: chunked\r\n" })
    {
        RawClient third ("127.0.0.1", running.listeningPort);
        // Only a head is sent, so the refusal has to come from that alone. A chunked body names no
        // length and is treated as one that may reach the limit, so it counts as large.
        ASSERT_TRUE (third.send (std::string ("POST /echo HTTP/1.1\r\nHost: local\r\n") + framing + "\r\n"));
        const auto received = third.receiveUntilClosed (10000);
        EXPECT_EQ (received.bytes, busy) << framing;
        EXPECT_TRUE (received.closed) << framing;
    }

    // Once one of them is done, its share is free again.
    ASSERT_TRUE (holders[0]->send ("x"));
    EXPECT_EQ (holders[0]->receive (echoOf (large + "x").size(), 10000), echoOf (large + "x"));
    // With the second holder still in place, this body of 1000 fits only because the first one's
    // share came back.
    EXPECT_EQ (post (url, std::string (1000, 'y')).output, echoOf (std::string (1000, 'y')));

    // A connection closed halfway gives its share back too.
    holders[0] = std::make_unique<RawClient> ("127.0.0.1", running.listeningPort);
    ASSERT_TRUE (holders[0]->send ("POST /echo HTTP/1.1\r\nHost: local\r\nContent-Length: 1000\r\n\r\n" + large));
    // Both shares are taken again at this point, so the post below can succeed only through what
    // this closed connection releases. The server notices the close in its own time, hence the
    // repeated tries.
    holders[1].reset();
    EXPECT_TRUE (eventually ([&] { return post (url, std::string (1000, 'z')).output == echoOf (std::string (1000, 'z')); }));
}

TEST (HttpServer, AThrowInTheLoopOnlyLosesItsConnection)
{
    RunningServer running;
    ASSERT_NE (running.listeningPort, 0);
    const auto url = urlOf ("127.0.0.1", running.listeningPort, "/echo");

    // Stays in force until the end of the test, but its single fault is used up by the first post;
    // the second one must be served by the same running loop.
    const LoopFaults once (1);
    EXPECT_EQ (post (url, "lost").exitCode, 52);
    EXPECT_EQ (post (url, "served").output, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nserved");
    EXPECT_FALSE (running.ended);
}

TEST (HttpServer, ALoopThatCannotGoOnAcceptingEndsStart)
{
    RunningServer running;
    ASSERT_NE (running.listeningPort, 0);

    // Here the faults do not run out, so start() has to give up and throw rather than go on
    // failing for ever.
    const LoopFaults always (std::numeric_limits<int>::max());
    EXPECT_EQ (post (urlOf ("127.0.0.1", running.listeningPort, "/echo"), "lost").exitCode, 52);
    EXPECT_TRUE (eventually ([&] { return running.ended.load(); }));
    // Read only after ended was seen true, when the error text is in place. The wording of
    // bad_alloc differs between standard libraries, so it is taken from a fresh one.
    EXPECT_EQ (running.error(), std::bad_alloc().what());
}

TEST (HttpServer, AHandlerThatThrowsOnlyLosesItsConnection)
{
    RunningServer running;
    ASSERT_NE (running.listeningPort, 0);

    const auto thrown = post (urlOf ("127.0.0.1", running.listeningPort, "/throw"), "x");
    EXPECT_EQ (thrown.exitCode, 52);
    EXPECT_EQ (post (urlOf ("127.0.0.1", running.listeningPort, "/echo"), "y").output,
               "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\ny");
}

TEST (HttpServer, StopClosesOpenConnectionsAndFreesThePort)
{
    // Held by pointer so that the test can destroy it midway; its destructor stops the server and
    // joins the thread.
    auto running = std::make_unique<RunningServer>();
    const auto port = running->listeningPort;
    ASSERT_NE (port, 0);

    RawClient idle ("127.0.0.1", port);
    RawClient uploading ("::1", port);
    ASSERT_TRUE (idle.isConnected());
    // This gives stop() two kinds of open connection to close: one that has sent nothing, and one
    // with 3 of its 100000 body bytes delivered.
    ASSERT_TRUE (uploading.send ("POST /echo HTTP/1.1\r\nHost: local\r\nContent-Length: 100000\r\n\r\nabc"));

    running.reset();

    EXPECT_TRUE (idle.receiveUntilClosed (5000).closed);
    EXPECT_TRUE (uploading.receiveUntilClosed (5000).closed);
    EXPECT_TRUE (canListenOn (port));
}

TEST (HttpServer, StartFailsOnAPortAnotherSocketListensOn)
{
    // A port the system just handed out, then held by the other socket.
    int port = 0;
    {
        // The inner block ends the probe server and releases its port; only the number is kept.
        RunningServer probe;
        port = probe.listeningPort;
    }
    ASSERT_NE (port, 0);

    using Family = PortHolder::Family;
    const std::pair<Family, const char*> holders[] = {
        { Family::v4Any, "0.0.0.0" }, { Family::v4Loopback, "127.0.0.1" },
        { Family::v6Any, "[::]" }, { Family::v6Loopback, "[::1]" },
    };

    // SO_REUSEADDR can loosen the rules for sharing an address, so each of the four holders is
    // tried without it and with it, eight starts in all. Every one must fail.
    for (const bool reuseAddress : { false, true })
    {
        for (const auto& [family, name] : holders)
        {
            // Goes out of scope with each round, so the next holder finds the port free.
            PortHolder holder (family, port, reuseAddress);
            ASSERT_TRUE (holder.isHolding()) << name;

            RunningServer running (nullptr, port);
            EXPECT_EQ (running.listeningPort, 0) << name << " reuse " << reuseAddress;
            EXPECT_FALSE (running.error().empty()) << name;
        }
    }

    // Once the other socket has gone, the same port works again.
    RunningServer running (nullptr, port);
    EXPECT_EQ (running.listeningPort, port);
}

TEST (HttpServer, StartsAgainOnAnotherPortAfterAFailedStart)
{
    RunningServer first;
    ASSERT_NE (first.listeningPort, 0);

    // Used directly because RunningServer calls start() only once. Here the same object, route
    // included, has to work after a start() that threw.
    HttpServer server;
    server.resource["^/echo$"]["POST"] = [] (auto response, auto) { *response << "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"; };
    server.config.port = (unsigned short) first.listeningPort;
    EXPECT_ANY_THROW (server.start());

    server.config.port = 0;
    std::promise<int> bound;
    // The lambdas refer to locals of this test, so the thread must be joined before they go;
    // stop() below is what lets start() return.
    std::thread thread ([&] { server.start ([&] (unsigned short p) { bound.set_value (p); }); });
    const auto port = bound.get_future().get();
    EXPECT_NE (port, first.listeningPort);
    EXPECT_EQ (post (urlOf ("127.0.0.1", port, "/echo"), "").output, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    server.stop();
    thread.join();
}

//==============================================================================
namespace
{
const std::string payloadTooLarge = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string serviceUnavailable = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// An interim reply that comes before the final one, so an accepted request yields this text
// followed by the echo.
const std::string continueReply = "HTTP/1.1 100 Continue\r\n\r\n";

std::string echoOf (const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;
}

// Builds the head without any body. framing and extraHeaders must each end with a line break,
// since only the blank line is added here.
std::string head (const std::string& path, const std::string& framing, const std::string& extraHeaders = {})
{
    return "POST " + path + " HTTP/1.1\r\nHost: local\r\n" + framing + extraHeaders + "\r\n";
}

std::string lengthOf (size_t length)
{
    return "Content-Length: " + std::to_string (length) + "\r\n";
}

const std::string chunked = "Transfer-Encoding: chunked\r\n";
const std::string expectContinue = "Expect: 100-continue\r\n";

// Whether a body of the limit, asking first, is answered 503 in place of "100 Continue".
bool isLargeBodyTurnedAway (int port)
{
    // Sends no body, so the probe adds nothing to the budget itself. If it is let in, it gets "100
    // Continue" and then waits, for up to ten seconds, before the comparison gives false.
    RawClient asking ("127.0.0.1", port);
    asking.send (head ("/echo", lengthOf (1000), expectContinue));
    return asking.receiveUntilClosed (10000).bytes == serviceUnavailable;
}

// Small figures, so that the budget is filled with a few bytes.
void smallBudget (HttpServer::Config& config)
{
    config.max_request_body_size = 1000;
    config.small_body_size = 100;
    config.large_bodies_budget = 2000;
    config.bodies_budget = 2300;
    // Long enough that the time-out for a request does not cut the connections a test leaves
    // waiting on purpose.
    config.timeout_request = 300;
}
} // namespace

TEST (HttpServer, AnswersExpectContinueOnlyForARequestItWillRead)
{
    RunningServer running (smallBudget);
    ASSERT_NE (running.listeningPort, 0);
    const auto url = urlOf ("127.0.0.1", running.listeningPort, "/echo");

    // curl waits for "100 Continue" before it sends a body of this size.
    const std::string body (2000, 'c');
    // 2000 bytes are over the limit of 1000, so the refusal must be the first reply, with no "100
    // Continue" before it.
    EXPECT_EQ (post (url, body, { "--header", "Expect: 100-continue" }).output, payloadTooLarge);
    const std::string fits (1000, 'c');
    EXPECT_EQ (post (url, fits, { "--header", "Expect: 100-continue" }).output, continueReply + echoOf (fits));

    // sendsBody tells whether the client goes on after the first reply. Where it is false, that
    // reply and the close must follow from the head alone.
    struct Case { std::string name, request, firstReply; bool sendsBody; };
    const Case cases[] = {
        { "accepted", head ("/echo", lengthOf (5), expectContinue), continueReply, true },
        { "accepted, chunked", head ("/echo", chunked, expectContinue), continueReply, true },
        { "accepted, upper case", head ("/echo", lengthOf (5), "Expect: 100-Continue\r\n"), continueReply, true },
        { "too large", head ("/echo", lengthOf (1001), expectContinue), payloadTooLarge, false },
        { "unrouted", head ("/elsewhere", lengthOf (5), expectContinue), "", false },
    };

    for (const auto& c : cases)
    {
        RawClient client ("127.0.0.1", running.listeningPort);
        ASSERT_TRUE (client.send (c.request)) << c.name;

        if (! c.sendsBody)
        {
            const auto received = client.receiveUntilClosed (10000);
            EXPECT_EQ (received.bytes, c.firstReply) << c.name;
            EXPECT_TRUE (received.closed) << c.name;
            continue;
        }

        // Reads exactly as many bytes as the interim reply has, which leaves the stream at the
        // start of the final reply. The body goes out only afterwards, as a client that asked
        // first would do it.
        EXPECT_EQ (client.receive (c.firstReply.size(), 10000), c.firstReply) << c.name;
        ASSERT_TRUE (client.send (c.request.find ("chunked") != std::string::npos ? "5\r\nhello\r\n0\r\n\r\n" : "hello")) << c.name;
        EXPECT_EQ (client.receive (echoOf ("hello").size(), 10000), echoOf ("hello")) << c.name;
    }

    // While the large bodies' share is taken by bytes that arrived, a large one is told so at once.
    RawClient first ("127.0.0.1", running.listeningPort), second ("127.0.0.1", running.listeningPort);
    ASSERT_TRUE (first.send (head ("/echo", lengthOf (1000)) + std::string (999, 'x')));
    ASSERT_TRUE (second.send (head ("/echo", lengthOf (1000)) + std::string (999, 'x')));
    // send() returns once the system has taken the bytes, which may be before the server has read
    // them, so the probe is repeated until the budget shows them.
    EXPECT_TRUE (eventually ([&] { return isLargeBodyTurnedAway (running.listeningPort); }))
        << "a large body was still let in while two held the large bodies' share";
}

TEST (HttpServer, TakesChunkedBodiesWithinTheBufferAndTheLimit)
{
    RunningServer running (smallBudget);
    ASSERT_NE (running.listeningPort, 0);

    {
        RawClient client ("127.0.0.1", running.listeningPort);
        // The body is made of the chunk data only: 3 + 4 bytes give "abcdefg", and neither the
        // extension "name=value" nor the trailer may turn up in the echo.
        ASSERT_TRUE (client.send (head ("/echo", chunked) + "3\r\nabc\r\n4;name=value\r\ndefg\r\n0\r\nTrailer: x\r\n\r\n"));
        EXPECT_EQ (client.receive (echoOf ("abcdefg").size(), 10000), echoOf ("abcdefg"));
    }

    // A chunk-size line or a chunk extension that never ends: cut off once the read buffer is
    // full, long before the sender is done.
    for (const auto& start : { std::string ("1"), std::string ("1;") })
    {
        RawClient client ("127.0.0.1", running.listeningPort);
        ASSERT_TRUE (client.send (head ("/echo", chunked) + start));
        // After "1" come zeros, so the chunk size grows without end; after "1;" comes an extension
        // that never stops. No chunk data ever arrives, so the body limit cannot be what ends it.
        const std::string endless (1 << 16, start.size() == 1 ? '0' : 'e');
        size_t sent = 0;

        while (sent < ((size_t) 1 << 30) && client.send (endless))
            sent += endless.size();

        EXPECT_LT (sent, (size_t) 64 << 20) << start;
        const auto received = client.receiveUntilClosed (10000);
        EXPECT_TRUE (received.closed) << start;
        // Unlike a body over the limit, a broken chunk head gets no reply at all.
        EXPECT_EQ (received.bytes, "") << start;
    }

    EXPECT_EQ (post (urlOf ("127.0.0.1", running.listeningPort, "/echo"), "after").output, echoOf ("after"));
}

// Heads that announce bodies and then send nothing take nothing from the budget; a body that
// stops fitting while its bytes arrive is refused then, and the others go on.
TEST (HttpServer, CountsBodiesAsTheyArriveNotAsAnnounced)
{
    RunningServer running (smallBudget);
    ASSERT_NE (running.listeningPort, 0);
    const auto url = urlOf ("127.0.0.1", running.listeningPort, "/echo");

    std::vector<std::unique_ptr<RawClient>> silent;

    // Together these heads announce 8 x 1000 + 2 x 100 = 8200 bytes, far over the whole budget of
    // 2300. If announcements were counted, the posts below would be turned away.
    for (int i = 0; i < 10; ++i)
    {
        silent.push_back (std::make_unique<RawClient> ("127.0.0.1", running.listeningPort));
        ASSERT_TRUE (silent.back()->send (head ("/echo", lengthOf (i < 8 ? 1000 : 100))));
    }

    const std::string large (1000, 'l');
    EXPECT_EQ (post (url, large).output, echoOf (large));
    EXPECT_EQ (post (url, large, { "--header", "Expect: 100-continue" }).output, continueReply + echoOf (large));

    // One head is let in before two others fill the large bodies' share with what they send.
    RawClient late ("127.0.0.1", running.listeningPort);
    // Let in while the budget is still free, so its "100 Continue" is no promise: the body can
    // still be refused once its bytes arrive.
    ASSERT_TRUE (late.send (head ("/echo", lengthOf (1000), expectContinue)));
    ASSERT_EQ (late.receive (continueReply.size(), 10000), continueReply);

    RawClient first ("127.0.0.1", running.listeningPort), second ("127.0.0.1", running.listeningPort);
    ASSERT_TRUE (first.send (head ("/echo", lengthOf (1000)) + std::string (999, 'a')));
    ASSERT_TRUE (second.send (head ("/echo", lengthOf (1000)) + std::string (999, 'b')));

    ASSERT_TRUE (eventually ([&] { return isLargeBodyTurnedAway (running.listeningPort); }))
        << "the two bodies' bytes never filled the large bodies' share";

    // The other two hold 999 bytes each of the 2000, so these 1000 cannot fit. The interim reply
    // has already been read, which leaves the 503 as all that is received here.
    ASSERT_TRUE (late.send (std::string (1000, 'c')));
    const auto refused = late.receiveUntilClosed (10000);
    EXPECT_EQ (refused.bytes, serviceUnavailable);
    EXPECT_TRUE (refused.closed);

    // The refusal must not disturb the bodies that filled the share: each still lacks one byte and
    // is echoed in full once it comes.
    ASSERT_TRUE (first.send ("a"));
    EXPECT_EQ (first.receive (echoOf (std::string (1000, 'a')).size(), 10000), echoOf (std::string (1000, 'a')));
    ASSERT_TRUE (second.send ("b"));
    EXPECT_EQ (second.receive (echoOf (std::string (1000, 'b')).size(), 10000), echoOf (std::string (1000, 'b')));
    EXPECT_EQ (post (url, large).output, echoOf (large));
}

// The refusal goes out, then the connection reads and drops what the client still sends before
// it closes: the client reads the refusal, not a reset.
TEST (HttpServer, ARefusedClientThatGoesOnSendingReadsTheRefusal)
{
    RunningServer running (smallBudget);
    ASSERT_NE (running.listeningPort, 0);

    // Far more than one read takes in: without the drain, the socket would close with bytes unread.
    const std::string body ((size_t) 1 << 20, 'x');
    // Both requests carry 1 MiB; the chunk size 100000 is hexadecimal for the same 1048576 bytes.
    // One is refused from its announced length, the other only when its chunk passes the limit.
    const std::pair<std::string, std::string> requests[] = {
        { "announced", head ("/echo", lengthOf (body.size())) + body },
        { "chunked", head ("/echo", chunked) + "100000\r\n" + body + "\r\n0\r\n\r\n" },
    };

    for (const auto& [name, request] : requests)
    {
        RawClient client ("127.0.0.1", running.listeningPort);
        // The whole request must go out, which works only while the server keeps taking bytes
        // after its refusal.
        EXPECT_TRUE (client.send (request)) << name;
        const auto received = client.receiveUntilClosed (10000);
        EXPECT_EQ (received.bytes, payloadTooLarge) << name;
        EXPECT_TRUE (received.closed) << name;
    }
}

TEST (HttpServer, ClosesABodyThatGoesQuietForTheIdleTimeOut)
{
    RunningServer running ([] (HttpServer::Config& config) { config.timeout_idle = 1; });
    ASSERT_NE (running.listeningPort, 0);

    // Once with no body byte at all and once with three of ten, so the idle time-out must hold
    // both before the first byte and between later ones.
    for (const auto* sent : { "", "abc" })
    {
        RawClient quiet ("127.0.0.1", running.listeningPort);
        ASSERT_TRUE (quiet.send (head ("/echo", lengthOf (10)) + sent));
        const auto received = quiet.receiveUntilClosed (20000);
        EXPECT_TRUE (received.closed) << "sent \"" << sent << "\"";
        EXPECT_EQ (received.bytes, "");
    }

    EXPECT_EQ (running.handled.load(), 0);
    EXPECT_EQ (post (urlOf ("127.0.0.1", running.listeningPort, "/echo"), "after").output, echoOf ("after"));
}

TEST (HttpServer, ClosesConnectionsBeyondTheCapAtOnceAndServesAgainBelowIt)
{
    RunningServer running ([] (HttpServer::Config& config)
    {
        config.max_connections = 3;
        // Keeps the held connections, which send nothing at first, from timing out and freeing
        // their places during the test.
        config.timeout_request = 300;
    });
    ASSERT_NE (running.listeningPort, 0);

    // Accepted in the order they connect: these three take the places.
    std::vector<std::unique_ptr<RawClient>> held;

    for (int i = 0; i < 3; ++i)
    {
        held.push_back (std::make_unique<RawClient> ("127.0.0.1", running.listeningPort));
        ASSERT_TRUE (held.back()->isConnected());
    }

    for (int i = 0; i < 5; ++i)
    {
        RawClient beyond ("127.0.0.1", running.listeningPort);
        // Connecting succeeds even beyond the cap, since the system completes the handshake before
        // the server accepts. The refusal shows only in the close without a byte that follows.
        ASSERT_TRUE (beyond.isConnected());
        const auto received = beyond.receiveUntilClosed (10000);
        EXPECT_TRUE (received.closed) << i;
        EXPECT_EQ (received.bytes, "") << i;
    }

    // The places taken still work.
    ASSERT_TRUE (held[0]->send (rawPost ("/echo", "held")));
    EXPECT_EQ (held[0]->receive (echoOf ("held").size(), 10000), echoOf ("held"));

    // Destroying the client closes its connection and frees one of the three places. The server
    // learns of it a little later, so the post is repeated.
    held.pop_back();
    EXPECT_TRUE (eventually ([&] { return post (urlOf ("127.0.0.1", running.listeningPort, "/echo"), "again").output == echoOf ("again"); }))
        << "no connection was served after one of the held ones closed";
}

// A program started while a request is on its way holds none of the server's sockets.
TEST (HttpServer, ProgramsStartedMeanwhileInheritNoSocket)
{
    RunningServer running;
    ASSERT_NE (running.listeningPort, 0);

    RawClient kept ("127.0.0.1", running.listeningPort), uploading ("127.0.0.1", running.listeningPort);
    ASSERT_TRUE (kept.send (rawPost ("/echo", "kept")));
    // A reply shows that this connection has been accepted, so the server certainly holds a socket
    // for it when they are listed.
    ASSERT_EQ (kept.receive (echoOf ("kept").size(), 10000), echoOf ("kept"));
    // Leaves a request half read, so the program below starts while the server is still receiving.
    ASSERT_TRUE (uploading.send (head ("/echo", lengthOf (100000)) + "{\"id\":"));

    // The listening socket and at least the one accepted connection whose reply came.
    const auto serverSockets = socketsOnPort (running.listeningPort);
    // Not three, because the upload's connection may not have been accepted yet.
    ASSERT_GE (serverSockets.size(), 2u);

    StartedProgram program;
    ASSERT_TRUE (program.isRunning());
    // A started program inherits every descriptor that is not marked to close on exec. One that
    // kept the listening socket would hold the port even after the server has stopped.
    EXPECT_EQ (intersection (program.descriptors(), serverSockets), std::set<std::string>());
}
