/*
 * Runs a small HTTP server on the loopback interface that answers from a scripted list of routes
 * and records what it was asked. One thread opens and closes the listening socket and accepts
 * connections; each connection is then read, answered and closed on a thread of its own. One mutex
 * guards the routes, the recorded requests, the socket state and the counters, and one condition
 * variable announces changes to them. Calls from a test alter that state or wait on it, while the
 * threads notice it within a poll step or when notified.
 */
#include "tests/support/FakeWebService.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The longest a thread sits in one poll or sleep before it looks again at the stopping and
// listening flags, so it bounds how long shutdown and a switch of the listener take.
constexpr int pollStepMs = 20;
// Checked only while the blank line after the headers has not arrived; a body may be of any size.
constexpr size_t maxHeadBytes = 64 * 1024;

std::string lowerCase (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

// The value after a header's colon without the blanks around it: for " 12 " begin is 1 and end is
// 2, so two characters are taken. A value of blanks only gives an empty string.
std::string trimmed (const std::string& text)
{
    const auto begin = text.find_first_not_of (" \t");
    const auto end = text.find_last_not_of (" \t\r");
    return begin == std::string::npos ? std::string() : text.substr (begin, end - begin + 1);
}

const char* reasonPhrase (int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default:  return "Status";
    }
}

// False when the peer went away.
bool sendAll (int socket, std::string_view data)
{
    size_t sent = 0;

    while (sent < data.size())
    {
        // One call may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return; without it SIGPIPE would by default end the
        // whole test program.
        const auto n = ::send (socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);

        if (n <= 0)
            return false;

        sent += (size_t) n;
    }

    return true;
}

bool matches (const std::string& pattern, const std::string& path)
{
    if (! pattern.empty() && pattern.back() == '*')
        return path.compare (0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;

    return pattern == path;
}
} // namespace

//==============================================================================
std::optional<std::string> FakeWebService::Request::header (const std::string& name) const
{
    // Header names are compared without regard to case, as HTTP requires. The first match wins
    // when a name is repeated, and nullopt tells a missing header from an empty one.
    const auto wanted = lowerCase (name);

    for (const auto& [key, value] : headers)
        if (lowerCase (key) == wanted)
            return value;

    return std::nullopt;
}

// This and the modifiers below change a copy, so one reply can serve as the base of several and
// calls can be chained: Reply (200, "x").delayedBy (100).held() first waits and then holds.
FakeWebService::Reply FakeWebService::Reply::withHeader (const std::string& name, const std::string& value) const
{
    auto reply = *this;
    reply.headers.emplace_back (name, value);
    return reply;
}

FakeWebService::Reply FakeWebService::Reply::delayedBy (int milliseconds) const
{
    auto reply = *this;
    reply.delayMs = milliseconds;
    return reply;
}

FakeWebService::Reply FakeWebService::Reply::held() const
{
    auto reply = *this;
    reply.hold = true;
    return reply;
}

FakeWebService::Reply FakeWebService::Reply::trickled (int bytesPerStep, int stepMs) const
{
    auto reply = *this;
    reply.trickleBytes = bytesPerStep;
    reply.trickleStepMs = stepMs;
    return reply;
}

FakeWebService::Reply FakeWebService::Reply::withoutLength() const
{
    auto reply = *this;
    reply.declareLength = false;
    return reply;
}

const char* FakeWebService::defaultUserAnswer()
{
    return R"({"user":{"id":"user-1","email":"maker@example.com","account_id":"account-1"}})";
}

//==============================================================================
FakeWebService::FakeWebService()
{
    // The service's routes, answered plainly; tests script what they look at.
    on ("GET", "/", Reply (200, "OK", "text/plain"));
    on ("GET", "/api/v1/me", Reply (200, defaultUserAnswer()));
    on ("GET", "/api/v1/projects", Reply (200, R"({"projects":{}})"));
    on ("GET", "/api/v1/projects/*", Reply (404, R"({"error":"not found"})"));
    on ("POST", "/api/v1/projects/", Reply (201, R"({"id":"project-new","title":"New project","versions":{}})"));
    on ("POST", "/api/v1/tracks/", Reply (201, R"({"id":"track-new","title":"New track","items":{}})"));
    on ("PUT", "/api/v1/pictures/*", Reply (201, R"({"id":"picture-1","description":""})"));
    on ("POST", "/qrtoken/generate", Reply (200, R"({"qrcode":"","token":"login-code"})"));
    on ("POST", "/qrtoken/validated", Reply (200, R"({"jwt":"token-from-login"})"));
    on ("GET", "/api/plugin-version*", Reply (200, R"({"version_number":3,"version_text":"v0.3"})"));

    // The socket listens before the accept thread exists, so port() is valid as soon as the
    // constructor returns, and a failure throws while there is no thread to join.
    if (! openListener())
        throw std::runtime_error (std::string ("The fake web service cannot listen: ") + std::strerror (errno));

    acceptThread = std::thread ([this] { acceptLoop(); });
}

