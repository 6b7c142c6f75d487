// Run by run-in-namespace.sh only: the ports from 9000 up are this program's alone, and a real
// avahi daemon answers on a bus that exists only in the namespace. The NoDnsSdLibrary tests run
// there too, with libdns_sd.so.1 hidden.
#include "receiver/BonjourService.h"
#include "tests/receiver/ReceiverTestSupport.h"

#include <algorithm>
#include <dlfcn.h>
#include <sys/resource.h>

using namespace receivertest;

namespace
{
// Compared as a whole value, port included, so a service under the right name but on the wrong
// port does not match.
struct Advertisement
{
    std::string name, type, domain;
    int port = 0;

    bool operator== (const Advertisement& other) const
    {
        return name == other.name && type == other.type && domain == other.domain && port == other.port;
    }
};

// Lets advertised() list what was seen in its failure message.
std::ostream& operator<< (std::ostream& stream, const Advertisement& a)
{
    return stream << a.name << " " << a.type << " " << a.domain << " " << a.port;
}

// avahi-browse's parsable form: "\\DDD" is the byte with that decimal value, "\\c" is c.
std::string unescape (const juce::String& field)
{
    const auto text = field.toStdString();
    std::string plain;

    // Works on bytes, not characters: a name's UTF-8 sequence may arrive as several escapes, each
    // adding one byte to plain.
    for (size_t i = 0; i < text.size(); ++i)
    {
        // The bound i + 3 < text.size() keeps all three digit reads inside the string. The casts
        // are needed because isdigit is undefined for negative char values. A backslash that ends
        // the field matches neither escape form and is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size() && std::isdigit ((unsigned char) text[i + 1])
            && std::isdigit ((unsigned char) text[i + 2]) && std::isdigit ((unsigned char) text[i + 3]))
        {
            // The digits are decimal even with a leading zero: "\032" gives stoi ("032") = 32, a
            // space.
            plain += (char) std::stoi (text.substr (i + 1, 3));
            // Skips the three digits; the loop's own ++i then moves past the last of them.
            i += 3;
        }
        else if (text[i] == '\\' && i + 1 < text.size())
        {
            // Taking the next character here keeps an escaped backslash from being read as the
            // start of another escape.
            plain += text[++i];
        }
        else
        {
            plain += text[i];
        }
    }

    return plain;
}

// What a browser on the (namespace's) network sees: one entry per resolved service.
std::vector<Advertisement> browse()
{
    juce::ChildProcess process;

    if (! process.start (juce::StringArray { "avahi-browse", "--resolve", "--parsable", "--terminate", "_kelvoro._udp" }))
        return {};

    // Reads until the program closes its output, which --terminate brings about once the present
    // services are listed. Without that option it would go on browsing and this call would not
    // return.
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (5000);   // reaps it
    std::vector<Advertisement> found;

    for (const auto& line : juce::StringArray::fromLines (output))
    {
        // =;interface;protocol;name;type;domain;host;address;port;txt
        const auto fields = juce::StringArray::fromTokens (line, ";", "");

        // Lines starting with "=" are resolved entries; other kinds carry no port. Nine fields are
        // needed because the port is read from index 8. Keeping IPv4 alone stops a service that is
        // also announced over IPv6 from being counted twice.
        if (fields.size() < 9 || fields[0] != "=" || fields[2] != "IPv4")
            continue;

        found.push_back ({ unescape (fields[3]), unescape (fields[4]), unescape (fields[5]), fields[8].getIntValue() });
    }

    return found;
}

