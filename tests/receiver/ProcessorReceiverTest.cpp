// Starting, stopping and renaming the receiver of a processor, on whatever port from 9000 up is
// free (other test programs may hold some). Exact ports and the advertisement are checked in a
// network namespace of their own (ReceiverNamespaceTest.cpp).
#include "receiver/BonjourService.h"
#include "tests/receiver/ReceiverTestSupport.h"

#include <limits>

using namespace receivertest;

namespace
{
using ProcessorReceiver = ProcessorTest;

void setMode (KelvoroAudioProcessor& processor, int mode)
{
    const juce::ScopedLock sl (processor.stateLock);
    processor.valueTreeState.state.setProperty ("mode", mode, nullptr);
}

juce::String trackTitle (KelvoroAudioProcessor& processor)
{
    const juce::ScopedLock sl (processor.stateLock);
    return processor.valueTreeState.state.getProperty ("localTrackTitle").toString();
}
} // namespace

TEST_F (ProcessorReceiver, StartsNothingBeforeTheHostPreparedIt)
{
    auto processor = makeProcessor();
    processor->enableLocal();

    EXPECT_EQ (processor->localPort, 0);
    EXPECT_FALSE (processor->httpServer.has_value());
    EXPECT_FALSE (processor->serverThread.has_value());
    EXPECT_FALSE (processor->bonjourService.has_value());
}

TEST_F (ProcessorReceiver, ListensFrom9000UntilDisabled)
{
    auto processor = makeListeningProcessor();

    EXPECT_GE (processor->localPort, 9000);
    EXPECT_LE (processor->localPort, 9998);
    EXPECT_TRUE (processor->serverThread.has_value());
    EXPECT_TRUE (processor->bonjourService.has_value());
    EXPECT_TRUE (isServingOn (processor->localPort));

    processor->disableLocal();
    EXPECT_EQ (processor->localPort, 0);
    EXPECT_FALSE (processor->httpServer.has_value());
    EXPECT_FALSE (processor->serverThread.has_value());
    EXPECT_FALSE (processor->bonjourService.has_value());

    // And again, as a switch back to local mode does.
    processor->enableLocal();
    EXPECT_NE (processor->localPort, 0);
    EXPECT_TRUE (isServingOn (processor->localPort));
}

TEST_F (ProcessorReceiver, ListensWithoutAnAdvertisementWhenNoDaemonRuns)
{
    // This program's system bus does not exist (NoSystemBus.cpp): the daemon cannot be reached.
    jucey::BonjourService service ("_kelvoro._udp", "23456-Drums", "local");
    const auto result = service.registerService ({}, juce::ByteOrder::swapIfLittleEndian ((juce::uint16) 9000));
    EXPECT_EQ (result.getErrorMessage(), "bonjour error: Unknown");
    EXPECT_EQ (countThreadsNamed ("jucey_Bonjour"), 0);

    auto processor = makeListeningProcessor();
    EXPECT_TRUE (processor->bonjourService.has_value());
    EXPECT_EQ (countThreadsNamed ("jucey_Bonjour"), 0);
    EXPECT_TRUE (isServingOn (processor->localPort));
}

TEST_F (ProcessorReceiver, ALoopThatCannotGoOnLeavesItNotListening)
{
    auto processor = makeListeningProcessor();
    const int port = processor->localPort;
    ASSERT_NE (port, 0);

    {
        const LoopFaults always (std::numeric_limits<int>::max());
        EXPECT_EQ (post (urlOf ("127.0.0.1", port), "[]").exitCode, 52);
        EXPECT_TRUE (eventually ([&]
        {
            const juce::ScopedLock receiverLock (processor->localReceiverLock);
            return processor->localPort == 0 && ! processor->bonjourService.has_value();
        }));
    }

    // The next start works as from any other state. (The old port is not probed: once free, a
    // test program running beside this one may listen on it.)
    processor->enableLocal();
    EXPECT_NE (processor->localPort, 0);
    EXPECT_TRUE (isServingOn (processor->localPort));
}

TEST_F (ProcessorReceiver, ATrackTitleInCloudModeIsOnlyStored)
{
    auto processor = makeProcessor();
    processor->instanceNumber = 23456;
    setMode (*processor, 1);

    processor->setLocalTrackTitle ("Drums");

    EXPECT_EQ (trackTitle (*processor), "Drums");
    EXPECT_EQ (processor->localPort, 0);
    EXPECT_FALSE (processor->httpServer.has_value());
}

TEST_F (ProcessorReceiver, ATrackTitleInLocalModeStartsOrKeepsTheServer)
{
    auto processor = makeProcessor();
    processor->instanceNumber = 23456;

    // Not listening yet: the title starts the receiver.
    processor->setLocalTrackTitle ("Drums");
    const auto port = processor->localPort;
    EXPECT_NE (port, 0);
    EXPECT_TRUE (isServingOn (processor->localPort));

    // Listening: only the advertisement is made again; the server keeps its port and runs on.
    processor->setLocalTrackTitle ("Bass");
    EXPECT_EQ (trackTitle (*processor), "Bass");
    EXPECT_EQ (processor->localPort, port);
    EXPECT_TRUE (processor->bonjourService.has_value());
    EXPECT_TRUE (isServingOn (processor->localPort));
}

TEST_F (ProcessorReceiver, DestroyingAProcessorDuringAnUploadIsSafe)
{
    auto processor = makeListeningProcessor();
    RawClient uploading ("127.0.0.1", processor->localPort);
    RawClient waiting ("::1", processor->localPort);
    ASSERT_TRUE (uploading.send ("POST /picture HTTP/1.1\r\nHost: kelvoro\r\nContent-Length: 10000000\r\n\r\n{\"id\":\"a\",\"picture\":{\"dataUrl\":\"data:image/jpeg;base64,"));
    ASSERT_TRUE (waiting.send ("POST /picture HTTP/1.1\r\n"));
    juce::Thread::sleep (100);

    processor.reset();

    EXPECT_TRUE (uploading.receiveUntilClosed (5000).closed);
    EXPECT_TRUE (waiting.receiveUntilClosed (5000).closed);
    EXPECT_EQ (countThreadsNamed ("Kelvoro HTTP"), 0);
}

TEST_F (ProcessorReceiver, StartStopAndRenameFromSeveralThreadsDoNotOverlap)
{
    auto processor = makeProcessor();
    processor->instanceNumber = 23456;
    std::vector<std::thread> threads;

    for (int t = 0; t < 3; ++t)
    {
        threads.emplace_back ([&processor, t]
        {
            for (int i = 0; i < 10; ++i)
            {
                switch ((t + i) % 3)
                {
                    case 0:  processor->enableLocal(); break;
                    case 1:  processor->disableLocal(); break;
                    default: processor->setLocalTrackTitle ("Take " + juce::String (i)); break;
                }
            }
        });
    }

    for (auto& thread : threads)
        thread.join();

    processor->enableLocal();
    EXPECT_TRUE (isServingOn (processor->localPort));
    EXPECT_EQ (countThreadsNamed ("Kelvoro HTTP"), 1);
}
