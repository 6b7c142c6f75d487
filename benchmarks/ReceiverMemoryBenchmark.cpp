// What peers can make a listening receiver hold: peak memory from the kernel's high-water mark of
// this process's resident set (VmHWM), and descriptors from /proc/self/fd.
//   nested    - one POST /picture whose body is 30 MB of "[" (the parser's worst case);
//   held      - 16 clients that each announce a 60 MB body, send all of it but the last byte and
//               wait; meanwhile a phone posts a small picture, which must still be answered;
//   chunked   - one chunked POST whose chunk-size line never ends (up to 512 MB of digits):
//               what it adds, and whether the connection is closed;
//   silent    - 300 connections that send a complete head announcing a 1-byte body, then
//               nothing: descriptors the receiver holds, and how long until they are released;
//   announced - 12 heads announcing 16 MiB and one announcing 2 MiB, no body sent; meanwhile a
//               phone posts a 300 KB picture, which must still be answered.
// The clients run in this process but send from one small buffer, so the figures are the
// server's (the clients' own descriptors are subtracted). Run with one of the names; with no
// argument each runs in a process of its own (freed memory stays with the process and would hide
// the next peak).
#include "tests/support/ResidentMemory.h"
#include "core/KelvoroAudioProcessor.h"
#include "tests/support/PictureFixtures.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
class Client
{
public:
    explicit Client (int port)
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons ((uint16_t) port);
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        connected = ::connect (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0;
    }

    ~Client() { ::close (fd); }

