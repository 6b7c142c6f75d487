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
    // Returns once the server has bound its port or failed to start, so a test can look at
    // listeningPort at once. It is 0 after a failure, and error() then has the reason.
    explicit RunningServer (std::function<void (HttpServer::Config&)> configure = nullptr, int port = 0)
    {
        // Set before configure runs, so a test's own settings have the last word. With 0 the
        // system picks the port.
        server.config.port = (unsigned short) port;

        if (configure)
            configure (server.config);

        server.resource["^/echo$"]["POST"] = [this] (std::shared_ptr<HttpServer::Response> response,
                                                    std::shared_ptr<HttpServer::Request> request)
        {
            // Counted before anything else, so a handled count of 0 proves that no request reached
            // this route.
            ++handled;
            const std::lock_guard<std::mutex> lock (requestLock);
            lastSeen = *request;
            *response << "HTTP/1.1 200 OK\r\nContent-Length: " << request->content.size() << "\r\n\r\n" << request->content;
        };

        server.resource["^/throw$"]["POST"] = [] (auto, auto) { throw std::runtime_error ("handler failed"); };

        auto boundPort = bound.get_future();
        thread = std::thread ([this]
        {
            // Tells a start() that threw before binding from one that ended later. A promise takes
            // one value, and a second set_value would throw out of the thread and end the process.
            bool reported = false;

            try
            {
                // Blocks this thread for as long as the server runs. The callback delivers the
                // port once it is bound.
                server.start ([this, &reported] (unsigned short p) { reported = true; bound.set_value (p); });
            }
            catch (const std::exception& e)
            {
                // The text is stored before the promise or the ended flag is set, so whoever has
                // seen either of them can read it.
                const std::lock_guard<std::mutex> lock (errorLock);
                startError = e.what();
            }

            // Without this the constructor would wait forever after a failed start.
            if (! reported)
                bound.set_value (0);

            ended = true;
        });
        listeningPort = boundPort.get();
    }

    // The client's reply comes over a socket, which TSan does not see as ordering anything.
    HttpServer::Request lastRequest()
    {
        const std::lock_guard<std::mutex> lock (requestLock);
        return lastSeen;
    }

    std::string error()
    {
        // Hands out a copy, so the caller holds nothing that the server thread might still write.
        const std::lock_guard<std::mutex> lock (errorLock);
        return startError;
    }

    ~RunningServer()
    {
        // stop() has to come first: start() would not return otherwise, and join() would hang.
        // After a failed start the thread is already at its end and join() returns at once.
        server.stop();
        thread.join();
    }

    HttpServer server;
    std::promise<int> bound;
    std::thread thread;
    int listeningPort = 0;
    std::mutex errorLock;
    std::string startError;   // [errorLock] once start() has thrown
    // Set when start() has returned or thrown, so it also shows a server that died on its own.
    std::atomic<bool> ended { false };
    std::atomic<int> handled { 0 };
    std::mutex requestLock;
    HttpServer::Request lastSeen;   // [requestLock]
};

// Each extra header must bring its own line end, since the blank line before the body is added
// right after them. The length is taken from the body, so the request is complete as sent.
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

    // An IPv6 address needs brackets in a URL. Both hosts reach the same server on one port.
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

    // The lower-case method and /Echo show that matching minds the case. /echoes and /echo/1 show
    // that the pattern covers the whole path and not just its start.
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

    // Checked before the next request, which does reach the handler.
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
    // --next starts a new set of options, so those for the second request are given again.
    // num_connects counts the connections newly opened for that transfer, and 0 means the first
    // one was reused.
    const auto both = curl ({ "--data-binary", "one", url, "--next", "--silent", "--include", "--http1.1", "--header", "Expect:", "--data-binary", "two",
                              "--write-out", "connects=%{num_connects}", url });
    EXPECT_EQ (both.output, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"
                            "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo"
                            "connects=0");

    struct Case { std::string version, headers; bool staysOpen; };
    // HTTP/1.1 keeps a connection open unless told to close, and HTTP/1.0 closes it unless told to
    // keep it. The table has each default and its opposite.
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
        // A connection that should stay open is watched for one second. One that should close gets
        // up to ten, which leaves room for a slow machine.
        const auto received = client.receiveUntilClosed (c.staysOpen ? 1000 : 10000);
        EXPECT_EQ (received.bytes, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc") << c.version << " " << c.headers;
        EXPECT_EQ (received.closed, ! c.staysOpen) << c.version << " " << c.headers;
    }
}

