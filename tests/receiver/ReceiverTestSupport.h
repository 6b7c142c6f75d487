#pragma once

// Real clients and socket holders for the receiver's tests.

#include "receiver/HttpServer.h"
#include "tests/support/ProcessorFixture.h"

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace receivertest
{
//==============================================================================
// The curl program against a server on this machine; the output is the reply exactly as it
// came off the wire (status line, headers and body).
struct CurlResult
{
    int exitCode = -1;
    std::string output;
};

// Started with posix_spawn: a plain fork in a process whose other threads allocate can leave the
// child stuck on an allocator lock before it runs curl (seen under AddressSanitizer), and
// juce::ChildProcess allocates between its fork and exec.
inline CurlResult curl (const juce::StringArray& arguments)
{
    juce::StringArray command { "curl", "--silent", "--include", "--http1.1", "--max-time", "20",
                                "--header", "Expect:" };
    command.addArray (arguments);

    std::vector<std::string> words;
    for (const auto& word : command)
        words.push_back (word.toStdString());

    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    int out[2];
    if (::pipe2 (out, O_CLOEXEC) != 0)
        return {};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);

    pid_t pid = -1;
    const int spawned = ::posix_spawnp (&pid, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (out[1]);

    if (spawned != 0)
    {
        ::close (out[0]);
        return {};
    }

    // curl's own --max-time bounds how long this reads.
    std::string output;
    char buffer[65536];

    for (ssize_t n; (n = ::read (out[0], buffer, sizeof (buffer))) != 0;)
    {
        if (n > 0)
            output.append (buffer, (size_t) n);
        else if (errno != EINTR)
            break;
    }

    ::close (out[0]);

    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

    return { WIFEXITED (status) ? WEXITSTATUS (status) : -1, output };
}

// POSTs the bytes as they are, from a file so that large bodies pass unchanged.
inline CurlResult post (const juce::String& url, const std::string& body, juce::StringArray extra = {})
{
    const auto file = TestEnvironment::home().getChildFile ("tmp").getNonexistentChildFile ("body", ".bin");
    file.replaceWithData (body.data(), body.size());

    juce::StringArray arguments { "--header", "Content-Type: application/json",
                                  "--data-binary", "@" + file.getFullPathName() };
    arguments.addArray (extra);
    arguments.add (url);

    auto result = curl (arguments);
    file.deleteFile();
    return result;
}

inline juce::String urlOf (const juce::String& host, int port, const juce::String& path = "/picture")
{
    return "http://" + host + ":" + juce::String (port) + path;
}

inline std::string okReply()
{
    return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";
}

inline std::string badRequestReply (const std::string& message)
{
    return "HTTP/1.1 400 Bad Request\r\nContent-Length: " + std::to_string (message.size()) + "\r\n\r\n" + message;
}

// The reply to a document that names no picture.
inline std::string noIdReply()
{
    return badRequestReply ("the document has no \"id\"");
}

// Whether a picture receiver answers on the port (a JSON array names no picture and stores nothing).
inline bool isServingOn (int port)
{
    return post (urlOf ("127.0.0.1", port), "[]").output == noIdReply();
}

//==============================================================================
// A plain TCP client for what curl cannot do: trickle a request, stop halfway, send raw bytes.
class RawClient
{
public:
    RawClient (const char* address, int port)
    {
        const bool v6 = std::strchr (address, ':') != nullptr;
        // Close-on-exec, so that the programs a test starts hold only what the code under test leaks.
        fd = ::socket (v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

        sockaddr_storage storage {};
        socklen_t length = 0;

        if (v6)
        {
            auto& a = reinterpret_cast<sockaddr_in6&> (storage);
            a.sin6_family = AF_INET6;
            a.sin6_port = htons ((uint16_t) port);
            ::inet_pton (AF_INET6, address, &a.sin6_addr);
            length = sizeof (a);
        }
        else
        {
            auto& a = reinterpret_cast<sockaddr_in&> (storage);
            a.sin_family = AF_INET;
            a.sin_port = htons ((uint16_t) port);
            ::inet_pton (AF_INET, address, &a.sin_addr);
            length = sizeof (a);
        }

        connected = fd >= 0 && ::connect (fd, reinterpret_cast<sockaddr*> (&storage), length) == 0;

        // Writes into a server that stopped reading must give up rather than block the test.
        timeval timeout { 2, 0 };
        ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));
    }

    ~RawClient()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool isConnected() const { return connected; }

    bool send (const std::string& bytes)
    {
        size_t sent = 0;

        while (sent < bytes.size())
        {
            const auto n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);

            if (n <= 0)
                return false;

            sent += (size_t) n;
        }

        return true;
    }

    // Reads until the server closes the connection or the time is up; tells which came first.
    struct Received
    {
        std::string bytes;
        bool closed = false;
    };

    Received receiveUntilClosed (int timeoutMs)
    {
        Received received;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();

            if (left <= 0)
                return received;

            pollfd descriptor { fd, POLLIN, 0 };

            if (::poll (&descriptor, 1, (int) left) <= 0)
                continue;

            char buffer[4096];
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

            if (n <= 0)
            {
                received.closed = true;
                return received;
            }

            received.bytes.append (buffer, (size_t) n);
        }
    }

    // Reads until `count` bytes arrived, the connection closed or the time is up.
    std::string receive (size_t count, int timeoutMs)
    {
        std::string bytes;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (bytes.size() < count)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
            pollfd descriptor { fd, POLLIN, 0 };

            if (left <= 0 || ::poll (&descriptor, 1, (int) left) <= 0)
                break;

            char buffer[4096];
            const auto n = ::recv (fd, buffer, std::min (sizeof (buffer), count - bytes.size()), 0);

            if (n <= 0)
                break;

            bytes.append (buffer, (size_t) n);
        }

        return bytes;
    }

