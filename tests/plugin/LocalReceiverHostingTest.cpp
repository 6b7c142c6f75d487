// The hosted VST3 in local mode: a host puts it there with a state block, a picture posted to its
// receiver lands in its saved block, and a second instance restored from that block saves the
// same picture again. Network only on 127.0.0.1.
#include "tests/support/BlockBytes.h"
#include "tests/support/TestEnvironment.h"
#include "tools/host/PluginHosting.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace
{
const juce::File bundle { KELVORO_TEST_VST3_PATH };

using BlockBytes::SavedBlock;
using BlockBytes::readSavedBlock;

//==============================================================================
// The processor's own block, through JUCE's VST3 hosting and plug-in wrapper; empty when the
// hosted state does not read.
juce::MemoryBlock savedState (juce::AudioPluginInstance& plugin)
{
    // The lambda fills this local by reference, so the helper relies on runOnMessageThread
    // returning only after the lambda has run.
    std::optional<juce::MemoryBlock> block;
    TestEnvironment::runOnMessageThread ([&] { block = PluginHosting::getProcessorState (plugin); });
    return block.value_or (juce::MemoryBlock());
}

void restoreState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& block)
{
    TestEnvironment::runOnMessageThread ([&] { PluginHosting::setProcessorState (plugin, block); });
}

// A single colour leaves JPEG little to lose, so a test can judge the decoded picture by one pixel
// and a small tolerance. The returned block is a copy and outlives the stream.
juce::MemoryBlock solidJpeg (juce::Colour colour, int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    image.clear (image.getBounds(), colour);
    juce::MemoryOutputStream stream;
    juce::JPEGImageFormat jpeg;
    jpeg.writeImageToStream (image, stream);
    return stream.getMemoryBlock();
}

struct CurlResult
{
    // Stays -1 when curl could not be started. curl's own exit codes start at 0, so a test that
    // expects 0 or a certain error fails in that case.
    int exitCode = -1;
    std::string output;
};

// POSTs the JSON with curl, from a file so the bytes pass unchanged; output is the raw reply.
CurlResult postJson (const juce::String& url, const std::string& body)
{
    const auto file = TestEnvironment::home().getChildFile ("tmp").getNonexistentChildFile ("body", ".json");
    file.replaceWithData (body.data(), body.size());

    juce::ChildProcess process;
    CurlResult result;

    // --include puts the status line and headers into the output, so replies can be compared byte
    // for byte. The empty "Expect:" stops curl from asking for "100 Continue", which would add an
    // interim reply to that output. --noproxy keeps proxy settings of the environment from
    // diverting the loopback request.
    if (process.start (juce::StringArray { "curl", "--silent", "--include", "--http1.1", "--max-time", "20",
                                           "--noproxy", "*", "--header", "Expect:",
                                           "--header", "Content-Type: application/json",
                                           "--data-binary", "@" + file.getFullPathName(), url },
                       juce::ChildProcess::wantStdOut))
    {
        // The output is read to its end before the wait: curl could block on a full pipe if nobody
        // emptied it. The read ends when curl closes its output, at the latest after its own 20
        // seconds, so the 30 second wait below outlasts it.
        result.output = process.readAllProcessOutput().toStdString();
        process.waitForProcessToFinish (30000);
        result.exitCode = (int) process.getExitCode();
    }

    file.deleteFile();
    return result;
}

// Both lists must be sorted ascending, as std::set_difference requires. Before {5000, 7000} and
// after {5000, 9003} give {9003}: a port that closed in between is not reported.
std::vector<int> portsAdded (const std::vector<int>& before, const std::vector<int>& after)
{
    std::vector<int> added;
    std::set_difference (after.begin(), after.end(), before.begin(), before.end(), std::back_inserter (added));
    return added;
}

struct HostedLocalMode : ::testing::Test
{
    // googletest also runs this after a failed ASSERT has left the test body, so the instances are
    // not left to the fixture's destructor on the test's thread. Resetting an instance that was
    // never loaded, or is already gone, does nothing.
    void TearDown() override
    {
        // Instances go on the message thread, the last loaded first.
        TestEnvironment::runOnMessageThread ([this]
        {
            second.instance.reset();
            first.instance.reset();
        });
    }

    PluginHosting::LoadedPlugin first, second;
};
} // namespace