TEST (HttpServer, CutsASlowHeaderAfterItsTimeOutWhileServingOthers)
{
    RunningServer running ([] (HttpServer::Config& config) { config.timeout_request = 1; });
    ASSERT_NE (running.listeningPort, 0);

    RawClient slow ("127.0.0.1", running.listeningPort);
    // The header stops in the middle of a line, so the server cannot route the request yet.
    ASSERT_TRUE (slow.send ("POST /echo HTTP/1.1\r\nHost: local"));
    const auto started = std::chrono::steady_clock::now();

    // Served while the slow one still holds its connection.
    EXPECT_EQ (post (urlOf ("127.0.0.1", running.listeningPort, "/echo"), "fast").output,
               "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfast");

    const auto received = slow.receiveUntilClosed (15000);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE (received.closed);
    EXPECT_EQ (received.bytes, "");
    // The clock starts after the send, when the server's own second may already be running. The
    // check therefore allows 100 ms less than the time-out.
    EXPECT_GE (elapsed, std::chrono::milliseconds (900));
}

TEST (HttpServer, CutsASlowBodyAfterTheContentTimeOut)
{
    RunningServer running ([] (HttpServer::Config& config) { config.timeout_content = 1; });
    ASSERT_NE (running.listeningPort, 0);

    RawClient slow ("127.0.0.1", running.listeningPort);
    // Announces 10 bytes and sends 3. The header is complete, so the content time-out applies and
    // not the one for the request.
    ASSERT_TRUE (slow.send ("POST /echo HTTP/1.1\r\nHost: local\r\nContent-Length: 10\r\n\r\nabc"));
    const auto received = slow.receiveUntilClosed (15000);
    EXPECT_TRUE (received.closed);
    EXPECT_EQ (received.bytes, "");
    // The handler must not see a body that is cut short.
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
        // One byte above the limit of 1000, and no body is sent at all, so a server that waited
        // for the body could not answer like this.
        ASSERT_TRUE (client.send ("POST /echo HTTP/1.1\r\nHost: local\r\nContent-Length: 1001\r\n\r\n"));
        const auto received = client.receiveUntilClosed (10000);
        EXPECT_EQ (received.bytes, refused);
        EXPECT_TRUE (received.closed);
    }
    {
        // Chunked: refused once the chunks pass the limit.
        RawClient client ("127.0.0.1", running.listeningPort);
        // Chunk sizes are in hex: 3e8 is 1000, exactly the limit, and the chunk of one byte after
        // it makes 1001. No length is announced, so the server can tell only by adding up.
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

        // send fails once the server has dropped the connection, and that ends the loop. The first
        // condition stops it at the announced 1 GiB if the server keeps reading.
        while (sent < ((size_t) 1 << 30) && client.send (chunk))
            sent += chunk.size();

        // Some data still goes into socket buffers after the refusal, so the bound is generous: 64
        // MiB, or 1024 chunks, out of 1 GiB.
        EXPECT_LT (sent, (size_t) 64 << 20);
    }

    {
        // Unrouted: no reply, whatever it announces.
        RawClient client ("127.0.0.1", running.listeningPort);
        ASSERT_TRUE (client.send ("POST /elsewhere HTTP/1.1\r\nHost: local\r\nContent-Length: 1073741824\r\n\r\n"));
        const auto received = client.receiveUntilClosed (10000);
        EXPECT_EQ (received.bytes, "");
        EXPECT_TRUE (received.closed);
    }

    // Exactly the limit is fine.
    EXPECT_EQ (post (urlOf ("127.0.0.1", running.listeningPort, "/echo"), std::string (1000, 'z')).output,
               "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string (1000, 'z'));
    // Just the last request was handled. None of the refused ones got as far as the handler.
    EXPECT_EQ (running.handled.load(), 1);
}

