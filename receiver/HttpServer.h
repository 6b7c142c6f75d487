#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

// A small HTTP/1.1 server for the local picture receiver (Boost.Beast over Boost.Asio).
//
// Handlers are looked up by method and by a regular expression matched against the whole
// request path; a request that matches no handler gets no reply and its connection is closed.
// A handler writes the complete reply itself (status line and headers included) and the bytes
// go out unchanged once it returns: the server adds nothing of its own.
//
// HTTP/1.1 as clients use it: "Expect: 100-continue" is answered once the head has passed
// routing, the size limit and the budget (or answered with the final refusal in its place),
// bodies come with a length or chunked, connections stay open by version and Connection
// header. Every socket is close-on-exec, so programs the host starts never hold one.
//
// start() runs the event loop on the calling thread until stop() is called from any thread;
// the loop is the only thread, so handlers run one at a time on it.
class HttpServer
{
public:
    struct Config
    {
        unsigned short port = 80;

        // Seconds allowed for a request's header section, and for its body plus the reply.
        long timeout_request = 5;
        long timeout_content = 300;

        // Seconds a body may go without a byte arriving before its connection is closed.
        long timeout_idle = 30;

        // Seconds a refused request's connection goes on reading (and dropping) what the client
        // still sends after the refusal, so that the client reads the refusal, not a reset.
        long timeout_drain = 2;

        // A routed request whose body would exceed this is answered 413 before the body is read.
        std::size_t max_request_body_size = std::size_t (64) * 1024 * 1024;
        std::size_t max_request_header_size = 16 * 1024;

        // Connections kept open at once; one more is accepted and closed at once, so that the
        // listening socket stays healthy and the host keeps its descriptors.
        std::size_t max_connections = 32;

        // Memory for the bodies being received on all connections together, counted as it is
        // taken (see BodyBudget). A body announced larger than small_body_size (or of unknown
        // length, chunked) may only grow while such bodies stay within large_bodies_budget;
        // every body only while all stay within bodies_budget. A routed request that does not
        // fit is answered 503 before its body is read, one that stops fitting while it arrives
        // as soon as it does.
        std::size_t small_body_size = std::size_t (16) * 1024 * 1024;
        std::size_t large_bodies_budget = std::size_t (128) * 1024 * 1024;
        std::size_t bodies_budget = std::size_t (192) * 1024 * 1024;
    };

    struct CaseInsensitiveLess
    {
        bool operator() (const std::string& a, const std::string& b) const;
    };

    struct Request
    {
        std::string method;
        std::string path;           // the target without its query string
        std::string query_string;
        std::string http_version;   // "1.1", "1.0"
        std::multimap<std::string, std::string, CaseInsensitiveLess> header;
        std::string content;
    };

    class Response
    {
    public:
        template <typename Value>
        Response& operator<< (const Value& value)
        {
            stream << value;
            return *this;
        }

        std::string bytes() const { return stream.str(); }

    private:
        std::ostringstream stream;
    };

    using Handler = std::function<void (std::shared_ptr<Response>, std::shared_ptr<Request>)>;

    HttpServer();
    ~HttpServer();

    Config config;

    // resource[path regex][method] = handler. Set before start().
    std::map<std::string, std::map<std::string, Handler>> resource;

    // Listens on every interface (IPv6 dual stack, IPv4 where IPv6 is unavailable) on
    // config.port, then runs the loop on this thread until stop(). The callback is posted to the
    // loop with the bound port once the socket listens. Throws when the port cannot be opened,
    // bound or listened on; a port on which another socket listens always fails.
    //
    // An exception out of the loop (std::bad_alloc included) costs the connection it came from;
    // the loop goes on. Only when it cannot go on accepting does start() throw while listening.
    void start (const std::function<void (unsigned short)>& callback = nullptr);

    // Any thread: makes a running start() return; the listening socket and every connection are
    // closed on the way out. Does nothing to a start() that has not begun yet.
    void stop();

    // Any thread: whether stop() was called since the last start() began.
    bool isStopping() const { return stopping.load(); }

    // Tests only: when set, called on the loop as each request's header has arrived and before
    // accepting is taken up again after a failure, to stand for a throw there.
    static std::atomic<void (*)()> faultForTesting;

private:
    class Loop;
    std::mutex loopLock;
    std::shared_ptr<Loop> running;   // [loopLock]
    std::atomic<bool> stopping { false };

    JUCE_DECLARE_NON_COPYABLE (HttpServer)
};