//==============================================================================
TEST (PluginHostingPorts, ListsAListeningSocketOfThisProcessUntilItCloses)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    ASSERT_GE (fd, 0);
    // The braces leave sin_port at 0, which asks the system for any free port; getsockname reads
    // the chosen number back.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);

    socklen_t length = sizeof (address);
    ASSERT_EQ (::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length), 0);
    // The address holds the port in network byte order while the list has plain numbers. Without
    // the conversion, port 9000 (0x2328) would be looked for as 10275 (0x2823) on a little-endian
    // machine.
    const int port = ntohs (address.sin_port);

    // Bound but not listening: not a listening port.
    auto ports = PluginHosting::listeningTcpPorts();
    EXPECT_EQ (std::count (ports.begin(), ports.end(), port), 0);

    ASSERT_EQ (::listen (fd, 1), 0);
    ports = PluginHosting::listeningTcpPorts();
    EXPECT_EQ (std::count (ports.begin(), ports.end(), port), 1);
    // portsAdded depends on this order.
    EXPECT_TRUE (std::is_sorted (ports.begin(), ports.end()));

    ::close (fd);
    ports = PluginHosting::listeningTcpPorts();
    EXPECT_EQ (std::count (ports.begin(), ports.end(), port), 0);
}

TEST (PluginHostingPorts, ListsADualStackSocket)
{
    const int fd = ::socket (AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE (fd, 0);
    // With IPV6_V6ONLY off, one socket can stand for both address families, so the test wants its
    // port listed once and not once per family. The option has to be set before bind.
    const int off = 0;
    ::setsockopt (fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof (off));
    sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    ASSERT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ASSERT_EQ (::listen (fd, 1), 0);
    socklen_t length = sizeof (address);
    ASSERT_EQ (::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length), 0);

    const auto ports = PluginHosting::listeningTcpPorts();
    EXPECT_EQ (std::count (ports.begin(), ports.end(), (int) ntohs (address.sin6_port)), 1);
    ::close (fd);
}

TEST (PluginHostingState, TheLocalModeBlockHoldsTheXmlAndNothingElse)
{
    const auto block = PluginHosting::localModeStateBlock();
    const auto saved = readSavedBlock (block);
    ASSERT_TRUE (saved.has_value());
    EXPECT_TRUE (saved->json.empty());
    EXPECT_TRUE (saved->pictures.empty());

    const auto& xml = saved->xml;
    ASSERT_NE (xml, nullptr) << saved->xmlText;
    EXPECT_EQ (xml->getTagName(), "savedParams");
    EXPECT_EQ (xml->getNumAttributes(), 1);
    // The hosted tests look for this same value as mode="2" in the text the processor saves.
    EXPECT_EQ (xml->getIntAttribute ("mode"), 2);
    EXPECT_EQ (xml->getNumChildElements(), 0);

    // The XML block is exactly what JUCE's own reader takes back.
    const auto* bytes = static_cast<const char*> (block.getData());
    // The block starts with the XML's length as a little-endian 32-bit number, and the XML follows
    // from byte 4. A length of 60 therefore means bytes 4 to 63, and JUCE's reader is given
    // exactly those.
    const auto xmlLength = (int) juce::ByteOrder::littleEndianInt (bytes);
    const auto back = juce::AudioProcessor::getXmlFromBinary (bytes + 4, xmlLength);
    ASSERT_NE (back, nullptr);
    EXPECT_TRUE (back->isEquivalentTo (xml.get(), false));
}