private:
    int fd = -1;
    bool connected = false;
};

//==============================================================================
// Another program's socket listening on a port.
class PortHolder
{
public:
    enum class Family { v4Any, v4Loopback, v6Any, v6Loopback };

    PortHolder (Family family, int port, bool reuseAddress)
    {
        const bool v6 = family == Family::v6Any || family == Family::v6Loopback;
        fd = ::socket (v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        const int on = 1;

        if (reuseAddress)
            ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));

        sockaddr_storage storage {};
        socklen_t length = 0;

        if (v6)
        {
            ::setsockopt (fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof (on));
            auto& a = reinterpret_cast<sockaddr_in6&> (storage);
            a.sin6_family = AF_INET6;
            a.sin6_port = htons ((uint16_t) port);
            a.sin6_addr = family == Family::v6Any ? in6addr_any : in6addr_loopback;
            length = sizeof (a);
        }
        else
        {
            auto& a = reinterpret_cast<sockaddr_in&> (storage);
            a.sin_family = AF_INET;
            a.sin_port = htons ((uint16_t) port);
            a.sin_addr.s_addr = htonl (family == Family::v4Any ? INADDR_ANY : INADDR_LOOPBACK);
            length = sizeof (a);
        }

        holding = ::bind (fd, reinterpret_cast<sockaddr*> (&storage), length) == 0 && ::listen (fd, 4) == 0;
    }

    ~PortHolder()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool isHolding() const { return holding; }

private:
    int fd = -1;
    bool holding = false;

    JUCE_DECLARE_NON_COPYABLE (PortHolder)
};

// Whether a server socket like the receiver's (dual stack, SO_REUSEADDR) could listen on the port.
inline bool canListenOn (int port)
{
    const int fd = ::socket (AF_INET6, SOCK_STREAM, 0);
    const int on = 1, off = 0;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
    ::setsockopt (fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof (off));
    sockaddr_in6 a {};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons ((uint16_t) port);
    a.sin6_addr = in6addr_any;
    const bool ok = ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0 && ::listen (fd, 1) == 0;
    ::close (fd);
    return ok;
}

//==============================================================================
// What a program started now would inherit: a child started with posix_spawn (which returns once
// the child has run exec, so its descriptor table is final) that waits until it is ended.
class StartedProgram
{
public:
    StartedProgram()
    {
        char sleep[] = "sleep", seconds[] = "600";
        char* argv[] = { sleep, seconds, nullptr };
        started = ::posix_spawnp (&pid, "sleep", nullptr, nullptr, argv, environ) == 0;
    }

    ~StartedProgram()
    {
        if (! started)
            return;

        ::kill (pid, SIGKILL);
        int status = 0;
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    }

    bool isRunning() const { return started; }

    // The targets of the child's open descriptors ("socket:[123]", "/path", "pipe:[4]").
    std::set<std::string> descriptors() const
    {
        return descriptorsOf ("/proc/" + std::to_string (pid) + "/fd");
    }

