#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <cstdlib>
#include <thread>

namespace
{
juce::File testHome;

void isolateHome()
{
    char pattern[] = "/tmp/kelvoro-test-XXXXXX";
    const char* folder = ::mkdtemp (pattern);

    if (folder == nullptr)
        std::abort();

    const std::string root = folder;
    ::setenv ("HOME", root.c_str(), 1);
    ::setenv ("TMPDIR", (root + "/tmp").c_str(), 1);
    ::setenv ("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
    ::setenv ("XDG_CACHE_HOME", (root + "/.cache").c_str(), 1);
    ::setenv ("XDG_DATA_HOME", (root + "/.local/share").c_str(), 1);
    ::setenv ("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);

    // Processors in local mode advertise themselves: never through the machine's own DNS-SD
    // daemon, whose announcements would go out on the real network. The system bus named here
    // does not exist, which is also the "daemon not running" case. Only a test that runs in a
    // network namespace with a daemon of its own keeps the bus.
    if (std::getenv ("KELVORO_TEST_KEEP_SYSTEM_BUS") == nullptr)
        ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root + "/run/no-system-bus").c_str(), 1);

    // Without DISPLAY, JUCE opens ":0.0", which may be another test's X server (the end-to-end
    // test's Xvfb takes the first free number): a test without a display of its own must find
    // none. Xlib refuses this name without connecting anywhere.
    if (const auto* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
        ::setenv ("DISPLAY", ":no-display", 1);

    testHome = juce::File (juce::String (root));
    testHome.getChildFile ("tmp").createDirectory();
    testHome.getChildFile ("run").createDirectory();
}
} // namespace

namespace TestEnvironment
{
juce::File home() { return testHome; }

void runOnMessageThread (std::function<void()> work)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager != nullptr && messageManager->isThisTheMessageThread())
    {
        work();
        return;
    }

    juce::WaitableEvent done;
    juce::MessageManager::callAsync ([&] { work(); done.signal(); });
    done.wait();
}

void drainMessageThread()
{
    runOnMessageThread ([] {});
}

bool waitUntil (std::function<bool()> condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        bool holds = false;
        runOnMessageThread ([&] { holds = condition(); });

        if (holds)
            return true;

        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (10);
    }
}
} // namespace TestEnvironment

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    isolateHome();

    // The all-users settings folder lies outside HOME: no test may create it.
    const juce::File allUsersSettings ("/var/.Kelvoro");
    const bool allUsersSettingsExisted = allUsersSettings.exists();

    // A child process that goes away must not take the test program with it.
    std::signal (SIGPIPE, SIG_IGN);

    juce::WaitableEvent ready, stopPosted;
    std::thread messageThread ([&]
    {
        juce::ScopedJuceInitialiser_GUI juce;
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        ready.signal();
        juce::MessageManager::getInstance()->runDispatchLoop();

        // The manager stays until main has finished posting the stop, which still uses it.
        stopPosted.wait();
    });
    ready.wait();

    const int result = RUN_ALL_TESTS();

    // Stopped from the message thread itself: stopDispatchLoop touches the manager after posting
    // the quit message, which the message thread may already have acted on.
    juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    stopPosted.signal();
    messageThread.join();

    if (std::getenv ("KELVORO_KEEP_TEST_HOME") == nullptr)
        testHome.deleteRecursively();

    if (! allUsersSettingsExisted && allUsersSettings.exists())
    {
        std::cerr << "A test wrote the all-users settings folder " << allUsersSettings.getFullPathName() << "\n";
        return 1;
    }

    return result;
}
