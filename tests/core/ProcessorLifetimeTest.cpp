// Change triggers, posted work, toasts and tear-down with work still queued.
#include "core/JsonText.h"
#include "tests/support/ProcessorFixture.h"

#include <atomic>
#include <functional>

namespace
{
using Lifetime = ProcessorTest;

// A pool job that records that it ran. With an action to do on exit it holds its thread until
// it is asked to exit, then does the action.
struct RecordingJob : juce::ThreadPoolJob
{
    // The counter is held by reference, so it has to outlive the job. The test that uses these
    // jobs destroys the processor, and with it the pools, before its counters go out of scope.
    explicit RecordingJob (std::atomic<int>& startedCounter, std::function<void()> exitAction = {})
        : juce::ThreadPoolJob ("Recording job"), started (startedCounter), onExit (std::move (exitAction)) {}

    JobStatus runJob() override
    {
        // Counting comes before the wait, so once the count equals the number of waiting jobs
        // added, each of them is known to occupy a pool thread.
        ++started;

        if (onExit != nullptr)
        {
            // shouldExit() turns true when the pool asks the job to stop. Until then the job polls
            // every 5 ms and keeps its thread busy.
            while (! shouldExit())
                juce::Thread::sleep (5);

            onExit();
        }

        return jobHasFinished;
    }

    std::atomic<int>& started;
    // Left empty for a job that returns as soon as it has counted itself.
    std::function<void()> onExit;
};
} // namespace

TEST_F (Lifetime, KeyedTriggersOnTheMessageThreadReachListenersEachTime)
{
    auto processor = makeProcessor();
    TriggerRecorder recorder (*processor);

    TestEnvironment::runOnMessageThread ([&]
    {
        // The same key is sent twice on purpose. Each call shows up as "null" followed by the key,
        // so a repeated key still differs from the value before it, and two calls give four
        // values.
        processor->triggerChange ("pictures");
        processor->triggerChange ("pictures");
    });

    const auto values = recorder.values();
    // The calls ran on the message thread, so the values are expected to be there already, without
    // polling. The size is asserted first because the indexing below would otherwise run past the
    // end.
    ASSERT_EQ (values.size(), 4u);
    EXPECT_EQ (values[0].toString(), "null");
    EXPECT_EQ (values[1].toString(), "pictures");
    EXPECT_EQ (values[2].toString(), "null");
    EXPECT_EQ (values[3].toString(), "pictures");
}

TEST_F (Lifetime, TriggersWithoutKeyCarryFreshNumbers)
{
    auto processor = makeProcessor();
    TriggerRecorder recorder (*processor);

    TestEnvironment::runOnMessageThread ([&]
    {
        // Without a key the second value of each pair is a 64-bit number. The two numbers must
        // differ, so that listeners can tell one call from the next.
        processor->triggerChange();
        processor->triggerChange();
    });

    const auto values = recorder.values();
    ASSERT_EQ (values.size(), 4u);
    EXPECT_EQ (values[0].toString(), "null");
    EXPECT_TRUE (values[1].isInt64());
    EXPECT_EQ (values[2].toString(), "null");
    EXPECT_TRUE (values[3].isInt64());
    EXPECT_NE ((juce::int64) values[1], (juce::int64) values[3]);
}

TEST_F (Lifetime, TriggersFromOtherThreadsArePostedInOrder)
{
    auto processor = makeProcessor();
    TriggerRecorder recorder (*processor);
    juce::Thread::ThreadID messageThread {};
    // The thread's id is taken by running code on it, to compare with the threads the recorder
    // notes down later.
    TestEnvironment::runOnMessageThread ([&] { messageThread = juce::Thread::getCurrentThreadId(); });

    std::thread worker ([&]
    {
        processor->triggerChange ("projects");
        processor->triggerChange();
        processor->triggerChange ("toasts");
        // The message thread may or may not have started on the posted work by now, so both
        // outcomes are accepted: nothing has arrived yet, or what arrived first came on the
        // message thread.
        EXPECT_TRUE (recorder.values().empty() || recorder.threads().front() == messageThread);
    });
    worker.join();

    // Joining the worker proves that the calls were made, not that they were delivered. Three
    // calls of two values each make six, so the test polls for that number.
    ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return recorder.values().size() == 6; }));
    const auto values = recorder.values();
    // The odd indexes hold the values proper and the even ones the "null" before each. Index 1, 3
    // and 5 must therefore follow the order of the worker's calls.
    EXPECT_EQ (values[1].toString(), "projects");
    EXPECT_TRUE (values[3].isInt64());
    EXPECT_EQ (values[5].toString(), "toasts");

    for (auto thread : recorder.threads())
        EXPECT_EQ (thread, messageThread);
}

TEST_F (Lifetime, WorkPostedBeforeDeletionDoesNothing)
{
    auto processor = makeProcessor();
    std::atomic<int> ran { 0 };

    // Everything is posted while the message thread is busy, then the processor goes first.
    TestEnvironment::runOnMessageThread ([&]
    {
        // The calls come from a second thread because a trigger made on the message thread itself
        // is delivered at once. Joining that thread inside this callback keeps the message thread
        // occupied, so none of the posted work can run before the reset below.
        std::thread worker ([&]
        {
            processor->triggerChange ("pictures");
            processor->triggerChange();
            processor->postToMessageThread ([&] { ++ran; });
        });
        worker.join();
        processor.reset();
    });

    // Draining gives the queued work its turn after the processor is gone. The counter then shows
    // whether the posted function was dropped.
    TestEnvironment::drainMessageThread();
    EXPECT_EQ (ran.load(), 0);
}

