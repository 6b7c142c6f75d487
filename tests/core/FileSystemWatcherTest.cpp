// The settings-folder watcher: events on the message thread, missing folders, stopping.
#include "core/FileSystemWatcher.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <atomic>
#include <mutex>

namespace
{
struct Recorder : FileSystemWatcher::Listener
{
    void fileChanged (const juce::File& file, FileSystemWatcher::FileSystemEvent event) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        events.push_back ({ file.getFileName(), event });
        // Once a delivery comes on another thread this stays false. It starts as true, so it says
        // something only after an event has arrived.
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
    }

    // Searches the whole history and ignores order and repeats; a doubled event shows up in
    // count() instead.
    bool saw (const juce::String& name, FileSystemWatcher::FileSystemEvent event)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::any_of (events.begin(), events.end(), [&] (auto& e) { return e.first == name && e.second == event; });
    }

    size_t count()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return events.size();
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        events.clear();
    }

    std::mutex mutex;
    std::vector<std::pair<juce::String, FileSystemWatcher::FileSystemEvent>> events;
    bool onMessageThread = true;
};

// Writes the file itself; juce::File::replaceWithText writes a temporary file and renames it.
bool writeInPlace (const juce::File& file, const char* text)
{
    juce::FileOutputStream out (file);
    return out.openedOk() && out.setPosition (0) && out.truncate().wasOk() && out.writeText (text, false, false, nullptr);
}

struct Watching : ::testing::Test
{
    void SetUp() override
    {
        // This only picks an unused name and creates nothing, so a test can start with a missing
        // folder.
        folder = TestEnvironment::home().getChildFile ("watched").getNonexistentChildFile ("folder", "");
        TestEnvironment::runOnMessageThread ([this]
        {
            watcher = std::make_unique<FileSystemWatcher>();
            watcher->addListener (&recorder);
        });
    }

    void TearDown() override
    {
        // The watcher has to go before the members are destroyed: the recorder is declared after
        // it and would otherwise be destroyed first, while still registered.
        TestEnvironment::runOnMessageThread ([this] { watcher.reset(); });
    }

    void watch()
    {
        TestEnvironment::runOnMessageThread ([this] { watcher->addFolder (folder); });

        if (folder.isDirectory())
            waitUntilWatched();
    }

    // The watch is set up on the watcher's own thread, and set up again there when the folder
    // comes back: until then nothing is reported. A new probe file is written until one is
    // reported; the events come in order, so after that one every earlier probe's has come too
    // and the recorder starts empty again.
    void waitUntilWatched()
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) testDeadlineMs;

        for (int probe = 0;; ++probe)
        {
            const auto name = "probe-" + juce::String (probe);
            ASSERT_TRUE (writeInPlace (folder.getChildFile (name), "probe"));

            if (TestEnvironment::waitUntil ([&] { return recorder.saw (name, FileSystemWatcher::fileUpdated); }, 20))
                break;

            ASSERT_LT (juce::Time::getMillisecondCounter(), end) << "the watcher reported no probe file";
        }

        TestEnvironment::drainMessageThread();
        recorder.clear();
    }

    juce::File folder;
    std::unique_ptr<FileSystemWatcher> watcher;
    Recorder recorder;
};

using Event = FileSystemWatcher::FileSystemEvent;
} // namespace

TEST_F (Watching, ReportsWritesRenamesAndDeletesOnTheMessageThread)
{
    ASSERT_TRUE (folder.createDirectory());
    watch();

    const auto file = folder.getChildFile ("settings.ini");
    ASSERT_TRUE (writeInPlace (file, "one"));
    ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return recorder.saw ("settings.ini", Event::fileUpdated); }));

    ASSERT_TRUE (file.moveFileTo (folder.getChildFile ("renamed.ini")));
    ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return recorder.saw ("renamed.ini", Event::fileRenamedNewName); }));
    // Needs no wait of its own: the old name is expected to be reported before the new one, which
    // has already arrived.
    EXPECT_TRUE (recorder.saw ("settings.ini", Event::fileRenamedOldName));

    ASSERT_TRUE (folder.getChildFile ("renamed.ini").deleteFile());
    ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return recorder.saw ("renamed.ini", Event::fileDeleted); }));
    EXPECT_TRUE (recorder.saw ("settings.ini", Event::fileCreated));
    EXPECT_TRUE (recorder.onMessageThread);
}