FakeWebService::~FakeWebService()
{
    {
        // The flag changes under the mutex so that a thread that has just tested it and is about
        // to wait cannot miss the notification. The lock ends before the joins, because the
        // threads being joined need the mutex to finish.
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }

    changed.notify_all();
    acceptThread.join();

    // No new connection threads start once the accept loop has ended.
    for (auto& connection : connections)
        connection.join();
}

int FakeWebService::port() const
{
    // Locked because the accept thread writes the port again whenever it reopens the listener.
    const std::lock_guard<std::mutex> lock (mutex);
    return boundPort;
}

std::string FakeWebService::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string (port());
}

void FakeWebService::on (const std::string& method, const std::string& path, Reply reply, int uses)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Later routes are searched first, so a test overrides a default by adding its own. A count of
    // zero or less is stored as -1, which takeReply never counts down.
    routes.push_back ({ method, path, std::move (reply), uses > 0 ? uses : -1 });
}

void FakeWebService::servePicture (const std::string& path, std::string bytes, const std::string& contentType)
{
    on ("GET", path, Reply (200, std::move (bytes), contentType));
}

void FakeWebService::refuseConnections()
{
    std::unique_lock<std::mutex> lock (mutex);
    // Only asks for the change; the accept thread makes it on its next pass. Waiting for the
    // listener to be gone means that a connection tried after this returns is refused. Requests
    // already accepted are still answered by their own threads.
    listening = false;
    changed.wait (lock, [this] { return listener < 0; });
}

void FakeWebService::acceptConnections()
{
    std::unique_lock<std::mutex> lock (mutex);
    listening = true;
    changed.wait (lock, [this] { return listener >= 0; });
}

void FakeWebService::release()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // A counter instead of a flag: one call frees every request held at that moment, and a
        // request held later waits for the next call.
        ++releases;
    }

    changed.notify_all();
}

bool FakeWebService::waitForHeld (size_t count, int timeoutMs)     { return waitFor (count, true, timeoutMs); }
bool FakeWebService::waitForRequests (size_t count, int timeoutMs) { return waitFor (count, false, timeoutMs); }

bool FakeWebService::waitFor (size_t count, bool held, int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex);
    // The two counts differ in kind: heldNow falls again when requests are let go, while received
    // grows until clearRequests empties it. Waiting for a second request therefore means a count
    // of 2, not 1 more. False means the time ran out first.
    return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                             [&] { return (held ? heldNow : received.size()) >= count; });
}

std::vector<FakeWebService::Request> FakeWebService::requests() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return received;
}

std::vector<std::string> FakeWebService::requestLines() const
{
    std::vector<std::string> lines;

    // Goes through requests(), which locks and copies; taking the mutex here as well would
    // deadlock, as it is not recursive.
    for (const auto& request : requests())
        lines.push_back (request.method + " " + request.path);

    return lines;
}

void FakeWebService::clearRequests()
{
    const std::lock_guard<std::mutex> lock (mutex);
    received.clear();
}