// Waits until exactly these services are seen, in any order.
::testing::AssertionResult advertised (std::vector<Advertisement> expected)
{
    // Order among equal names is not settled by this, so expected lists should use distinct names,
    // as the tests below do.
    const auto byName = [] (const Advertisement& a, const Advertisement& b) { return a.name < b.name; };
    std::sort (expected.begin(), expected.end(), byName);
    std::vector<Advertisement> seen;

    // Registering and withdrawing reach the daemon with a delay, hence the polling. The lists must
    // be equal in full: a leftover old name fails the match, and an empty expected list waits
    // until nothing is advertised. seen lives outside the lambda so that the last result is still
    // there for the failure message.
    if (eventually ([&] { seen = browse(); std::sort (seen.begin(), seen.end(), byName); return seen == expected; }))
        return ::testing::AssertionSuccess();

    auto failure = ::testing::AssertionFailure() << "advertised:";

    for (const auto& a : seen)
        failure << " [" << a << "]";

    return failure;
}

// Writes the state directly, unlike setLocalTrackTitle(), so it neither starts the receiver nor
// renews an advertisement. The new title shows after the next enableLocal() or enableBonjour().
// Passing nullopt removes the property, which is a different case from an empty title.
void setTitle (KelvoroAudioProcessor& processor, const std::optional<juce::String>& title)
{
    const juce::ScopedLock sl (processor.stateLock);

    if (title.has_value())
        processor.valueTreeState.state.setProperty ("localTrackTitle", *title, nullptr);
    else
        processor.valueTreeState.state.removeProperty ("localTrackTitle", nullptr);
}

// One fixture under three alias names, which gives three test suites that can be selected
// separately.
struct InNamespace : ProcessorTest
{
    void SetUp() override
    {
        ProcessorTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so nothing below runs
        // against the machine's real ports and daemon. ASSERT_STREQ accepts the null pointer
        // getenv returns for an unset variable and reports it as a mismatch.
        ASSERT_STREQ (std::getenv ("KELVORO_RECEIVER_NAMESPACE"), "1") << "run through run-in-namespace.sh";
    }
};

using DnsSdAdvertisement = InNamespace;
using PortSearch = InNamespace;
using NoDnsSdLibrary = InNamespace;
} // namespace

//==============================================================================
TEST_F (DnsSdAdvertisement, NamesTypeDomainAndPortAreAdvertised)
{
    auto processor = makeProcessor();
    processor->instanceNumber = 23456;
    setTitle (*processor, "Drums");
    processor->enableLocal();

    ASSERT_EQ (processor->localPort, 9000);
    EXPECT_TRUE (advertised ({ { "23456-Drums", "_kelvoro._udp", "local", 9000 } }));
    EXPECT_EQ (processor->bonjourService->getName(), "23456-Drums");
    EXPECT_EQ (countThreadsNamed ("jucey_Bonjour"), 1);
}

// A program the host starts while the receiver listens, advertises and takes in a picture holds
// none of the receiver's sockets and not the daemon's socket of the registration. What avahi's
// DNS-SD library opens for itself (its end of that socket pair, a wake-up pipe) it opens without
// close-on-exec and gives no way to reach: those alone may be inherited.
TEST_F (DnsSdAdvertisement, ProgramsStartedMeanwhileHoldNoSocketOfTheReceiver)
{
    auto processor = makeProcessor();
    processor->instanceNumber = 23456;
    // Taken before the receiver starts, so that the later difference leaves out whatever the test
    // program had open already.
    const auto before = ownDescriptors();
    processor->enableLocal();
    ASSERT_EQ (processor->localPort, 9000);
    ASSERT_TRUE (advertised ({ { "23456-Track", "_kelvoro._udp", "local", 9000 } }));

    RawClient kept ("127.0.0.1", 9000), uploading ("127.0.0.1", 9000);
    ASSERT_TRUE (kept.send ("POST /picture HTTP/1.1\r\nHost: kelvoro\r\nContent-Length: 2\r\n\r\n[]"));
    // The full reply proves that this connection was accepted. The second client gives no such
    // proof, which is why the socket count below is a lower bound of two.
    ASSERT_EQ (kept.receive (noIdReply().size(), 10000), noIdReply());
    // Announces 100000 bytes and sends a few, so the upload is still open when the program starts.
    ASSERT_TRUE (uploading.send ("POST /picture HTTP/1.1\r\nHost: kelvoro\r\nContent-Length: 100000\r\n\r\n{\"id\":"));

    StartedProgram program;
    ASSERT_TRUE (program.isRunning());
    const auto opened = difference (ownDescriptors(), before);
    const auto receiverSockets = socketsOnPort (9000);
    EXPECT_GE (receiverSockets.size(), 2u);   // listening, and the connection whose reply came
    EXPECT_GE (opened.size(), receiverSockets.size() + 2);   // and both ends of the daemon's socket pair

    const auto inherited = intersection (program.descriptors(), opened);
    EXPECT_EQ (intersection (inherited, receiverSockets), std::set<std::string>());
    // rfind with position 0 is a prefix test. One inherited socket may be the library's own end of
    // the pair; two would mean the receiver's end leaked as well.
    EXPECT_LE (std::count_if (inherited.begin(), inherited.end(), [] (const std::string& d) { return d.rfind ("socket:", 0) == 0; }), 1)
        << "both ends of the daemon's socket pair are inherited";
}

