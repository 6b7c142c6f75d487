// Two programs sharing the settings file, each saving its own changes at the same moment.
#include "tests/support/ProcessorFixture.h"

namespace
{
using SettingsAcrossProcesses = ProcessorTest;

constexpr int keysPerWriter = 100;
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

    // Both are set up before either saves, so their saves overlap.
    while (! folder.getChildFile ("a.ready").exists() || ! folder.getChildFile ("b.ready").exists())
        juce::Thread::sleep (1);
    ASSERT_TRUE (folder.getChildFile ("go").create());

    // Each program reports the keys it does not see after re-reading the file.
    const auto outputA = a.readAllProcessOutput(), outputB = b.readAllProcessOutput();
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
