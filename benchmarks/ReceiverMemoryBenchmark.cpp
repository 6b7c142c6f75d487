// Peak memory of a listening receiver under two loads, from the kernel's high-water mark of this
// process's resident set (VmHWM):
//   nested  - one POST /picture whose body is 30 MB of "[" (the parser's worst case);
//   held    - 16 clients that each announce a 60 MB body, send all of it but the last byte and
//             wait; meanwhile a phone posts a small picture, which must still be answered.
// The clients run in this process but send from one small buffer, so the figures are the
// server's. Run with "nested" or "held"; with no argument each runs in a process of its own
// (freed memory stays with the process and would hide the second peak).
#include "benchmarks/ResidentMemory.h"
#include "core/KelvoroAudioProcessor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

    const auto started = std::chrono::steady_clock::now();
    Client phone (port);
    phone.send (header (phoneBody.size()) + phoneBody);
    const auto phoneReply = phone.statusLine();
    const auto phoneMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();

    int sentAll = 0;

    for (auto sent : fullySent)
        sentAll += sent;

    const auto peak = statusKiB ("VmHWM:");
    std::printf ("held: %d clients x 60 MB less one byte (%d sent it all): resident before %.0f MiB, peak %.0f MiB (+%.0f MiB, %.1fx one body); "
                 "phone's picture meanwhile: \"%s\" in %.0f ms\n",
                 clients, sentAll, mib (before), mib (peak), mib (peak - before),
                 (double) (peak - before) * 1024.0 / (double) bodySize, phoneReply.c_str(), phoneMs);
}

std::string phonePicture()
{
    juce::Image image (juce::Image::RGB, 640, 480, true);
    image.clear (image.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream stream;
    juce::JPEGImageFormat().writeImageToStream (image, stream);
    const auto dataUrl = "data:image/jpeg;base64," + juce::Base64::toBase64 (stream.getData(), stream.getDataSize());
    return nlohmann::json { { "id", "phone" }, { "picture", { { "dataUrl", dataUrl.toStdString() } } } }.dump();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        int failed = 0;

        for (const char* scenario : { "nested", "held" })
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
            const auto phoneBody = phonePicture();

            if (which == "nested")
                nested (port);
            else if (which == "held")
                held (port, phoneBody);
            else
                result = 2;
        }

        processor.reset();
    }

    juce::File (home).deleteRecursively();
    return result;
}