TEST (PluginHostingState, TheProcessorBlockPassesThroughTheVst3HostState)
{
    juce::MemoryBlock block;

    // Each step appends one byte of the int, the lowest on a little-endian machine: 0 to 255 three
    // times over, then 0 to 231. Every byte value, zero included, thus has to survive the XML text
    // of the host state.
    for (int i = 0; i < 1000; ++i)
        block.append (&i, 1);

    const auto hostState = PluginHosting::toVst3HostState (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VST3PluginState");
    ASSERT_NE (xml->getChildByName ("IComponent"), nullptr);

    const auto back = PluginHosting::fromVst3HostState (hostState);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (*back, block);

    // JUCE's plug-in wrapper appends int64 0, private data, int64 its size and its magic text.
    juce::MemoryOutputStream wrapped;
    // The size stands after the private bytes, so a reader can work back from the magic text at
    // the end to where the processor's own data stops. Here 1000 + 8 + 7 + 8 + 15 = 1038 bytes
    // must come back as the first 1000.
    wrapped.write (block.getData(), block.getSize());
    wrapped.writeInt64 (0);
    wrapped.write ("private", 7);
    wrapped.writeInt64 (7);
    wrapped << "JUCEPrivateData";
    const auto stripped = PluginHosting::fromVst3HostState (PluginHosting::toVst3HostState (wrapped.getMemoryBlock()));
    ASSERT_TRUE (stripped.has_value());
    EXPECT_EQ (*stripped, block);

    // Bare processor bytes lack the host state's XML wrapping and must be refused, not handed back
    // as if they were unwrapped.
    EXPECT_FALSE (PluginHosting::fromVst3HostState (block).has_value());
}

// This is the baseline for the next test: restoring the local mode block alone leaves no records
// and no pictures in the save, so a picture found there later came in through the receiver.
TEST_F (HostedLocalMode, TheHostedProcessorSavesTheBlockItWasGiven)
{
    TestEnvironment::runOnMessageThread ([this] { first = PluginHosting::loadVst3 (bundle); });
    ASSERT_NE (first.instance, nullptr) << first.error;
    restoreState (*first.instance, PluginHosting::localModeStateBlock());

    const auto saved = readSavedBlock (savedState (*first.instance));
    ASSERT_TRUE (saved.has_value());
    EXPECT_NE (saved->xmlText.find ("mode=\"2\""), std::string::npos) << saved->xmlText;
    EXPECT_TRUE (saved->json.empty()) << saved->json;
    EXPECT_TRUE (saved->pictures.empty());
}

TEST_F (HostedLocalMode, APicturePostedToTheReceiverTravelsThroughTheSavedBlockIntoASecondInstance)
{
    TestEnvironment::runOnMessageThread ([this] { first = PluginHosting::loadVst3 (bundle); });
    ASSERT_NE (first.instance, nullptr) << first.error;

    // Taken before the restore and not just before prepareToPlay, so the port shows up in the
    // difference whichever of the two calls opens it.
    const auto before = PluginHosting::listeningTcpPorts();
    restoreState (*first.instance, PluginHosting::localModeStateBlock());
    TestEnvironment::runOnMessageThread ([this] { first.instance->prepareToPlay (48000.0, 512); });

    // The receiver listens once prepareToPlay has returned, in this process.
    const auto added = portsAdded (before, PluginHosting::listeningTcpPorts());
    // An ASSERT, because front() on an empty vector is undefined.
    ASSERT_EQ (added.size(), 1u) << "ports opened by the plug-in: " << added.size();
    const int port = added.front();
    EXPECT_GE (port, 9000);
    EXPECT_LE (port, 9998);

    const std::string id = "e2e-picture-1";
    // Characters of two, three and four UTF-8 bytes. The four-byte one needs a surrogate pair in
    // UTF-16, so a step that handles only 16-bit characters would damage it.
    const std::string description = "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xb7 \xe2\x80\x94 take 2";   // Café 日本 📷 — take 2
    // Width and height differ, and so do the three colour channels, so a swap of either shows in
    // the checks on the decoded picture.
    const auto jpeg = solidJpeg (juce::Colour (0xff, 0x00, 0xcc), 64, 48);
    const auto dataUrl = "data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.getData(), jpeg.getSize()).toStdString();
    // nlohmann::json makes an object of a list whose entries are all pairs starting with a string.
    // The doubled braces around "dataUrl" are needed for that: with single ones, "picture" would
    // become an array of two strings.
    const auto body = nlohmann::json { { "id", id }, { "picture", { { "dataUrl", dataUrl } } },
                                       { "description", description } }.dump();

    const auto reply = postJson ("http://127.0.0.1:" + juce::String (port) + "/picture", body);
    ASSERT_EQ (reply.exitCode, 0) << reply.output;
    ASSERT_EQ (reply.output, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");

    std::optional<SavedBlock> firstSaved;
    juce::MemoryBlock firstBlock;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) testDeadlineMs;

    // The picture may reach the saved state after the reply has gone out, so the state is polled
    // until it holds one or the deadline passes. A time-out just leaves the loop, and the
    // assertions below then tell an unreadable block from one without the picture.
    while (juce::Time::getMillisecondCounter() < end)
    {
        // Kept beside its parsed form, because this very block is what the second instance is
        // restored from.
        firstBlock = savedState (*first.instance);
        firstSaved = readSavedBlock (firstBlock);

        if (firstSaved.has_value() && ! firstSaved->pictures.empty())
            break;

        juce::Thread::sleep (20);
    }

    ASSERT_TRUE (firstSaved.has_value()) << "the first instance's block does not read";
    ASSERT_EQ (firstSaved->pictures.size(), 1u) << "the picture never reached the saved block";
    EXPECT_EQ (firstSaved->pictures[0].id, id);
    EXPECT_NE (firstSaved->xmlText.find ("mode=\"2\""), std::string::npos) << firstSaved->xmlText;

    // The false turns parse exceptions off: broken text gives a discarded value, which is_object()
    // reports as a failure with the text shown.
    const auto firstRecords = nlohmann::json::parse (firstSaved->json, nullptr, false);
    ASSERT_TRUE (firstRecords.is_object()) << firstSaved->json;
    ASSERT_EQ (firstRecords.size(), 1u) << firstSaved->json;
    ASSERT_TRUE (firstRecords.contains (id)) << firstSaved->json;
    const auto& record = firstRecords.at (id);
    EXPECT_EQ (record.value ("description", std::string()), description) << firstSaved->json;
    EXPECT_EQ (record.value ("type", std::string()), "picture");
    // The default of -1 makes a missing position fail; a default of 0 would let it pass.
    EXPECT_EQ (record.value ("position", -1), 0);
    EXPECT_FALSE (record.value ("inserted_at", std::string()).empty());

    // The saved bytes are a JPEG of the posted picture.
    const auto& savedJpeg = firstSaved->pictures[0].bytes;
    // The two bytes checked next are the JPEG start marker. They are cast because a signed char
    // holding 0xff compares as -1.
    ASSERT_GT (savedJpeg.size(), 2u);
    EXPECT_EQ ((unsigned char) savedJpeg[0], 0xff);
    EXPECT_EQ ((unsigned char) savedJpeg[1], 0xd8);
    juce::JPEGImageFormat jpegFormat;
    juce::MemoryInputStream savedStream (savedJpeg.data(), savedJpeg.size(), false);
    const auto decoded = jpegFormat.decodeImage (savedStream);
    ASSERT_TRUE (decoded.isValid());
    EXPECT_EQ (decoded.getWidth(), 64);
    EXPECT_EQ (decoded.getHeight(), 48);
    // The middle of the 64 x 48 picture. JPEG is lossy, so each channel may be off by 12: red from
    // 243 up, green up to 12, blue from 192 to 216.
    const auto centre = decoded.getPixelAt (32, 24);
    EXPECT_NEAR (centre.getRed(), 0xff, 12);
    EXPECT_NEAR (centre.getGreen(), 0x00, 12);
    EXPECT_NEAR (centre.getBlue(), 0xcc, 12);

    // A second instance restored from the block saves the same picture, bytes and record.
    TestEnvironment::runOnMessageThread ([this] { second = PluginHosting::loadVst3 (bundle); });
    ASSERT_NE (second.instance, nullptr) << second.error;
    // The second instance gets no prepareToPlay and no post, so what it saves can come only from
    // the restored block. There is no polling either: the picture must be there in the first save
    // after the restore.
    restoreState (*second.instance, firstBlock);

    const auto secondSaved = readSavedBlock (savedState (*second.instance));
    ASSERT_TRUE (secondSaved.has_value()) << "the second instance's block does not read";
    ASSERT_EQ (secondSaved->pictures.size(), 1u);
    EXPECT_EQ (secondSaved->pictures[0].id, id);
    // Equal bytes show that the JPEG was carried over and not encoded anew. EXPECT_TRUE keeps a
    // failure from printing both pictures.
    EXPECT_TRUE (secondSaved->pictures[0].bytes == savedJpeg) << "the JPEG bytes changed on the way";
    EXPECT_NE (secondSaved->xmlText.find ("mode=\"2\""), std::string::npos) << secondSaved->xmlText;

    const auto secondRecords = nlohmann::json::parse (secondSaved->json, nullptr, false);
    ASSERT_TRUE (secondRecords.is_object()) << secondSaved->json;
    // The records are compared whole, inserted_at included, so a restore must not stamp the
    // picture with a new time.
    EXPECT_EQ (secondRecords, firstRecords) << secondSaved->json << "\nvs\n" << firstSaved->json;
    EXPECT_EQ (secondRecords.at (id).value ("description", std::string()), description);

    // The receiver lives in the instance: it goes with it.
    TestEnvironment::runOnMessageThread ([this] { first.instance.reset(); });
    const auto after = PluginHosting::listeningTcpPorts();
    EXPECT_EQ (std::count (after.begin(), after.end(), port), 0);
}