TEST_F (Lifetime, DeletionOnAHostThreadWaitsForPostedWorkThatHasStarted)
{
    // Ownership is given up here so that the host thread below can delete the processor itself.
    auto* processor = makeProcessor().release();
    juce::WaitableEvent workStarted;
    std::atomic<bool> workFinished { false }, finishedBeforeDeletion { false };

    processor->postToMessageThread ([&]
    {
        workStarted.signal();
        // The sleep keeps the work running while the other thread begins the deletion. The flag is
        // set at the very end, so it is true only once the work is through.
        juce::Thread::sleep (200);
        workFinished = true;
    });

    // Without this wait the deletion could come first, and the work would be dropped as in the
    // test above instead of being waited for.
    workStarted.wait();
    std::thread host ([&]
    {
        delete processor;
        // Read straight after the delete returns: true means that the destructor held the host
        // thread until the posted work had ended.
        finishedBeforeDeletion = workFinished.load();
    });
    host.join();
    EXPECT_TRUE (finishedBeforeDeletion);
}

TEST_F (Lifetime, DeletionDropsQueuedJobsAndStopsRunningOnesBeforeTakingAnythingDown)
{
    auto processor = makeProcessor();
    processor->instanceNumber = 23459;
    processor->enableLocal();
    // The port is copied so that the jobs need not read the processor while it is being destroyed.
    // A port of 0 would mean that nothing is listening.
    const int port = processor->localPort;
    ASSERT_NE (port, 0);

    // Running jobs hold their threads until asked to exit, then look whether the processor is
    // still whole: its receiver, which the deletion stops, still answers.
    std::atomic<int> started { 0 }, queuedStarted { 0 }, endedWithReceiver { 0 };
    const auto running = [&]
    {
        return new RecordingJob (started, [&]
        {
            juce::StreamingSocket client;

            if (client.connect ("127.0.0.1", port, 2000))
                ++endedWithReceiver;
        });
    };

    // The second argument makes the pool delete the job when it is done with it. One job here and
    // two in the download pool take up those pools' threads. The test relies on there being no
    // thread left over, or the jobs queued below would start.
    processor->syncPool.addJob (running(), true);
    processor->downloadPool.addJob (running(), true);
    processor->downloadPool.addJob (running(), true);
    ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return started.load() == 3; }));

    for (int i = 0; i < 5; ++i)
    {
        processor->syncPool.addJob (new RecordingJob (queuedStarted), true);
        processor->downloadPool.addJob (new RecordingJob (queuedStarted), true);
    }

    // The order inside the destructor is what counts here: queued jobs have to be dropped and
    // running ones asked to exit and waited for while the receiver still accepts connections.
    processor.reset();

    EXPECT_EQ (queuedStarted.load(), 0);
    // Each of the three held jobs connects once after it is asked to exit, so 3 means that the
    // receiver was still listening when the last of them ended.
    EXPECT_EQ (endedWithReceiver.load(), 3);
}

TEST_F (Lifetime, ToastsPushedFromTwoThreadsComeOutOnceInOrder)
{
    auto processor = makeProcessor();
    constexpr int perThread = 2000;
    std::vector<nlohmann::json> taken;
    std::atomic<bool> done { false };

    std::thread taker ([&]
    {
        // Takes toasts while both pushers are at work, so batches are cut at arbitrary points.
        // Until the join this thread alone touches the vector, which therefore needs no lock.
        while (! done)
        {
            auto batch = processor->takePendingToasts();
            taken.insert (taken.end(), batch.begin(), batch.end());
        }
    });

    const auto push = [&] (const char* type)
    {
        for (int i = 0; i < perThread; ++i)
            processor->pushToast (type, std::to_string (i));
    };

    std::thread a (push, "success"), b (push, "error");
    a.join();
    b.join();
    // Set once both pushers have ended. The taker may leave its loop with toasts still pending, so
    // the remainder is taken after the join.
    done = true;
    taker.join();

    auto rest = processor->takePendingToasts();
    taken.insert (taken.end(), rest.begin(), rest.end());
    // Two threads with 2000 toasts each make 4000. Fewer would mean lost toasts, more would mean
    // some taken twice.
    ASSERT_EQ (taken.size(), 2u * perThread);

    // The number expected next for each type, starting at 0. The two threads may interleave in any
    // way, but within one type the messages must run "0", "1", "2" and so on.
    std::map<std::string, int> next;

    for (const auto& toast : taken)
    {
        ASSERT_EQ (toast.size(), 2u);
        const auto type = toast["type"].get<std::string>();
        EXPECT_EQ (toast["message"].get<std::string>(), std::to_string (next[type]++));
    }

    EXPECT_EQ (next["success"], perThread);
    EXPECT_EQ (next["error"], perThread);
    EXPECT_TRUE (processor->takePendingToasts().empty());
}

TEST_F (Lifetime, JsonSentOutIsAsciiAndSurvivesInvalidUtf8)
{
    auto processor = makeProcessor();
    processor->pushToast ("error", "Bad file \xff\xfe name, caf\xc3\xa9");
    const auto toasts = processor->takePendingToasts();
    ASSERT_EQ (toasts.size(), 1u);

    std::string text;
    EXPECT_NO_THROW (text = toCompactJson (toasts.front()));
    EXPECT_EQ (text, R"({"message":"Bad file \ufffd\ufffd name, caf\u00e9","type":"error"})");

    // A new instance's app state, as the page receives it.
    EXPECT_EQ (toCompactJson (processor->appState),
               R"({"status":{"fromAnotherAccount":false,"internet":true,"lastSync":null,"logged":false,)"
               R"("selectedProjectNotFound":false,"userAccountId":null,"userEmail":null,"userId":null}})");
}
