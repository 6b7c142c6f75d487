// Whether the mode may change now, and what a change does: pictures, selection, receiver, the
// state property and the user setting.
#include "tests/cloud/CloudFixture.h"
#include "cloud/InternetCheckJob.h"
#include "cloud/ProjectsSyncJob.h"
#include "cloud/UserSyncJob.h"

namespace
{
struct ModeSwitch : CloudTest
{
    void SetUp() override
    {
        CloudTest::SetUp();
        processor = makeProcessor();
        // As after the host's first prepareToPlay, so the receiver can start.
        processor->instanceNumber = 23457;
    }

    void TearDown() override
    {
        TestEnvironment::runOnMessageThread ([this] { processor->disableLocal(); });
        waitForSyncIdle();
        CloudTest::TearDown();
    }

    void setStatus (bool logged, bool fromAnotherAccount)
    {
        const juce::ScopedLock sl (processor->stateLock);
        processor->appState["status"]["logged"] = logged;
        processor->appState["status"]["fromAnotherAccount"] = fromAnotherAccount;
    }

    void addPicture()
    {
        const juce::ScopedLock sl (processor->stateLock);
        processor->pictureImages["x"] = StoredPicture::ofImage (juce::Image (juce::Image::RGB, 2, 2, true));
        processor->pictureDataUrls["x"] = "data:image/jpeg;base64,";
    }

    size_t pictures()
    {
        const juce::ScopedLock sl (processor->stateLock);
        return processor->pictureImages.size();
    }

    juce::var property (const char* key)
    {
        const juce::ScopedLock sl (processor->stateLock);
        return processor->valueTreeState.state.getProperty (key);
    }

    bool canSwitch()
    {
        bool result = false;
        onMessageThread ([&] (auto& p) { result = p.canSwitchMode(); });
        return result;
    }

    void setMode (int mode)
    {
        onMessageThread ([mode] (auto& p) { p.setMode (mode); });
    }

    void select()
    {
        for (const auto* key : { "selectedUserAccountId", "selectedProjectId", "selectedProjectTitle", "selectedVersionId",
                                 "selectedVersionTitle", "selectedTrackId", "selectedTrackTitle" })
            setStateProperty (key, juce::String (key) + "-value");
    }
};

struct Row
{
    int mode;
    bool pictures, fromAnotherAccount, logged, expected;
};

TEST_F (ModeSwitch, CanSwitchTable)
{
    const Row rows[] = {
        { 2, true, false, false, false }, { 2, true, false, true, false }, { 2, true, true, true, false },
        { 2, false, true, false, false }, { 2, false, true, true, false },
        { 2, false, false, false, true }, { 2, false, false, true, true },
        { 1, true, true, true, false }, { 1, false, true, false, false },
        { 1, true, false, true, true }, { 1, false, false, true, true },
        { 1, true, false, false, false },
        { 1, false, false, false, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String::formatted ("mode %d pictures %d another %d logged %d", row.mode, row.pictures,
                                               row.fromAnotherAccount, row.logged).toStdString());
        {
            const juce::ScopedLock sl (processor->stateLock);
            processor->pictureImages.clear();
        }

        if (row.pictures)
            addPicture();

        setStateProperty ("mode", row.mode);
        setStatus (row.logged, row.fromAnotherAccount);
        EXPECT_EQ (canSwitch(), row.expected);
    }
}

TEST_F (ModeSwitch, LocalWithPicturesIsRefused)
{
    onMessageThread ([] (auto& p) { p.enableLocal(); });
    ASSERT_NE (processor->localPort, 0);
    addPicture();
    setStatus (true, false);

    TriggerRecorder triggers (*processor);
    setMode (1);

    EXPECT_EQ ((int) property ("mode"), 2);
    EXPECT_NE (processor->localPort, 0);
    EXPECT_EQ (pictures(), 1u);
    EXPECT_TRUE (triggers.values().empty());
    EXPECT_FALSE (settingsOnDisk().containsKey ("mode"));
}

TEST_F (ModeSwitch, LocalToCloudLoggedOut)
{
    // The checks and syncs are held, so what the switch queued can be seen.
    service.on ("GET", "*", FakeWebService::Reply (200, "{}").held());
    onMessageThread ([] (auto& p) { p.enableLocal(); });
    ASSERT_NE (processor->localPort, 0);
    setStatus (false, false);

    TriggerRecorder triggers (*processor);
    setMode (1);

    EXPECT_EQ ((int) property ("mode"), 1);
    EXPECT_EQ (processor->localPort, 0);
    EXPECT_EQ (settingsOnDisk()["mode"], "1");
    EXPECT_FALSE (triggers.values().empty());

    const auto jobs = syncJobNames();
    EXPECT_TRUE (jobs.contains (InternetCheckJob::jobName));
    EXPECT_TRUE (jobs.contains (UserSyncJob::jobName));
    EXPECT_FALSE (jobs.contains (ProjectsSyncJob::jobName));
    service.release();
}

TEST_F (ModeSwitch, CloudToLocalLoggedInDropsPicturesAndSelection)
{
    setStateProperty ("mode", 1);
    setStatus (true, false);
    select();
    addPicture();
    EXPECT_EQ (processor->localPort, 0);

    setMode (2);

    EXPECT_EQ ((int) property ("mode"), 2);
    EXPECT_NE (processor->localPort, 0);
    EXPECT_EQ (pictures(), 0u);
    EXPECT_EQ (settingsOnDisk()["mode"], "2");

    for (const auto* key : { "selectedUserAccountId", "selectedProjectId", "selectedProjectTitle", "selectedVersionId",
                             "selectedVersionTitle", "selectedTrackId", "selectedTrackTitle" })
        EXPECT_EQ (property (key).toString(), "") << key;
}

TEST_F (ModeSwitch, CloudLoggedOutWithPicturesIsRefused)
{
    setStateProperty ("mode", 1);
    setStatus (false, false);
    select();
    addPicture();

    setMode (2);

    EXPECT_EQ ((int) property ("mode"), 1);
    EXPECT_EQ (processor->localPort, 0);
    EXPECT_EQ (pictures(), 1u);
    EXPECT_EQ (property ("selectedTrackId").toString(), "selectedTrackId-value");
}

TEST_F (ModeSwitch, AnotherAccountIsRefusedBothWays)
{
    setStatus (true, true);
    setMode (1);
    EXPECT_EQ ((int) property ("mode"), 2);

    setStateProperty ("mode", 1);
    setMode (2);
    EXPECT_EQ ((int) property ("mode"), 1);
    EXPECT_EQ (processor->localPort, 0);
}

// The mode already in force, or an unknown value, changes nothing: no restart, no trigger.
TEST_F (ModeSwitch, SameOrUnknownModeChangesNothing)
{
    onMessageThread ([] (auto& p) { p.enableLocal(); });
    const auto port = processor->localPort;
    ASSERT_NE (port, 0);
    setStatus (true, false);

    TriggerRecorder triggers (*processor);

    for (const int mode : { 2, 0, 3, -1 })
    {
        setMode (mode);
        EXPECT_EQ ((int) property ("mode"), 2) << mode;
        EXPECT_EQ (processor->localPort, port) << mode;
    }

    EXPECT_TRUE (triggers.values().empty());
    EXPECT_TRUE (syncJobNames().isEmpty());
    EXPECT_FALSE (settingsOnDisk().containsKey ("mode"));

    setStateProperty ("mode", 1);
    select();
    setMode (1);
    EXPECT_EQ (property ("selectedProjectId").toString(), "selectedProjectId-value");
}
} // namespace