    static std::set<std::string> descriptorsOf (const std::string& folder)
    {
        std::set<std::string> targets;

        if (auto* directory = ::opendir (folder.c_str()))
        {
            while (auto* entry = ::readdir (directory))
            {
                char target[4096];
                const auto n = ::readlink ((folder + "/" + entry->d_name).c_str(), target, sizeof (target) - 1);

                if (entry->d_name[0] != '.' && n > 0)
                    targets.insert (std::string (target, (size_t) n));
            }

            ::closedir (directory);
        }

        return targets;
    }

private:
    pid_t pid = -1;
    bool started = false;

    JUCE_DECLARE_NON_COPYABLE (StartedProgram)
};

// This process's open descriptors, as StartedProgram names them.
inline std::set<std::string> ownDescriptors()
{
    return StartedProgram::descriptorsOf ("/proc/self/fd");
}

// The sockets whose own end is on the TCP port (a server's listening and accepted sockets, not
// its clients'), as "socket:[inode]", from the kernel's tables.
inline std::set<std::string> socketsOnPort (int port)
{
    std::set<std::string> sockets;

    for (const auto* table : { "/proc/net/tcp", "/proc/net/tcp6" })
    {
        std::ifstream lines (table);
        std::string line;
        std::getline (lines, line);   // the column names

        while (std::getline (lines, line))
        {
            std::istringstream fields (line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.rfind (':');

            if (colon != std::string::npos && std::stoi (local.substr (colon + 1), nullptr, 16) == port)
                sockets.insert ("socket:[" + inode + "]");
        }
    }

    return sockets;
}

inline std::set<std::string> difference (const std::set<std::string>& a, const std::set<std::string>& b)
{
    std::set<std::string> left;
    std::set_difference (a.begin(), a.end(), b.begin(), b.end(), std::inserter (left, left.begin()));
    return left;
}

inline std::set<std::string> intersection (const std::set<std::string>& a, const std::set<std::string>& b)
{
    std::set<std::string> both;
    std::set_intersection (a.begin(), a.end(), b.begin(), b.end(), std::inserter (both, both.begin()));
    return both;
}

//==============================================================================
// Makes every server's loop throw std::bad_alloc, the given number of times, while it lives.
class LoopFaults
{
public:
    explicit LoopFaults (int count)
    {
        left = count;
        HttpServer::faultForTesting = [] { if (left.fetch_sub (1) > 0) throw std::bad_alloc(); };
    }

    ~LoopFaults() { HttpServer::faultForTesting = nullptr; }

private:
    static inline std::atomic<int> left { 0 };

    JUCE_DECLARE_NON_COPYABLE (LoopFaults)
};

//==============================================================================
// Pictures as the phone app sends them.
inline std::string dataUrlOf (const juce::String& mime, const juce::MemoryBlock& bytes)
{
    return ("data:" + mime + ";base64," + juce::Base64::toBase64 (bytes.getData(), bytes.getSize())).toStdString();
}

inline juce::MemoryBlock encodedImage (juce::ImageFileFormat& format)
{
    juce::Image image (juce::Image::RGB, 32, 24, true);
    image.clear (image.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream stream;
    format.writeImageToStream (image, stream);
    return stream.getMemoryBlock();
}

inline std::string jpegDataUrl()
{
    juce::JPEGImageFormat jpeg;
    return dataUrlOf ("image/jpeg", encodedImage (jpeg));
}

inline std::string pngDataUrl()
{
    juce::PNGImageFormat png;
    return dataUrlOf ("image/png", encodedImage (png));
}

// JUCE reads GIF but cannot write it: a 1x1 GIF89a.
inline std::string gifDataUrl()
{
    return "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
}

inline std::string pictureBody (const std::string& id, const std::string& dataUrl)
{
    return nlohmann::json { { "id", id }, { "picture", { { "dataUrl", dataUrl } } } }.dump();
}

//==============================================================================
// Threads of this process by name, as the system lists them.
inline int countThreadsNamed (const juce::String& name)
{
    int count = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        if (entry.getFile().getChildFile ("comm").loadFileAsString().trim() == name)
            ++count;

    return count;
}

inline bool eventually (std::function<bool()> condition, int timeoutMs = testDeadlineMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return true;
}

// A processor in local mode whose host has prepared it, with its receiver started.
inline ProcessorPtr makeListeningProcessor (juce::uint16 instanceNumber = 23456)
{
    auto processor = makeProcessor();
    processor->instanceNumber = instanceNumber;
    processor->enableLocal();
    return processor;
}
} // namespace receivertest
