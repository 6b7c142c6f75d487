#include "receiver/HttpServer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <regex>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace
{
struct Route
{
    std::regex path;
    std::string method;
    HttpServer::Handler handler;
};

// The memory of the bodies being received on every connection of one run. Loop thread only.
class BodyBudget : public std::enable_shared_from_this<BodyBudget>
{
public:
    explicit BodyBudget (const HttpServer::Config& c)
        : smallBodySize (c.small_body_size), largeBodiesBudget (c.large_bodies_budget), bodiesBudget (c.bodies_budget) {}

    // One body's share, given back when it goes.
    class Ticket
    {
    public:
        Ticket (std::shared_ptr<BodyBudget> b, std::size_t s, bool l) : budget (std::move (b)), size (s), large (l) {}

        ~Ticket()
        {
            budget->inFlight -= size;

            if (large)
                budget->largeInFlight -= size;
        }

    private:
        std::shared_ptr<BodyBudget> budget;
        std::size_t size;
        bool large;

        JUCE_DECLARE_NON_COPYABLE (Ticket)
    };

    // Null when the body does not fit now.
    std::unique_ptr<Ticket> admit (std::size_t size)
    {
        const bool large = size > smallBodySize;

        if (size > bodiesBudget - inFlight || (large && size > largeBodiesBudget - largeInFlight))
            return nullptr;

        inFlight += size;

        if (large)
            largeInFlight += size;

        return std::make_unique<Ticket> (shared_from_this(), size, large);
    }

private:
    const std::size_t smallBodySize, largeBodiesBudget, bodiesBudget;
    std::size_t inFlight = 0, largeInFlight = 0;   // never above their budgets
};

// What one run of the loop works with; shared by every connection of that run.
struct Settings
{
    HttpServer::Config config;
    std::vector<Route> routes;
    std::shared_ptr<BodyBudget> budget;

    const HttpServer::Handler* find (const std::string& method, const std::string& path) const
    {
        for (const auto& route : routes)
            if (route.method == method && std::regex_match (path, route.path))
                return &route.handler;

        return nullptr;
    }
};

// One accepted connection: reads requests one after the other and answers each in turn.
// It lives as long as one of its operations is pending on the loop.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection (tcp::socket socket, std::shared_ptr<const Settings> s)
        : stream (std::move (socket)), settings (std::move (s)) {}

    void readHeader()
    {
        parser.emplace();
        parser->header_limit ((std::uint32_t) settings->config.max_request_header_size);
        // Checked once the route is known: an unrouted request gets no reply, whatever it announces.
        parser->body_limit (std::numeric_limits<std::uint64_t>::max());

        // The header section of this request, counted from now, however slowly it trickles in.
        stream.expires_after (std::chrono::seconds (settings->config.timeout_request));
        http::async_read_header (stream, buffer, *parser,
                                 [self = shared_from_this()] (beast::error_code ec, std::size_t)
                                 {
                                     self->onHeader (ec);
                                 });
    }

private:
    void onHeader (beast::error_code ec)
    {
        if (ec)
            return close();

        if (auto* fault = HttpServer::faultForTesting.load())
            fault();

        const auto& message = parser->get();
        auto request = std::make_shared<HttpServer::Request>();
        request->method = std::string (message.method_string());

        const std::string target (message.target());
        const auto question = target.find ('?');
        request->path = target.substr (0, question);

        if (question != std::string::npos)
            request->query_string = target.substr (question + 1);

        request->http_version = std::to_string (message.version() / 10) + "." + std::to_string (message.version() % 10);

        for (const auto& field : message)
            request->header.emplace (std::string (field.name_string()), std::string (field.value()));

        const auto* handler = settings->find (request->method, request->path);

        // No route: no reply, and the body is not worth reading.
        if (handler == nullptr)
            return close();

        const auto limit = settings->config.max_request_body_size;
        const auto length = parser->content_length();   // none: chunked

        if (length.has_value() && *length > limit)
            return refuseTooLarge();

        parser->body_limit ((std::uint64_t) limit);
        bodyTicket = settings->budget->admit (length.has_value() ? (std::size_t) *length : limit);

        if (bodyTicket == nullptr)
            return refuse ("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

        stream.expires_after (std::chrono::seconds (settings->config.timeout_content));
        http::async_read (stream, buffer, *parser,
                          [self = shared_from_this(), request, handler] (beast::error_code readError, std::size_t)
                          {
                              self->onBody (readError, request, *handler);
                          });
    }

    void onBody (beast::error_code ec, std::shared_ptr<HttpServer::Request> request, const HttpServer::Handler& handler)
    {
        if (ec == http::error::body_limit)
            return refuseTooLarge();

        if (ec)
            return close();

        request->content = std::move (parser->get().body());
        const bool keepAlive = parser->get().keep_alive();
        parser.reset();

        auto response = std::make_shared<HttpServer::Response>();

        try
        {
            handler (response, request);
        }
        catch (...)
        {
            // Nothing may leave the loop's thread; the client just loses its connection.
            return close();
        }

        request.reset();
        bodyTicket.reset();

        reply = response->bytes();
        asio::async_write (stream, asio::buffer (reply),
                           [self = shared_from_this(), keepAlive] (beast::error_code writeError, std::size_t)
                           {
                               if (writeError || ! keepAlive)
                                   return self->close();

                               self->readHeader();
                           });
    }

    void refuseTooLarge()
    {
        refuse ("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }

    // Answered from the header alone: the body is never read.
    void refuse (const char* refusal)
    {
        bodyTicket.reset();
        parser.reset();
        reply = refusal;
        stream.expires_after (std::chrono::seconds (settings->config.timeout_request));
        asio::async_write (stream, asio::buffer (reply),
                           [self = shared_from_this()] (beast::error_code, std::size_t) { self->close(); });
    }

    void close()
    {
        bodyTicket.reset();
        parser.reset();
        beast::error_code ignored;
        stream.socket().shutdown (tcp::socket::shutdown_both, ignored);
        stream.socket().close (ignored);
    }

    beast::tcp_stream stream;
    std::shared_ptr<const Settings> settings;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    std::unique_ptr<BodyBudget::Ticket> bodyTicket;   // while a body is being received
    std::string reply;
};
} // namespace

//==============================================================================
// One run of start(): the loop, its listening socket and, through their pending operations,
// its connections. Destroying it closes them all.
class HttpServer::Loop
{
public:
    explicit Loop (std::shared_ptr<const Settings> s) : settings (std::move (s)) {}

    void listen (unsigned short port)
    {
        beast::error_code ec;
        acceptor.open (tcp::v6(), ec);

        if (! ec)
            acceptor.set_option (asio::ip::v6_only (false), ec);

        tcp::endpoint endpoint (tcp::v6(), port);

        if (ec)
        {
            acceptor.close (ec);
            acceptor.open (tcp::v4());
            endpoint = tcp::endpoint (tcp::v4(), port);
        }

       #if JUCE_WINDOWS
        // Without this, Windows lets another socket bind the same port over ours.
        using ExclusiveAddressUse = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
        acceptor.set_option (ExclusiveAddressUse (true));
       #else
        // Only lets the port be taken again while old connections linger in TIME_WAIT; a port on
        // which another socket listens still fails to bind.
        acceptor.set_option (tcp::acceptor::reuse_address (true));
       #endif

        acceptor.bind (endpoint);
        acceptor.listen (asio::socket_base::max_listen_connections);
    }

    unsigned short port() const { return acceptor.local_endpoint().port(); }

    void accept()
    {
        acceptor.async_accept ([this] (beast::error_code ec, tcp::socket socket)
        {
            accepting = false;

            if (! acceptor.is_open() || ec == asio::error::operation_aborted)
                return;

            if (ec)
            {
                // Out of descriptors or similar: try again shortly instead of spinning.
                retryTimer.expires_after (std::chrono::milliseconds (100));
                retryTimer.async_wait ([this] (beast::error_code timerError)
                {
                    if (! timerError)
                        accept();
                });
                return;
            }

            beast::error_code ignored;
            socket.set_option (tcp::no_delay (true), ignored);
            std::make_shared<Connection> (std::move (socket), settings)->readHeader();
            accept();
        });
        accepting = true;
    }

    // After an exception out of the loop: whatever handler threw has lost its connection, but
    // if it was the one that takes the next connection, accepting must be taken up again.
    // Throws when it cannot.
    void keepAccepting()
    {
        if (auto* fault = HttpServer::faultForTesting.load())
            fault();

        if (! acceptor.is_open())
            throw std::runtime_error ("the listening socket is closed");

        if (! accepting)
            accept();
    }

    std::shared_ptr<const Settings> settings;
    std::atomic<bool> stopRequested { false };
    bool accepting = false;   // an accept is pending; loop thread
    asio::io_context context { 1 };
    tcp::acceptor acceptor { context };
    asio::steady_timer retryTimer { context };
};

//==============================================================================
bool HttpServer::CaseInsensitiveLess::operator() (const std::string& a, const std::string& b) const
{
    return std::lexicographical_compare (a.begin(), a.end(), b.begin(), b.end(), [] (unsigned char x, unsigned char y)
    {
        return std::tolower (x) < std::tolower (y);
    });
}

std::atomic<void (*)()> HttpServer::faultForTesting { nullptr };

HttpServer::HttpServer() = default;

HttpServer::~HttpServer()
{
    stop();
}

void HttpServer::start (const std::function<void (unsigned short)>& callback)
{
    stopping = false;
    auto settings = std::make_shared<Settings>();
    settings->config = config;
    settings->budget = std::make_shared<BodyBudget> (config);

    for (const auto& [pattern, methods] : resource)
        for (const auto& [method, handler] : methods)
            settings->routes.push_back ({ std::regex (pattern), method, handler });

    auto loop = std::make_shared<Loop> (settings);
    {
        const std::lock_guard<std::mutex> lock (loopLock);
        running = loop;
    }

    // Whatever way start() ends, stop() no longer reaches this loop; the loop itself (and with
    // it every connection still open) goes when the last reference below is dropped.
    struct Forget
    {
        HttpServer& server;
        ~Forget()
        {
            const std::lock_guard<std::mutex> lock (server.loopLock);
            server.running.reset();
        }
    } forget { *this };

    loop->listen (config.port);
    loop->accept();

    if (callback)
        asio::post (loop->context, [callback, port = loop->port()] { callback (port); });

    for (;;)
    {
        try
        {
            loop->context.run();
        }
        catch (...)
        {
            // A handler threw (std::bad_alloc, say): it has lost its connection, the rest go on.
        }

        // Restarted before stop() is checked, so a stop() from now on still ends the next run.
        loop->context.restart();

        if (loop->stopRequested)
            return;

        loop->keepAccepting();
    }
}

void HttpServer::stop()
{
    stopping = true;
    const std::lock_guard<std::mutex> lock (loopLock);

    if (running != nullptr)
    {
        running->stopRequested = true;
        running->context.stop();
    }
}