TEST_F (DnsSdAdvertisement, AMissingTitleIsTrackAndAnEmptyOneStaysEmpty)
{
    auto processor = makeProcessor();
    processor->instanceNumber = 23456;

    setTitle (*processor, std::nullopt);
    processor->enableLocal();
    EXPECT_TRUE (advertised ({ { "23456-Track", "_kelvoro._udp", "local", 9000 } }));

    setTitle (*processor, "");
    // setTitle() alone leaves the old name advertised; this call registers again under the port
    // already in use.
    processor->enableBonjour (processor->localPort);
    EXPECT_TRUE (advertised ({ { "23456-", "_kelvoro._udp", "local", 9000 } }));
}

TEST_F (DnsSdAdvertisement, ATitleChangeRenamesAndDisablingWithdraws)
{
    auto processor = makeProcessor();
    processor->instanceNumber = 23456;
    setTitle (*processor, "Drums");
    processor->enableLocal();
    ASSERT_TRUE (advertised ({ { "23456-Drums", "_kelvoro._udp", "local", 9000 } }));

    processor->setLocalTrackTitle ("Bass");
    EXPECT_TRUE (advertised ({ { "23456-Bass", "_kelvoro._udp", "local", 9000 } }));
    // Still one thread: the one that served the old name has ended.
    EXPECT_EQ (countThreadsNamed ("jucey_Bonjour"), 1);

    processor->disableLocal();
    EXPECT_TRUE (advertised ({}));
    EXPECT_EQ (countThreadsNamed ("jucey_Bonjour"), 0);
}

TEST_F (DnsSdAdvertisement, ALongTitleIsShortenedSoTheNameStillRegisters)
{
    auto processor = makeProcessor();
    processor->instanceNumber = 23456;
    // 20 times 8 characters plus the prefix "23456-" makes 166, while a DNS label holds at most 63
    // bytes. The cut leaves the prefix, seven whole "Overdub " and a final "O" (6 + 56 + 1). The
    // text is ASCII, so characters and bytes agree here.
    setTitle (*processor, juce::String::repeatedString ("Overdub ", 20));
    processor->enableLocal();

    const auto expected = ("23456-" + juce::String::repeatedString ("Overdub ", 20)).substring (0, 63).toStdString();
    EXPECT_TRUE (advertised ({ { expected, "_kelvoro._udp", "local", 9000 } }));
}

