#include "receiver/HttpServer.h"

#include "receiver/BodyBudget.h"
#include "receiver/BudgetedBody.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#if ! JUCE_WINDOWS
 #include <sys/socket.h>
 #include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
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

// Room in the read buffer beyond a whole header section: what one read may bring past it. A
// chunk-size line or trailer that does not fit ends the connection.
constexpr std::size_t readBufferMargin = 64 * 1024;

// What a refused request's connection reads and drops at most before it closes.
constexpr std::size_t maxDrainedBytes = 4 * 1024 * 1024;

// What one run of the loop works with; shared by every connection of that run.
struct Settings
{
    HttpServer::Config config;
    std::vector<Route> routes;
    std::shared_ptr<BodyBudget> budget;
    std::shared_ptr<std::size_t> openConnections = std::make_shared<std::size_t> (0);   // loop thread

    const HttpServer::Handler* find (const std::string& method, const std::string& path) const
    {
        for (const auto& route : routes)
            if (route.method == method && std::regex_match (path, route.path))
                return &route.handler;

        return nullptr;
    }
};

bool expectsContinue (const http::request_parser<BudgetedBody>::value_type& message)
{
    const auto expect = message[http::field::expect];
    return message.version() >= 11 && beast::iequals (expect, "100-continue");
}