TEST (HttpServer, HoldsLargeBodiesInFlightWithinTheBudgetAndStillTakesSmallOnes)
{
    RunningServer running ([] (HttpServer::Config& config)
    {
        // Two bodies of 1000 bytes use up the 2000 for large bodies. The whole budget of 2300 then
        // has 300 left, which large bodies may not take but a small one of 100 bytes can.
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
    // Owning pointers, so that the test can close one connection by dropping its client.
    std::vector<std::unique_ptr<RawClient>> holders;

    for (int i = 0; i < 2; ++i)
    {
        holders.push_back (std::make_unique<RawClient> ("127.0.0.1", running.listeningPort));
        // The body is one byte short, so the server keeps waiting and its share stays taken.
        ASSERT_TRUE (holders.back()->send ("POST /echo HTTP/1.1\r\nHost: local\r\nContent-Length: 1000\r\n\r\n" + large));
    }

    // Small bodies still go through, up to the whole budget.
    EXPECT_EQ (post (url, std::string (100, 's')).output, echoOf (std::string (100, 's')));

    // A third large body is refused before it is read, announced or chunked.
    for (const auto* framing : { "Content-Length: 1000\r\n", "Transfer-Encoding: chunked\r\n" })
    {
        RawClient third ("127.0.0.1", running.listeningPort);
        ASSERT_TRUE (third.send (std::string ("POST /echo HTTP/1.1\r\nHost: local\r\n") + framing + "\r\n"));
        const auto received = third.receiveUntilClosed (10000);
        EXPECT_EQ (received.bytes, busy) << framing;
        EXPECT_TRUE (received.closed) << framing;
    }

    // Once one of them is done, its share is free again.
    ASSERT_TRUE (holders[0]->send ("x"));
    // Reads a fixed number of bytes, because an HTTP/1.1 connection stays open after the reply and
    // waiting for its end would run into the time-out.
    EXPECT_EQ (holders[0]->receive (echoOf (large + "x").size(), 10000), echoOf (large + "x"));
    EXPECT_EQ (post (url, std::string (1000, 'y')).output, echoOf (std::string (1000, 'y')));

    // A connection closed halfway gives its share back too.
    holders[0] = std::make_unique<RawClient> ("127.0.0.1", running.listeningPort);
    // Takes the freed share again, so the budget is full before the other holder goes.
    ASSERT_TRUE (holders[0]->send ("POST /echo HTTP/1.1\r\nHost: local\r\nContent-Length: 1000\r\n\r\n" + large));
    holders[1].reset();
    // The server notices the closed connection in its own time, so the request is repeated until
    // it gets through.
    EXPECT_TRUE (eventually ([&] { return post (url, std::string (1000, 'z')).output == echoOf (std::string (1000, 'z')); }));
}

TEST (HttpServer, AThrowInTheLoopOnlyLosesItsConnection)
{
    RunningServer running;
    ASSERT_NE (running.listeningPort, 0);
    const auto url = urlOf ("127.0.0.1", running.listeningPort, "/echo");

    // With a count of 1 the first request loses its connection and the second is served. The
    // server must still be running afterwards.
    const LoopFaults once (1);
    EXPECT_EQ (post (url, "lost").exitCode, 52);
    EXPECT_EQ (post (url, "served").output, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nserved");
    EXPECT_FALSE (running.ended);
}

TEST (HttpServer, ALoopThatCannotGoOnAcceptingEndsStart)
{
    RunningServer running;
    ASSERT_NE (running.listeningPort, 0);

    // Set up after the server has bound its port, so this tests a running loop that fails and not
    // a failed start.
    const LoopFaults always (std::numeric_limits<int>::max());
    EXPECT_EQ (post (urlOf ("127.0.0.1", running.listeningPort, "/echo"), "lost").exitCode, 52);
    // The thread records the error before it sets ended, so waiting for the flag makes the text
    // below complete.
    EXPECT_TRUE (eventually ([&] { return running.ended.load(); }));
    EXPECT_EQ (running.error(), std::bad_alloc().what());
}

TEST (HttpServer, AHandlerThatThrowsOnlyLosesItsConnection)
{
    RunningServer running;
    ASSERT_NE (running.listeningPort, 0);

    const auto thrown = post (urlOf ("127.0.0.1", running.listeningPort, "/throw"), "x");
    // No error reply is made up for the client: the connection just closes, which curl reports as
    // 52. The next request shows that the server goes on.
    EXPECT_EQ (thrown.exitCode, 52);
    EXPECT_EQ (post (urlOf ("127.0.0.1", running.listeningPort, "/echo"), "y").output,
               "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\ny");
}

TEST (HttpServer, StopClosesOpenConnectionsAndFreesThePort)
{
    // On the heap so that the server can be destroyed in mid-test while both clients live on.
    auto running = std::make_unique<RunningServer>();
    const auto port = running->listeningPort;
    ASSERT_NE (port, 0);

    RawClient idle ("127.0.0.1", port);
    RawClient uploading ("::1", port);
    ASSERT_TRUE (idle.isConnected());
    // Leaves a body unfinished, so stop() meets a connection in the middle of a read as well as an
    // idle one.
    ASSERT_TRUE (uploading.send ("POST /echo HTTP/1.1\r\nHost: local\r\nContent-Length: 100000\r\n\r\nabc"));

    // The destructor stops the server and joins its thread, so everything below sees a server that
    // is completely gone.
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
        // The inner scope ends the probe and so frees its port before the holders take it.
        RunningServer probe;
        port = probe.listeningPort;
    }
    ASSERT_NE (port, 0);

    using Family = PortHolder::Family;
    // Any one of these addresses in use must make the start fail, even if the port is still free
    // for the other family.
    const std::pair<Family, const char*> holders[] = {
        { Family::v4Any, "0.0.0.0" }, { Family::v4Loopback, "127.0.0.1" },
        { Family::v6Any, "[::]" }, { Family::v6Loopback, "[::1]" },
    };

    // SO_REUSEADDR on the other socket can change whether a second bind succeeds, so both settings
    // are tried.
    for (const bool reuseAddress : { false, true })
    {
        for (const auto& [family, name] : holders)
        {
            PortHolder holder (family, port, reuseAddress);
            ASSERT_TRUE (holder.isHolding()) << name;

            RunningServer running (nullptr, port);
            // A port of 0 means that start() threw before it reported one.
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

    // Used directly, because RunningServer calls start() just once in its lifetime.
    HttpServer server;
    server.resource["^/echo$"]["POST"] = [] (auto response, auto) { *response << "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"; };
    server.config.port = (unsigned short) first.listeningPort;
    // Called on the test's own thread, which is possible because a failed bind throws instead of
    // blocking.
    EXPECT_ANY_THROW (server.start());

    // The same object is used again with its route kept, so the failed start must leave nothing
    // behind that stops a second one.
    server.config.port = 0;
    std::promise<int> bound;
    std::thread thread ([&] { server.start ([&] (unsigned short p) { bound.set_value (p); }); });
    const auto port = bound.get_future().get();
    EXPECT_NE (port, first.listeningPort);
    EXPECT_EQ (post (urlOf ("127.0.0.1", port, "/echo"), "").output, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    // As in RunningServer, the stop has to come before the join.
    server.stop();
    thread.join();
}
