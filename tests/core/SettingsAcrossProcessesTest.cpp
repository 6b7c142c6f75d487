// Two programs sharing the settings file, each saving its own changes at the same moment.
#include "tests/support/ProcessorFixture.h"

namespace
{
using SettingsAcrossProcesses = ProcessorTest;

constexpr int keysPerWriter = 100;

// Far beyond what the programs need even under a sanitizer on a busy machine: a program that died
// or hangs fails the test with what it printed instead of holding it until ctest's time-out.
constexpr juce::uint32 deadlineMs = 120000;

// Until both programs have written their ready file; fails at once when either has ended.
testing::AssertionResult waitUntilReady (const juce::File& folder, juce::ChildProcess& a, juce::ChildProcess& b)
{
    const auto end = juce::Time::getMillisecondCounter() + deadlineMs;

    for (;;)
    {
        const bool readyA = folder.getChildFile ("a.ready").exists(), readyB = folder.getChildFile ("b.ready").exists();

        if (readyA && readyB)
            return testing::AssertionSuccess();

        for (auto* child : { &a, &b })
            if (! child->isRunning() && ! (child == &a ? readyA : readyB))
                return testing::AssertionFailure() << "a settings writer ended before it was set up, exit code "
                                                   << child->getExitCode() << ": " << child->readAllProcessOutput();

        if (juce::Time::getMillisecondCounter() > end)
            return testing::AssertionFailure() << "the settings writers were not set up within " << deadlineMs << " ms";

        juce::Thread::sleep (1);
    }
}

// The program's output once it has ended; a program still running at the deadline is killed.
testing::AssertionResult finished (juce::ChildProcess& child, juce::String& output)
{
    if (! child.waitForProcessToFinish ((int) deadlineMs))
    {
        child.kill();
        return testing::AssertionFailure() << "a settings writer was still running after " << deadlineMs << " ms";
    }

    output = child.readAllProcessOutput();
    return testing::AssertionSuccess();
}
} // namespace

TEST_F (SettingsAcrossProcesses, SavesAtTheSameTimeKeepBothProgramsChanges)
{
    const auto folder = TestEnvironment::home().getChildFile ("writers");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());

    juce::ChildProcess a, b;
    const auto start = [&] (juce::ChildProcess& child, const char* own, const char* other)
    {
        return child.start (juce::StringArray { KELVORO_SETTINGS_WRITER_PATH, own, juce::String (keysPerWriter),
                                                folder.getFullPathName(), other });
    };
    ASSERT_TRUE (start (a, "a", "b"));
    ASSERT_TRUE (start (b, "b", "a"));
    const juce::ScopeGuard endBoth { [&] { for (auto* child : { &a, &b }) if (child->isRunning()) child->kill(); } };

    // Both are set up before either saves, so their saves overlap.
    ASSERT_TRUE (waitUntilReady (folder, a, b));
    ASSERT_TRUE (folder.getChildFile ("go").create());

    // Each program reports the keys it does not see after re-reading the file.
    juce::String outputA, outputB;
    ASSERT_TRUE (finished (a, outputA));
    ASSERT_TRUE (finished (b, outputB));
    EXPECT_EQ (a.getExitCode(), 0u) << outputA;
    EXPECT_EQ (b.getExitCode(), 0u) << outputB;

    const auto disk = settingsOnDisk();
    int missing = 0;

    for (const auto* prefix : { "a", "b" })
        for (int i = 0; i < keysPerWriter; ++i)
            if (disk[prefix + juce::String (i)] != "set")
                ++missing;

    EXPECT_EQ (missing, 0);
}