// One accepted connection: reads requests one after the other and answers each in turn.
// It lives as long as one of its operations is pending on the loop.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection (tcp::socket socket, std::shared_ptr<const Settings> s)
        : stream (std::move (socket)), settings (std::move (s)),
          buffer (settings->config.max_request_header_size + readBufferMargin)
    {
        ++*settings->openConnections;
    }

    ~Connection()
    {
        --*settings->openConnections;
    }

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
    using Clock = std::chrono::steady_clock;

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

        // Only checked here, nothing taken: the body's share grows as its bytes arrive.
        const auto announced = length.has_value() ? (std::size_t) *length : limit;

        if (! settings->budget->fits (announced))
            return refuseBusy();

        bodyShare = settings->budget->open (announced);
        parser->body_limit ((std::uint64_t) limit);
        parser->get().body().share = bodyShare.get();
        parser->get().body().ceiling = announced;

        const auto deadline = Clock::now() + std::chrono::seconds (settings->config.timeout_content);

        if (! expectsContinue (message))
            return readBody (request, *handler, deadline);

        reply = "HTTP/1.1 100 Continue\r\n\r\n";
        stream.expires_at (deadline);
        asio::async_write (stream, asio::buffer (reply),
                           [self = shared_from_this(), request, handler, deadline] (beast::error_code writeError, std::size_t)
                           {
                               if (writeError)
                                   return self->close();

                               self->readBody (request, *handler, deadline);
                           });
    }

    // Reads the body piece by piece: each read may wait for the idle time-out at most, all of
    // them together until the deadline.
    void readBody (std::shared_ptr<HttpServer::Request> request, const HttpServer::Handler& handler, Clock::time_point deadline)
    {
        if (parser->is_done())
            return onBody ({}, std::move (request), handler);

        stream.expires_at (std::min (deadline, Clock::now() + std::chrono::seconds (settings->config.timeout_idle)));
        http::async_read_some (stream, buffer, *parser,
                               [self = shared_from_this(), request, &handler, deadline] (beast::error_code readError, std::size_t)
                               {
                                   if (readError)
                                       return self->onBody (readError, request, handler);

                                   self->readBody (request, handler, deadline);
                               });
    }

    void onBody (beast::error_code ec, std::shared_ptr<HttpServer::Request> request, const HttpServer::Handler& handler)
    {
        if (ec == http::error::body_limit)
            return refuseTooLarge();

        if (ec == asio::error::no_buffer_space)
            return refuseBusy();

        if (ec)
            return close();

        request->content = std::move (parser->get().body().text);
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
        bodyShare.reset();

        reply = response->bytes();
        stream.expires_after (std::chrono::seconds (settings->config.timeout_content));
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

    void refuseBusy()
    {
        refuse ("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }

    // Answered without reading (the rest of) the body. Sending ends with the refusal; what the
    // client still sends is read and dropped for a short while, since closing a socket with
    // unread bytes resets the connection and the client could lose the refusal.
    void refuse (const char* refusal)
    {
        bodyShare.reset();
        parser.reset();
        reply = refusal;
        stream.expires_after (std::chrono::seconds (settings->config.timeout_request));
        asio::async_write (stream, asio::buffer (reply),
                           [self = shared_from_this()] (beast::error_code writeError, std::size_t)
                           {
                               if (writeError)
                                   return self->close();

                               beast::error_code ignored;
                               self->stream.socket().shutdown (tcp::socket::shutdown_send, ignored);
                               self->buffer.consume (self->buffer.size());
                               self->stream.expires_after (std::chrono::seconds (self->settings->config.timeout_drain));
                               self->drain (0);
                           });
    }

    void drain (std::size_t drained)
    {
        if (drained > maxDrainedBytes)
            return close();

        stream.async_read_some (buffer.prepare (std::min (buffer.max_size(), readBufferMargin)),
                                [self = shared_from_this(), drained] (beast::error_code ec, std::size_t n)
                                {
                                    if (ec)
                                        return self->close();

                                    self->drain (drained + n);
                                });
    }

    void close()
    {
        bodyShare.reset();
        parser.reset();
        beast::error_code ignored;
        stream.socket().shutdown (tcp::socket::shutdown_both, ignored);
        stream.socket().close (ignored);
    }

    beast::tcp_stream stream;
    std::shared_ptr<const Settings> settings;
    beast::flat_buffer buffer;   // at most a header section and a margin
    std::optional<http::request_parser<BudgetedBody>> parser;
    std::unique_ptr<BodyBudget::Share> bodyShare;   // while a body is being received
    std::string reply;
};

#if ! JUCE_WINDOWS
// Listening and accepted sockets are close-on-exec from the start: set afterwards, a program
// that another thread of the host starts in between would still inherit them.
void openCloseOnExec (tcp::acceptor& acceptor, const tcp& protocol, beast::error_code& ec)
{
    const int fd = ::socket (protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol());

    if (fd < 0)
    {
        ec.assign (errno, boost::system::system_category());
        return;
    }

    acceptor.assign (protocol, fd, ec);

    if (ec)
    {
        ::close (fd);
        return;
    }

    // accept4 runs once the socket reads as ready: it must not block the loop if the client has
    // gone meanwhile.
    acceptor.non_blocking (true, ec);
}
#endif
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
        open (tcp::v6(), ec);

        if (! ec)
            acceptor.set_option (asio::ip::v6_only (false), ec);

        tcp::endpoint endpoint (tcp::v6(), port);

        if (ec)
        {
            acceptor.close (ec);
            ec = {};
            open (tcp::v4(), ec);

            if (ec)
                throw boost::system::system_error (ec, "open");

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
       #if JUCE_WINDOWS
        acceptor.async_accept ([this] (beast::error_code ec, tcp::socket socket)
        {
            onAccepted (ec, std::move (socket));
        });
       #else
        // Waits for a connection, then takes it with accept4 so that it is close-on-exec at once.
        acceptor.async_wait (tcp::acceptor::wait_read, [this] (beast::error_code ec)
        {
            tcp::socket socket { context };

            if (! ec)
            {
                const int fd = ::accept4 (acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);

                if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR))
                {
                    // The client went before it was taken: wait for the next one.
                    accepting = false;
                    return accept();
                }

                if (fd < 0)
                    ec.assign (errno, boost::system::system_category());
                else if (socket.assign (acceptor.local_endpoint().protocol(), fd, ec); ec)
                    ::close (fd);
            }

            onAccepted (ec, std::move (socket));
        });
       #endif
        accepting = true;
    }

    // After an exception out of the loop: whatever handler threw has lost its connection, but
    // if it was the one that takes the next connection, accepting must be taken up again.
    // Throws when it cannot.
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

private:
    void open (const tcp& protocol, beast::error_code& ec)
    {
       #if JUCE_WINDOWS
        acceptor.open (protocol, ec);
       #else
        openCloseOnExec (acceptor, protocol, ec);
       #endif
    }

    void onAccepted (beast::error_code ec, tcp::socket socket)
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

        // Beyond the cap the connection is closed at once: the peer learns it is refused, and
        // the descriptor is free again before the next accept.
        if (*settings->openConnections >= settings->config.max_connections)
        {
            beast::error_code ignored;
            socket.close (ignored);
            return accept();
        }

        beast::error_code ignored;
        socket.set_option (tcp::no_delay (true), ignored);
        std::make_shared<Connection> (std::move (socket), settings)->readHeader();
        accept();
    }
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
    settings->budget = std::make_shared<BodyBudget> (config.small_body_size, config.large_bodies_budget, config.bodies_budget);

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