    // Whether the server has closed the connection (waits up to timeoutMs for it to say so).
    bool isClosedByServer (int timeoutMs)
    {
        pollfd descriptor { fd, POLLIN, 0 };

        if (::poll (&descriptor, 1, timeoutMs) <= 0)
            return false;

        char c = 0;
        return ::recv (fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }

    bool send (const char* data, size_t size)
    {
        for (size_t sent = 0; connected && sent < size;)
        {
            const auto n = ::send (fd, data + sent, size - sent, MSG_NOSIGNAL);

            if (n <= 0)
                return false;

            sent += (size_t) n;
        }

        return connected;
    }

    bool send (const std::string& text) { return send (text.data(), text.size()); }

    // `count` bytes of `fill`, from one small buffer.
    bool sendRepeated (char fill, size_t count)
    {
        const std::string chunk (64 * 1024, fill);

        while (count > 0)
        {
            const auto n = std::min (count, chunk.size());

            if (! send (chunk.data(), n))
                return false;

            count -= n;
        }

        return true;
    }

    std::string statusLine()
    {
        std::string reply;
        char c = 0;

        while (reply.size() < 200 && ::recv (fd, &c, 1, 0) == 1 && c != '\r')
            reply += c;

        return reply;
    }

private:
    int fd = -1;
    bool connected = false;
};

std::string header (size_t contentLength)
{
    return "POST /picture HTTP/1.1\r\nHost: kelvoro\r\nContent-Type: application/json\r\nContent-Length: "
           + std::to_string (contentLength) + "\r\n\r\n";
}

// The phone's post while the other clients hold the server: its status line and how long it took.
std::pair<std::string, double> timedPhonePost (int port, const std::string& body)
{
    const auto started = std::chrono::steady_clock::now();
    Client phone (port);
    phone.send (header (body.size()) + body);
    auto reply = phone.statusLine();
    return { std::move (reply), std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count() };
}

void nested (int port)
{
    constexpr size_t bodySize = 30 * 1000 * 1000;
    resetPeak();
    const auto before = statusKiB ("VmRSS:");
    const auto started = std::chrono::steady_clock::now();

    Client client (port);
    client.send (header (bodySize));
    client.sendRepeated ('[', bodySize);
    const auto reply = client.statusLine();

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const auto peak = statusKiB ("VmHWM:");
    std::printf ("nested: 30 MB of '[': reply \"%s\" after %.2f s; resident before %.0f MiB, peak %.0f MiB (+%.0f MiB, %.1fx the body)\n",
                 reply.c_str(), seconds, mib (before), mib (peak), mib (peak - before),
                 (double) (peak - before) * 1024.0 / (double) bodySize);
}

void held (int port, const std::string& phoneBody)
{
    constexpr int clients = 16;
    constexpr size_t bodySize = 60 * 1000 * 1000;
    resetPeak();
    const auto before = statusKiB ("VmRSS:");

    std::vector<std::unique_ptr<Client>> holders;
    std::vector<std::thread> senders;
    std::vector<int> fullySent (clients, 0);

    for (int i = 0; i < clients; ++i)
    {
        holders.push_back (std::make_unique<Client> (port));
        senders.emplace_back ([&, i]
        {
            auto& client = *holders[(size_t) i];
            fullySent[(size_t) i] = client.send (header (bodySize)) && client.sendRepeated ('a', bodySize - 1);
        });
    }

    for (auto& sender : senders)
        sender.join();

    // Let the server take in what is still queued in the sockets.
    std::this_thread::sleep_for (std::chrono::seconds (2));

    const auto [phoneReply, phoneMs] = timedPhonePost (port, phoneBody);

    int sentAll = 0;

    for (auto sent : fullySent)
        sentAll += sent;

    const auto peak = statusKiB ("VmHWM:");
    std::printf ("held: %d clients x 60 MB less one byte (%d sent it all): resident before %.0f MiB, peak %.0f MiB (+%.0f MiB, %.1fx one body); "
                 "phone's picture meanwhile: \"%s\" in %.0f ms\n",
                 clients, sentAll, mib (before), mib (peak), mib (peak - before),
                 (double) (peak - before) * 1024.0 / (double) bodySize, phoneReply.c_str(), phoneMs);
}

// A phone's picture as the app posts it, its JPEG about `bytes` long.
std::string phonePicture (size_t bytes)
{
    const auto jpeg = PictureFixtures::noisyJpeg (bytes);
    const auto dataUrl = "data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.getData(), jpeg.getSize());
    return nlohmann::json { { "id", "phone" }, { "picture", { { "dataUrl", dataUrl.toStdString() } } } }.dump();
}

int openDescriptors()
{
    int count = 0;

    if (auto* directory = ::opendir ("/proc/self/fd"))
    {
        while (auto* entry = ::readdir (directory))
            count += entry->d_name[0] != '.' ? 1 : 0;

        ::closedir (directory);
    }

    return count - 1;   // the listing's own
}

void chunked (int port)
{
    constexpr size_t most = (size_t) 512 * 1024 * 1024;
    resetPeak();
    const auto before = statusKiB ("VmRSS:");
    const auto started = std::chrono::steady_clock::now();

    Client client (port);
    client.send ("POST /picture HTTP/1.1\r\nHost: kelvoro\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");

    // Sent in steps, so that a closed connection ends the sending soon after.
    const std::string digits (64 * 1024, '1');
    size_t sent = 0;

    while (sent < most && client.send (digits))
        sent += digits.size();

    const bool closed = client.isClosedByServer (10000);
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const auto peak = statusKiB ("VmHWM:");
    std::printf ("chunked: a chunk-size line that never ends: %.1f MiB taken before the sending stopped after %.2f s, connection %s; "
                 "resident before %.0f MiB, peak %.0f MiB (+%.0f MiB)\n",
                 (double) sent / 1048576.0, seconds, closed ? "closed" : "still open",
                 mib (before), mib (peak), mib (peak - before));
}

void silent (int port)
{
    constexpr int clients = 300;
    const auto before = openDescriptors();
    std::vector<std::unique_ptr<Client>> quiet;

    for (int i = 0; i < clients; ++i)
    {
        quiet.push_back (std::make_unique<Client> (port));
        quiet.back()->send ("POST /picture HTTP/1.1\r\nHost: kelvoro\r\nContent-Type: application/json\r\nContent-Length: 1\r\n\r\n");
    }

    // Let the server take in every connection and head that is queued.
    std::this_thread::sleep_for (std::chrono::seconds (2));
    const auto held = openDescriptors() - before - clients;
    const auto started = std::chrono::steady_clock::now();
    auto left = held;
    double releasedAfter = -1;

    while (std::chrono::steady_clock::now() - started < std::chrono::seconds (60))
    {
        int closedByServer = 0;

        for (auto& client : quiet)
            closedByServer += client->isClosedByServer (0) ? 1 : 0;

        left = openDescriptors() - before - clients;

        if (left <= 0 && closedByServer == clients)
        {
            releasedAfter = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count() + 2.0;
            break;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (250));
    }

    if (releasedAfter >= 0)
        std::printf ("silent: %d connections with a head and no body: the receiver held %d more descriptors, all released and closed %.1f s after they connected\n",
                     clients, held, releasedAfter);
    else
        std::printf ("silent: %d connections with a head and no body: the receiver held %d more descriptors, still %d 62 s after they connected\n",
                     clients, held, left);
}

void announced (int port)
{
    const auto picture = phonePicture (300 * 1000);
    std::vector<std::unique_ptr<Client>> heads;

    for (int i = 0; i < 13; ++i)
    {
        heads.push_back (std::make_unique<Client> (port));
        heads.back()->send (header (i < 12 ? (size_t) 16 << 20 : (size_t) 2 << 20));
    }

    // Let the server take in every head.
    std::this_thread::sleep_for (std::chrono::seconds (1));

    const auto [reply, ms] = timedPhonePost (port, picture);
    std::printf ("announced: 12 heads of 16 MiB and one of 2 MiB, no body sent; a %.0f KB picture meanwhile: \"%s\" in %.0f ms\n",
                 (double) picture.size() / 1000.0, reply.c_str(), ms);
}

} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        int failed = 0;

        for (const char* scenario : { "nested", "held", "chunked", "silent", "announced" })
        {
            const auto child = ::fork();

            if (child == 0)
            {
                ::execl ("/proc/self/exe", argv[0], scenario, (char*) nullptr);
                std::_Exit (127);
            }

            int status = 0;
            ::waitpid (child, &status, 0);
            failed += WIFEXITED (status) && WEXITSTATUS (status) == 0 ? 0 : 1;
        }

        return failed == 0 ? 0 : 1;
    }

    // Settings go to a folder of this run, not to the user's.
    char home[] = "/tmp/kelvoro-receiver-benchmark-XXXXXX";

    if (::mkdtemp (home) == nullptr)
        return 1;

    ::setenv ("HOME", home, 1);
    ::setenv ("XDG_CONFIG_HOME", (std::string (home) + "/.config").c_str(), 1);

    const std::string which = argv[1];
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        auto processor = std::make_unique<KelvoroAudioProcessor>();
        processor->instanceNumber = 23456;
        processor->enableLocal();
        const int port = processor->localPort;

        if (port == 0)
        {
            std::fprintf (stderr, "the receiver did not start\n");
            result = 1;
        }
        else
        {
            if (which == "nested")
                nested (port);
            else if (which == "held")
                held (port, phonePicture (40 * 1000));
            else if (which == "chunked")
                chunked (port);
            else if (which == "silent")
                silent (port);
            else if (which == "announced")
                announced (port);
            else
                result = 2;
        }

        processor.reset();
    }

    juce::File (home).deleteRecursively();
    return result;
}
