// Change triggers, posted work, toasts and tear-down with work still queued.
#include "core/JsonText.h"
#include "tests/support/ProcessorFixture.h"

#include <atomic>

namespace
{
using Lifetime = ProcessorTest;

// A pool job that records whether it ran, and can hold its thread until released.
struct RecordingJob : juce::ThreadPoolJob
{
    RecordingJob (std::atomic<int>& startedCounter, juce::WaitableEvent* holdUntil = nullptr)
        : juce::ThreadPoolJob ("Recording job"), started (startedCounter), hold (holdUntil) {}

    JobStatus runJob() override
    {
        ++started;

        if (hold != nullptr)
            while (! hold->wait (10))
                if (shouldExit())
                    break;

        return jobHasFinished;
    }

    std::atomic<int>& started;
    juce::WaitableEvent* hold;
};
} // namespace

TEST_F (Lifetime, KeyedTriggersOnTheMessageThreadReachListenersEachTime)
{
    auto processor = makeProcessor();
    TriggerRecorder recorder (*processor);

    TestEnvironment::runOnMessageThread ([&]
    {
        processor->triggerChange ("pictures");
        processor->triggerChange ("pictures");
    });

    const auto values = recorder.values();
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
    TestEnvironment::runOnMessageThread ([&] { messageThread = juce::Thread::getCurrentThreadId(); });

    std::thread worker ([&]
    {
        processor->triggerChange ("projects");
        processor->triggerChange();
        processor->triggerChange ("toasts");
        EXPECT_TRUE (recorder.values().empty() || recorder.threads().front() == messageThread);
    });
    worker.join();

    ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return recorder.values().size() == 6; }));
    const auto values = recorder.values();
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
        std::thread worker ([&]
        {
            processor->triggerChange ("pictures");
            processor->triggerChange();
            processor->postToMessageThread ([&] { ++ran; });
        });
        worker.join();
        processor.reset();
    });

    TestEnvironment::drainMessageThread();
    EXPECT_EQ (ran.load(), 0);
}

TEST_F (Lifetime, DeletionOnAHostThreadWaitsForPostedWorkThatHasStarted)
{
    auto* processor = makeProcessor().release();
    juce::WaitableEvent workStarted;
    std::atomic<bool> workFinished { false }, finishedBeforeDeletion { false };

    processor->postToMessageThread ([&]
    {
        workStarted.signal();
        juce::Thread::sleep (200);
        workFinished = true;
    });

    workStarted.wait();
    std::thread host ([&]
    {
        delete processor;
        finishedBeforeDeletion = workFinished.load();
    });
    host.join();
    EXPECT_TRUE (finishedBeforeDeletion);
}

TEST_F (Lifetime, DeletionDropsQueuedJobsAndWaitsForRunningOnes)
{
    auto processor = makeProcessor();
    std::atomic<int> started { 0 }, queuedStarted { 0 };
    juce::WaitableEvent release;

    processor->syncPool.addJob (new RecordingJob (started, &release), true);
    ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return started.load() == 1; }));

    for (int i = 0; i < 5; ++i)
    {
        processor->syncPool.addJob (new RecordingJob (queuedStarted), true);
        processor->downloadPool.addJob (new RecordingJob (queuedStarted, &release), true);
    }

    std::thread releaser ([&] { juce::Thread::sleep (100); release.signal(); });
    processor.reset();
    releaser.join();

    // The download pool's two threads may have picked up two jobs before the deletion; the
    // sync pool's queue never ran.
    EXPECT_LE (queuedStarted.load(), 2);
}

TEST_F (Lifetime, ToastsPushedFromTwoThreadsComeOutOnceInOrder)
{
    auto processor = makeProcessor();
    constexpr int perThread = 2000;
    std::vector<nlohmann::json> taken;
    std::atomic<bool> done { false };

    std::thread taker ([&]
    {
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
    done = true;
    taker.join();

    auto rest = processor->takePendingToasts();
    taken.insert (taken.end(), rest.begin(), rest.end());
    ASSERT_EQ (taken.size(), 2u * perThread);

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