//==============================================================================
namespace
{
// A socket bound to the port on the loopback interface (a free one for port 0), or -1. Sockets of
// this service share the port through SO_REUSEPORT; the first one sets it only once bound, so
// that the kernel picks a port that nothing else holds.
int boundSocket (uint16_t port, bool reuseAddress)
{
    const int socket = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (socket < 0)
        return -1;

    const int yes = 1;

    if (reuseAddress)
        ::setsockopt (socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

    // A known port is usually still bound by this service's listener or holder, so sharing must be
    // on before bind or the bind would fail.
    if (port != 0)
        ::setsockopt (socket, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof (yes));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons (port);

    if (::bind (socket, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        // close may overwrite errno, and the caller reports the reason of the failed bind.
        const int error = errno;
        ::close (socket);
        errno = error;
        return -1;
    }

    if (port == 0)
        ::setsockopt (socket, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof (yes));

    return socket;
}
} // namespace

// Called with the mutex held, or before the accept thread runs.
bool FakeWebService::openListener()
{
    const int socket = boundSocket ((uint16_t) boundPort, true);

    if (socket < 0 || ::listen (socket, 64) != 0)
    {
        const int error = errno;

        if (socket >= 0)
            ::close (socket);

        errno = error;
        return false;
    }

    sockaddr_in address {};
    socklen_t length = sizeof (address);
    ::getsockname (socket, reinterpret_cast<sockaddr*> (&address), &length);
    // Remembers the port the kernel chose, so that a later reopening asks for the same one and the
    // base URL stays valid.
    boundPort = ntohs (address.sin_port);
    listener = socket;

    // The holder goes only after the new socket listens, so the port is bound by this service
    // throughout the switch.
    if (portHolder >= 0)
    {
        ::close (portHolder);
        portHolder = -1;
    }

    return true;
}

// Without SO_REUSEADDR the holder keeps every other program off the port; connections to it
// are refused, as nothing listens.
void FakeWebService::closeListener (bool keepPort)
{
    // Binds the holder before the listener closes, for the same reason in the other direction: no
    // gap in which another program could take the port.
    if (keepPort && portHolder < 0)
        portHolder = boundSocket ((uint16_t) boundPort, false);

    ::close (listener);
    listener = -1;

    if (! keepPort && portHolder >= 0)
    {
        ::close (portHolder);
        portHolder = -1;
    }
}

void FakeWebService::acceptLoop()
{
    for (;;)
    {
        int socket = -1;
        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (stopping)
                break;

            // Only this thread opens and closes the listener, so it never polls a closed one.
            if (listening && listener < 0)
                openListener();
            else if (! listening && listener >= 0)
                closeListener (true);

            // Copied so that the poll below runs without the mutex and does not block callers or
            // connection threads.
            socket = listener;
        }

        // Wakes refuseConnections and acceptConnections, which wait for the listener to change. If
        // reopening failed, listener is still -1 and the next pass tries again.
        changed.notify_all();

        if (socket < 0)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (pollStepMs));
            continue;
        }

        pollfd wanted { socket, POLLIN, 0 };

        if (::poll (&wanted, 1, pollStepMs) <= 0)
            continue;

        const int connection = ::accept4 (socket, nullptr, nullptr, SOCK_CLOEXEC);

        if (connection < 0)
            continue;

        const std::lock_guard<std::mutex> lock (mutex);
        connections.emplace_back ([this, connection] { serve (connection); });
    }

    const std::lock_guard<std::mutex> lock (mutex);

    if (listener >= 0)
        closeListener (false);
    else if (portHolder >= 0)
        ::close (portHolder);

    portHolder = -1;
}

std::optional<FakeWebService::Reply> FakeWebService::takeReply (const Request& request)
{
    const std::lock_guard<std::mutex> lock (mutex);

    for (auto route = routes.rbegin(); route != routes.rend(); ++route)
    {
        if (route->method != request.method || ! matches (route->path, request.path))
            continue;

        // Copied before the route may be erased, since erasing destroys the stored reply.
        auto reply = route->reply;

        // A route added with 2 uses goes from 2 to 1 to 0 and is erased with its second answer,
        // after which an older route for the same path shows again. A reverse iterator's base()
        // points one element further on, so next() is needed to erase this very route.
        if (route->usesLeft > 0 && --route->usesLeft == 0)
            routes.erase (std::next (route).base());

        return reply;
    }

    return std::nullopt;
}