TEST_F (DnsSdAdvertisement, DestroyingTheServiceStopsItsThreadAndWithdrawsIt)
{
    auto service = std::make_unique<jucey::BonjourService> ("_kelvoro._udp", "40000-Vocals", "local");
    // Atomic because the reply may be counted on the service's thread while the test reads it.
    std::atomic<int> replies { 0 };
    // The port is passed in network byte order: 9123 is 0x23A3 and becomes 0xA323 on a
    // little-endian machine. The returned result covers the request itself; the daemon's answer
    // comes later through the callback.
    const auto result = service->registerService ([&] (const jucey::BonjourService&, const juce::Result& r)
                                                  {
                                                      if (r.wasOk())
                                                          ++replies;
                                                  },
                                                  juce::ByteOrder::swapIfLittleEndian ((juce::uint16) 9123));
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_TRUE (advertised ({ { "40000-Vocals", "_kelvoro._udp", "local", 9123 } }));
    EXPECT_TRUE (eventually ([&] { return replies.load() == 1; }));

    // Its thread notices the stop within one poll; one that missed it would keep the destructor
    // waiting for ever, so any end in bounded time shows the stop arrived.
    const auto started = std::chrono::steady_clock::now();
    service.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::milliseconds (testDeadlineMs));
    // Checked without waiting, so the thread must have ended by the time the destructor returns.
    EXPECT_EQ (countThreadsNamed ("jucey_Bonjour"), 0);
    EXPECT_TRUE (advertised ({}));
}

TEST_F (DnsSdAdvertisement, ANameTakenOnTheSameDaemonFailsQuietly)
{
    jucey::BonjourService first ("_kelvoro._udp", "23456-Drums", "local");
    ASSERT_TRUE (first.registerService ({}, juce::ByteOrder::swapIfLittleEndian ((juce::uint16) 9500)).wasOk());

    auto processor = makeProcessor();
    processor->instanceNumber = 23456;
    setTitle (*processor, "Drums");
    processor->enableLocal();

    // Avahi refuses the same name from a second client of one daemon, at once or in the reply.
    EXPECT_EQ (processor->localPort, 9000);
    EXPECT_TRUE (isServingOn (9000));
    // The single entry carries port 9500, the first service's. The processor's registration
    // neither replaced it nor appeared under an altered name.
    EXPECT_TRUE (advertised ({ { "23456-Drums", "_kelvoro._udp", "local", 9500 } }));
}

//==============================================================================
TEST_F (PortSearch, MovesPastAPortHeldOverIPv4OrIPv6)
{
    using Family = PortHolder::Family;

    for (const auto family : { Family::v4Any, Family::v4Loopback, Family::v6Any, Family::v6Loopback })
    {
        // Lives for one round of the loop, so port 9000 is released before the next family takes
        // it. The processor, declared later, is destroyed first.
        PortHolder holder (family, 9000, false);
        ASSERT_TRUE (holder.isHolding());

        auto processor = makeListeningProcessor();
        EXPECT_EQ (processor->localPort, 9001) << (int) family;
        EXPECT_TRUE (isServingOn (9001));
        EXPECT_TRUE (advertised ({ { "23456-Track", "_kelvoro._udp", "local", 9001 } })) << (int) family;
    }
}

TEST_F (PortSearch, TwoProcessorsGet9000And9001)
{
    // Creation order decides the ports: the first processor already listens on 9000 when the
    // second one searches.
    auto first = makeListeningProcessor (11111);
    auto second = makeListeningProcessor (22222);

    EXPECT_EQ (first->localPort, 9000);
    EXPECT_EQ (second->localPort, 9001);

    const auto sent = pictureBody ("p1", jpegDataUrl());
    EXPECT_EQ (post (urlOf ("127.0.0.1", 9001), sent).output, okReply());
    {
        // The picture map is shared with the receiver, so it is read under the processor's
        // stateLock.
        const juce::ScopedLock sl (second->stateLock);
        EXPECT_EQ (second->pictureDataUrls.count ("p1"), 1u);
    }
    {
        const juce::ScopedLock sl (first->stateLock);
        EXPECT_EQ (first->pictureDataUrls.count ("p1"), 0u);
    }
    EXPECT_TRUE (advertised ({ { "11111-Track", "_kelvoro._udp", "local", 9000 },
                               { "22222-Track", "_kelvoro._udp", "local", 9001 } }));
}

