// The settings lock: another program that holds it (and may never let go) leaves a save
// pending for a bounded wait instead of freezing the message thread, and the save lands once
// the lock is free. Programs started meanwhile inherit neither the lock file nor the watcher.
#include "core/FileSystemWatcher.h"
#include "core/SettingsFileLock.h"
#include "tests/support/ProcessorFixture.h"

#include <fcntl.h>
#include <future>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// A program started with posix_spawn (a fork of this threaded process could hang in the
// allocator), its standard input and output on pipes of this side.
class Spawned
{
public:
    explicit Spawned (std::vector<std::string> arguments)
    {
        int in[2], out[2];

        if (::pipe2 (in, O_CLOEXEC) != 0 || ::pipe2 (out, O_CLOEXEC) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);

        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        if (::posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
        ::close (in[0]);
        ::close (out[1]);
        input = in[1];
        output = out[0];
    }

    ~Spawned()
    {
        closeInput();

        if (output >= 0)
            ::close (output);

        if (pid > 0)
            ::waitpid (pid, nullptr, 0);
    }

    bool started() const { return pid > 0; }

    // Reads until the program ends its output: bounded by the program, which ends by itself.
    std::string readAll()
    {
        std::string text;
        char buffer[4096];

        for (ssize_t n; (n = ::read (output, buffer, sizeof (buffer))) > 0;)
            text.append (buffer, (size_t) n);

        return text;
    }

    // Reads one line (the program's sign that it is ready); empty when it ended first.
    std::string readLine()
    {
        std::string line;
        char c = 0;

        while (::read (output, &c, 1) == 1 && c != '\n')
            line.push_back (c);

        return line;
    }

    void closeInput()
    {
        if (input >= 0)
            ::close (input);

        input = -1;
    }

private:
    pid_t pid = -1;
    int input = -1, output = -1;
};

// util-linux's flock holds the lock file until its standard input is closed.
std::unique_ptr<Spawned> holdLockInAnotherProcess (const juce::File& settings)
{
    const auto lockFile = SettingsFileLock::lockFileFor (settings).getFullPathName().toStdString();
    auto holder = std::make_unique<Spawned> (std::vector<std::string> { "flock", "-x", lockFile, "sh", "-c", "echo held; exec cat > /dev/null" });
    return holder->started() && holder->readLine() == "held" ? std::move (holder) : nullptr;
}

template <typename Function>
auto withinBound (Function&& work)
{
    auto result = std::async (std::launch::async, std::forward<Function> (work));
    const bool returned = result.wait_for (std::chrono::seconds (60)) == std::future_status::ready;
    EXPECT_TRUE (returned) << "the call did not return while another program held the settings lock";

    if (! returned)
        std::abort();   // a hung save would leave the test program waiting for ever

    return result.get();
}

using SettingsLock = ProcessorTest;
} // namespace

TEST_F (SettingsLock, ASaveWhileAnotherProgramHoldsTheLockIsLeftPendingAndLandsLater)
{
    auto processor = makeProcessor();
    TestEnvironment::runOnMessageThread ([&] {
        processor->appProperties.setLockWaitMs (100);
        processor->appProperties.setRetryDelayMs (20);
    });

    auto holder = holdLockInAnotherProcess (settingsFile());
    ASSERT_NE (holder, nullptr) << "flock did not take the lock";

    // On the message thread: a bounded wait, then the save stays pending.
    const bool saved = withinBound ([&] {
        bool result = true;
        TestEnvironment::runOnMessageThread ([&] {
            processor->editAppProperty ("resize", "0");
            result = processor->appProperties.saveIfNeeded();
        });
        return result;
    });
    EXPECT_FALSE (saved);

    // Any other thread (the receiver's) only posts the save and never waits for the lock.
    EXPECT_FALSE (withinBound ([&] { return processor->appProperties.saveIfNeeded(); }));
    EXPECT_EQ (settingsOnDisk()["resize"], "1");
    EXPECT_EQ (processor->appProperties.getUserSettings()->getValue ("resize"), "0");

    holder->closeInput();
    holder.reset();
    EXPECT_TRUE (TestEnvironment::waitUntil ([] { return settingsOnDisk()["resize"] == "0"; }, 30000))
        << "the pending save was not retried once the lock was free";
    EXPECT_FALSE (processor->appProperties.getUserSettings()->needsToBeSaved());
}

TEST_F (SettingsLock, ASaveThatCannotBeWrittenIsRetriedAndKeepsTheValues)
{
    auto processor = makeProcessor();

    // A folder where the file should be: no write can replace it, also not as root.
    ASSERT_TRUE (settingsFile().deleteFile());
    ASSERT_TRUE (settingsFile().createDirectory());

    TestEnvironment::runOnMessageThread ([&] {
        processor->appProperties.setRetryDelayMs (20);
        processor->editAppProperty ("localSave", "1");
        EXPECT_FALSE (processor->appProperties.saveIfNeeded());
    });
    EXPECT_EQ (processor->appProperties.getUserSettings()->getValue ("localSave"), "1");
    EXPECT_TRUE (processor->appProperties.getUserSettings()->needsToBeSaved());

    ASSERT_TRUE (settingsFile().deleteRecursively());
    EXPECT_TRUE (TestEnvironment::waitUntil ([] { return settingsOnDisk()["localSave"] == "1"; }, 30000))
        << "the failed save was not tried again";
    EXPECT_EQ (settingsOnDisk()["versionText"], "v0.3");
}

// Programs the host starts (plug-in scanners, helpers) must not keep the lock file or the
// watcher's descriptors: a lock held by a child that outlives the host would stop every save.
TEST_F (SettingsLock, ProgramsStartedMeanwhileInheritNeitherTheLockNorTheWatcher)
{
    const auto folder = settingsFile().getParentDirectory();
    ASSERT_TRUE (folder.createDirectory());
    const auto descriptors = [] { return Spawned ({ "ls", "-l", "/proc/self/fd/" }).readAll(); };
    const auto eventDescriptors = [] (const std::string& listing)
    {
        int count = 0;

        for (auto at = listing.find ("eventfd"); at != std::string::npos; at = listing.find ("eventfd", at + 1))
            ++count;

        return count;
    };
    const auto eventDescriptorsBefore = eventDescriptors (descriptors());

    std::unique_ptr<FileSystemWatcher> watcher;
    TestEnvironment::runOnMessageThread ([&] {
        watcher = std::make_unique<FileSystemWatcher>();
        watcher->addFolder (folder);
    });

    std::string listing;
    {
        const SettingsFileLock lock (settingsFile());
        ASSERT_TRUE (lock.isLocked());
        listing = descriptors();
    }

    TestEnvironment::runOnMessageThread ([&] { watcher.reset(); });
    ASSERT_NE (listing.find ("/proc/"), std::string::npos) << listing;   // ls's own open folder
    EXPECT_EQ (listing.find (".lock"), std::string::npos) << listing;
    EXPECT_EQ (listing.find ("inotify"), std::string::npos) << listing;

    EXPECT_EQ (eventDescriptors (listing), eventDescriptorsBefore) << listing;
}