void FakeWebService::serve (int connection)
{
    const auto isStopping = [this]
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return stopping;
    };

    // Reads until `complete` holds; false when the peer went away or the service stops.
    std::string data;
    const auto readUntil = [&] (auto&& complete)
    {
        char chunk[8192];

        // The condition is tested before any wait, because the bytes wanted may have come along
        // with an earlier read, as a short body often does with its headers.
        while (! complete())
        {
            pollfd wanted { connection, POLLIN, 0 };

            if (isStopping())
                return false;

            if (::poll (&wanted, 1, pollStepMs) <= 0)
                continue;

            const auto n = ::recv (connection, chunk, sizeof (chunk), 0);

            if (n <= 0)
                return false;

            data.append (chunk, (size_t) n);

            if (data.size() > maxHeadBytes && data.find ("\r\n\r\n") == std::string::npos)
                return false;
        }

        return true;
    };

    if (! readUntil ([&] { return data.find ("\r\n\r\n") != std::string::npos; }))
    {
        ::close (connection);
        return;
    }

    Request request;
    const auto headEnd = data.find ("\r\n\r\n");
    size_t lineStart = 0, lineEnd = data.find ("\r\n");
    const auto requestLine = data.substr (0, lineEnd);
    const auto firstSpace = requestLine.find (' ');
    const auto secondSpace = requestLine.find (' ', firstSpace + 1);
    request.method = requestLine.substr (0, firstSpace);
    request.path = requestLine.substr (firstSpace + 1, secondSpace - firstSpace - 1);

    // Each line ends where the next begins, and the last header ends at headEnd. For "GET /
    // HTTP/1.1", "Host: x" and the blank line, lineEnd goes from 14 to 23, which is headEnd, and
    // the loop stops. Without headers it never runs.
    while (lineEnd < headEnd)
    {
        lineStart = lineEnd + 2;
        lineEnd = data.find ("\r\n", lineStart);
        const auto line = data.substr (lineStart, lineEnd - lineStart);
        const auto colon = line.find (':');

        if (colon != std::string::npos)
            request.headers.emplace_back (line.substr (0, colon), trimmed (line.substr (colon + 1)));
    }

    // A client that sent this header may hold its body back until it gets the interim reply, and
    // the read below would wait for it.
    if (const auto expect = request.header ("Expect"); expect && lowerCase (*expect) == "100-continue")
        sendAll (connection, "HTTP/1.1 100 Continue\r\n\r\n");

    size_t bodyLength = 0;

    // The body is measured by this header alone; without it the body counts as empty.
    if (const auto length = request.header ("Content-Length"))
        bodyLength = (size_t) std::strtoul (length->c_str(), nullptr, 10);

    const auto bodyStart = headEnd + 4;

    if (! readUntil ([&] { return data.size() >= bodyStart + bodyLength; }))
    {
        ::close (connection);
        return;
    }

    request.body = data.substr (bodyStart, bodyLength);

    auto reply = takeReply (request).value_or (Reply (404, R"({"error":"not found"})"));
    bool answer = true;
    {
        std::unique_lock<std::mutex> lock (mutex);
        // Recorded before any delay or hold, so a test can see a request arrive while its reply is
        // still pending. Its route use has been spent by then.
        received.push_back (request);
        changed.notify_all();

        if (reply.delayMs > 0)
            changed.wait_for (lock, std::chrono::milliseconds (reply.delayMs), [this] { return stopping; });

        if (reply.hold)
        {
            // Read after the delay, so a release during the delay does not let this request
            // through.
            const auto releasesBefore = releases;
            ++heldNow;
            changed.notify_all();
            changed.wait (lock, [&] { return stopping || releases != releasesBefore; });
            --heldNow;
        }

        // A request cut short by shutdown gets no reply, just a closed connection.
        answer = ! stopping;
    }

    if (answer)
    {
        std::string response = "HTTP/1.1 " + std::to_string (reply.status) + " " + reasonPhrase (reply.status) + "\r\n";
        response += "Content-Type: " + reply.contentType + "\r\n";

        if (reply.declareLength)
            response += "Content-Length: " + std::to_string (reply.body.size()) + "\r\n";

        // Each connection carries one request; when no length is declared, the close is also what
        // marks the end of the body.
        response += "Connection: close\r\n";

        for (const auto& [name, value] : reply.headers)
            response += name + ": " + value + "\r\n";

        response += "\r\n" + reply.body;

        if (reply.trickleBytes <= 0)
        {
            sendAll (connection, response);
        }
        else
        {
            const std::string_view all (response);

            // The pieces cover the status line and headers too: 10 bytes in steps of 4 go out as
            // 4, 4 and 2. A pause follows each piece, the last included, and shutdown ends it
            // early.
            for (size_t sent = 0; sent < all.size(); sent += (size_t) reply.trickleBytes)
            {
                if (! sendAll (connection, all.substr (sent, (size_t) reply.trickleBytes)))
                    break;

                std::unique_lock<std::mutex> lock (mutex);

                if (changed.wait_for (lock, std::chrono::milliseconds (reply.trickleStepMs), [this] { return stopping; }))
                    break;
            }
        }
    }

    ::shutdown (connection, SHUT_WR);
    ::close (connection);
}