TEST_F (PortSearch, GivesUpQuietlyWhenEveryPortIsHeld)
{
    rlimit limit {};
    ::getrlimit (RLIMIT_NOFILE, &limit);
    // The loop below holds 999 sockets at once, which a common soft limit of 1024 barely allows.
    // The soft limit is raised to 4096 or to the hard limit if that is lower, and never reduced:
    // 1024 with a hard limit of 2048 becomes 2048.
    limit.rlim_cur = std::max<rlim_t> (limit.rlim_cur, std::min<rlim_t> (limit.rlim_max, 4096));
    ::setrlimit (RLIMIT_NOFILE, &limit);

    std::vector<std::unique_ptr<PortHolder>> holders;

    for (int port = 9000; port <= 9998; ++port)
    {
        holders.push_back (std::make_unique<PortHolder> (PortHolder::Family::v4Any, port, false));
        ASSERT_TRUE (holders.back()->isHolding()) << port;
    }

    auto processor = makeListeningProcessor();
    // Port 9999 is not held, so a result of 0 also shows that the search ends at 9998.
    EXPECT_EQ (processor->localPort, 0);
    // A failed search leaves the server object in place without a thread, so localPort, not
    // httpServer, tells whether the receiver listens. disableLocal() must clear this half-started
    // state too.
    EXPECT_TRUE (processor->httpServer.has_value());
    EXPECT_FALSE (processor->serverThread.has_value());
    EXPECT_FALSE (processor->bonjourService.has_value());
    EXPECT_TRUE (advertised ({}));

    processor->disableLocal();
    EXPECT_FALSE (processor->httpServer.has_value());

    // 9999 is never tried.
    holders.erase (holders.begin());
    processor->enableLocal();
    EXPECT_EQ (processor->localPort, 9000);
}

TEST_F (PortSearch, DestroyingAProcessorDuringAnUploadFreesItsPort)
{
    auto processor = makeListeningProcessor();
    ASSERT_EQ (processor->localPort, 9000);

    RawClient uploading ("127.0.0.1", 9000);
    ASSERT_TRUE (uploading.send ("POST /picture HTTP/1.1\r\nHost: kelvoro\r\nContent-Length: 10000000\r\n\r\n{\"id\":"));
    // Gives the server time to accept the connection and begin reading the body, so that
    // destruction meets an upload in progress.
    juce::Thread::sleep (100);
    processor.reset();
    EXPECT_TRUE (uploading.receiveUntilClosed (5000).closed);

    auto next = makeListeningProcessor();
    // 9001 here would mean that the destroyed processor's socket, or the connection it just
    // closed, still blocked the port.
    EXPECT_EQ (next->localPort, 9000);
    EXPECT_TRUE (isServingOn (9000));
}

//==============================================================================
TEST_F (NoDnsSdLibrary, TheReceiverListensWithoutAnAdvertisement)
{
    // Checks the precondition first: with the library present, the error expected below would not
    // come about.
    if (auto* handle = ::dlopen ("libdns_sd.so.1", RTLD_NOW))
    {
        ::dlclose (handle);
        FAIL() << "libdns_sd.so.1 is present: run with run-in-namespace.sh --without-dns-sd-library";
    }

    jucey::BonjourService service ("_kelvoro._udp", "23456-Drums", "local");
    // A missing library gives a different message from an unreachable daemon, which
    // ProcessorReceiverTest.cpp sees as "Unknown".
    EXPECT_EQ (service.registerService ({}, 0).getErrorMessage(), "bonjour error: Background daemon not running");

    auto processor = makeListeningProcessor();
    EXPECT_EQ (processor->localPort, 9000);
    // The service object exists even though registering failed; the missing thread is what shows
    // that nothing is advertised.
    EXPECT_TRUE (processor->bonjourService.has_value());
    EXPECT_EQ (countThreadsNamed ("jucey_Bonjour"), 0);
    EXPECT_TRUE (isServingOn (9000));
}