TEST_F (Watching, AFolderThatAppearsLaterOrComesBackIsWatched)
{
    watch();
    EXPECT_EQ (watcher->getWatchedFolders().size(), 1);

    ASSERT_TRUE (folder.createDirectory());
    waitUntilWatched();
    ASSERT_TRUE (writeInPlace (folder.getChildFile ("a.ini"), "a"));
    ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return recorder.saw ("a.ini", Event::fileUpdated); }));

    ASSERT_TRUE (folder.deleteRecursively());
    ASSERT_TRUE (folder.createDirectory());
    waitUntilWatched();
    ASSERT_TRUE (writeInPlace (folder.getChildFile ("b.ini"), "b"));
    ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return recorder.saw ("b.ini", Event::fileUpdated); }));
}

TEST_F (Watching, AddingTheSameFolderTwiceWatchesItOnce)
{
    ASSERT_TRUE (folder.createDirectory());
    watch();
    watch();
    EXPECT_EQ (watcher->getWatchedFolders().size(), 1);

    ASSERT_TRUE (writeInPlace (folder.getChildFile ("once.ini"), "x"));
    ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return recorder.saw ("once.ini", Event::fileUpdated); }));
    // Lets a second report still in the queue arrive before the count; a folder watched twice
    // would give 4 events instead of 2.
    TestEnvironment::drainMessageThread();
    EXPECT_EQ (recorder.count(), 2u); // created, then written once
}

TEST_F (Watching, StopsPromptlyAndDropsEventsStillQueued)
{
    ASSERT_TRUE (folder.createDirectory());
    watch();

    // Events queued for the message thread while the watcher goes are dropped, not delivered late.
    // A watcher that missed its stop would wait on its descriptors for ever: any end in bounded
    // time shows the stop arrived.
    TestEnvironment::runOnMessageThread ([&]
    {
        writeInPlace (folder.getChildFile ("late.ini"), "x");
        juce::Thread::sleep (100);
        const auto start = juce::Time::getMillisecondCounter();
        watcher.reset();
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) testDeadlineMs);
    });
    TestEnvironment::drainMessageThread();
    EXPECT_EQ (recorder.count(), 0u);

    TestEnvironment::runOnMessageThread ([&]
    {
        FileSystemWatcher missing;
        missing.addFolder (folder.getChildFile ("never"));
        const auto start = juce::Time::getMillisecondCounter();
        missing.removeAllFolders();
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) testDeadlineMs);
    });
}

// The processor's destructor may run on a host thread while the message thread delivers.
TEST_F (Watching, RemovingAListenerWaitsForItsDeliveryInProgress)
{
    struct Slow : FileSystemWatcher::Listener
    {
        void fileChanged (const juce::File&, FileSystemWatcher::FileSystemEvent) override
        {
            if (entered.exchange (true))
                return;

            inside = true;
            started.signal();
            juce::Thread::sleep (200);   // long enough for the removal below to come in meanwhile
            inside = false;
        }

        std::atomic<bool> entered { false }, inside { false };
        juce::WaitableEvent started;
    } slow;

    ASSERT_TRUE (folder.createDirectory());
    watch();
    TestEnvironment::runOnMessageThread ([&] { watcher->addListener (&slow); });
    ASSERT_TRUE (writeInPlace (folder.getChildFile ("settings.ini"), "one"));
    ASSERT_TRUE (slow.started.wait (testDeadlineMs));

    watcher->removeListener (&slow);   // on this thread, during the delivery
    EXPECT_FALSE (slow.inside);
    TestEnvironment::drainMessageThread();
}
