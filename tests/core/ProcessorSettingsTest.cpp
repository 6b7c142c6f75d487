// The per-user settings file: what construction writes, edits, the token, and several
// instances sharing one file.
#include "core/SodiumTokenSealer.h"
#include "core/TokenStore.h"
#include "tests/support/ProcessorFixture.h"

namespace
{
using Settings = ProcessorTest;

// Prepares the settings file through a plain PropertiesFile, before a processor opens it. The
// assertion at the end leaves just this helper when it fails; the calling test goes on.
void writeSettingsFile (std::initializer_list<std::pair<const char*, const char*>> values)
{
    juce::PropertiesFile::Options options;
    // A negative delay switches off saving by timer, so the file is written by the explicit save
    // below.
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile file (settingsFile(), options);

    for (const auto& [key, value] : values)
        file.setValue (key, value);

    ASSERT_TRUE (file.save());
}

juce::String liveValue (KelvoroAudioProcessor& processor, const char* key)
{
    return processor.appProperties.getUserSettings()->getValue (key);
}

// Writes the settings file as another program does, replacing what it holds.
bool saveAsAnotherProgram (const juce::StringPairArray& values)
{
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile other (settingsFile(), options);
    other.getAllProperties() = values;
    other.setNeedsToBeSaved (true);
    return other.save();
}

// The processor starts watching the settings folder on the watcher's own thread: a save before
// that is never heard of. Another program's probe value is saved until the processor takes it,
// so that the saves a test makes after this are heard.
testing::AssertionResult watchesTheSettings (KelvoroAudioProcessor& processor)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) testDeadlineMs;

    for (int probe = 0;; ++probe)
    {
        auto disk = settingsOnDisk();
        disk.set ("watchProbe", juce::String (probe));

        if (! saveAsAnotherProgram (disk))
            return testing::AssertionFailure() << "the probe could not be saved";

        if (TestEnvironment::waitUntil ([&] { return liveValue (processor, "watchProbe") == juce::String (probe); }, 20))
            return testing::AssertionSuccess();

        if (juce::Time::getMillisecondCounter() > end)
            return testing::AssertionFailure() << "the processor never took a saved probe value";
    }
}
} // namespace

TEST_F (Settings, FirstRunWritesTheFixedKeysAndDefaults)
{
    auto processor = makeProcessor();
    // Read right after construction with no waiting, so the constructor itself has to have saved
    // the file.
    const auto disk = settingsOnDisk();

    const std::pair<const char*, const char*> expected[] = {
        { "platform", "linux" },
        { "versionNumber", "3" },
        { "versionText", "v0.3" },
        { "baseUrl", KELVORO_TEST_BASE_URL },
        { "resize", "1" },
        { "resizeMaxDimensionLocal", "2268" },
        { "resizeMaxDimensionCloud", "1134" },
        { "localSave", "0" },
        { "localSaveFolder", "" },
    };

    for (const auto& [key, value] : expected)
    {
        // A missing key reads as an empty string, which is also the expected value of
        // localSaveFolder. Its presence is therefore checked separately.
        EXPECT_TRUE (disk.containsKey (key)) << key;
        EXPECT_EQ (disk[key], value) << key;
    }

    // The count rules out any key beyond the nine in the table. The token and the mode must be
    // absent, not stored as empty.
    EXPECT_EQ (disk.size(), (int) std::size (expected));
    EXPECT_FALSE (disk.containsKey ("userToken"));
    EXPECT_FALSE (disk.containsKey ("mode"));
    EXPECT_EQ (processor->baseRequest.headers["Content-Type"], "application/json");
    EXPECT_EQ (processor->baseRequest.headers["Authorization"], "");
}

TEST_F (Settings, KeepsTheUsersValuesAndRewritesTheFixedOnes)
{
    // Covers three cases at once: values of the user that differ from the defaults and must stay,
    // a version text that must go from v0.1 to v0.3, and keys left out here that must be filled
    // in, such as resizeMaxDimensionLocal.
    writeSettingsFile ({ { "localSave", "1" }, { "versionText", "v0.1" }, { "resize", "0" }, { "mode", "1" } });
    auto processor = makeProcessor();
    const auto disk = settingsOnDisk();
    EXPECT_EQ (disk["localSave"], "1");
    EXPECT_EQ (disk["resize"], "0");
    EXPECT_EQ (disk["mode"], "1");
    EXPECT_EQ (disk["versionText"], "v0.3");
    EXPECT_EQ (disk["resizeMaxDimensionLocal"], "2268");
}

TEST_F (Settings, AnUnchangedFileIsNotRewrittenAtConstruction)
{
    { auto first = makeProcessor(); }
    // A time long past, which any rewrite would replace.
    const juce::Time written (2001, 0, 1, 0, 0);
    ASSERT_TRUE (settingsFile().setLastModificationTime (written));
    { auto second = makeProcessor(); }
    EXPECT_EQ (settingsFile().getLastModificationTime(), written);
}

// The delayed save's timer decides when the file is written; how long it took on a busy machine
// tells nothing, so the delay is checked where it is set and the save only in its order: not at
// once, then on its own.
TEST_F (Settings, EditAppliesAtOnceAndReachesTheFileAfterTheDelay)
{
    auto processor = makeProcessor();
    EXPECT_EQ (processor->getPropertiesFileOptions().millisecondsBeforeSaving, 3000);
    TriggerRecorder recorder (*processor);

    TestEnvironment::runOnMessageThread ([&] { processor->editAppProperty ("resize", "0"); });
    EXPECT_EQ (liveValue (*processor, "resize"), "0");
    EXPECT_EQ (recorder.values().size(), 2u);
    EXPECT_EQ (settingsOnDisk()["resize"], "1");

    ASSERT_TRUE (TestEnvironment::waitUntil ([] { return settingsOnDisk()["resize"] == "0"; }));
}

TEST_F (Settings, TokenIsStoredSealedAndReadFromTheUsersOwnFileOnly)
{
    auto processor = makeProcessor();
    TestEnvironment::runOnMessageThread ([&] { processor->loginWithToken ("token-123"); });

    const auto stored = settingsOnDisk()["userToken"];
    // The marker at the front tells a sealed entry from a clear one. The clear text must not
    // appear anywhere in the entry, while getUserToken() still returns it.
    EXPECT_TRUE (stored.startsWith (TokenStore::marker));
    EXPECT_FALSE (stored.contains ("token-123"));
    EXPECT_EQ (processor->getUserToken(), "token-123");

    TestEnvironment::runOnMessageThread ([&] { processor->setUserToken (""); });
    EXPECT_EQ (processor->getUserToken(), "");

    // A token in the all-users file is never taken as the user's login.
    juce::PropertySet allUsers;
    allUsers.setValue ("userToken", "someone-elses-token");
    // PropertySet::getValue() turns to the fallback set when it lacks a key, which is how a value
    // for all users would come in.
    processor->appProperties.getUserSettings()->setFallbackPropertySet (&allUsers);
    EXPECT_EQ (processor->getUserToken(), "");
    // With the key gone altogether, an ordinary lookup would now return the fallback's token.
    // getUserToken() has to look at the user's own set alone.
    processor->appProperties.getUserSettings()->removeValue ("userToken");
    EXPECT_EQ (processor->getUserToken(), "");
    // The fallback is held by pointer, and the local set is destroyed before the processor, so it
    // has to be detached first.
    processor->appProperties.getUserSettings()->setFallbackPropertySet (nullptr);
}

TEST_F (Settings, LegacyClearTokenIsReadThenSealedOnTheNextStore)
{
    // An entry without the marker is taken as a token in clear text.
    writeSettingsFile ({ { "userToken", "clear-legacy-token" } });
    auto processor = makeProcessor();
    EXPECT_EQ (processor->getUserToken(), "clear-legacy-token");

    // The saved login went through loginWithToken at construction, which stores it sealed.
    const auto stored = settingsOnDisk()["userToken"];
    EXPECT_TRUE (stored.startsWith (TokenStore::marker)) << stored;
    EXPECT_EQ (processor->getUserToken(), "clear-legacy-token");
}

TEST_F (Settings, SealedTokenIsNotRewrittenByEachNewInstance)
{
    {
        // The first instance lives in its own block, so it is gone, with its saves done, before
        // the file is read.
        auto first = makeProcessor();
        TestEnvironment::runOnMessageThread ([&] { first->loginWithToken ("kept"); });
    }

    const auto stored = settingsOnDisk()["userToken"];
    auto second = makeProcessor();
    // Compares the stored text itself, not just the token it opens to: replaying the saved login
    // at construction must leave the entry as it is.
    EXPECT_EQ (settingsOnDisk()["userToken"], stored);
    EXPECT_EQ (second->getUserToken(), "kept");
}

TEST_F (Settings, TokenSealedWithAnotherKeyReadsAsLoggedOut)
{
    juce::File foreignKey = TestEnvironment::home().getChildFile ("foreign/token.key");
    SodiumTokenSealer foreign (foreignKey);
    // The entry has the proper stored form but is sealed with the key from another file, so the
    // processor cannot open it. The temporary string lives until the end of this statement, which
    // keeps the raw pointer valid during the call.
    writeSettingsFile ({ { "userToken", TokenStore::toStoredForm ("other-user", foreign).toRawUTF8() } });

    auto processor = makeProcessor();
    // A token that cannot be opened counts as none, and nothing of it may end up in the request
    // header.
    EXPECT_EQ (processor->getUserToken(), "");
    EXPECT_EQ (processor->baseRequest.headers["Authorization"], "");
}

//==============================================================================
TEST_F (Settings, LoginInOneInstanceSurvivesAnotherInstancesPendingChange)
{
    auto a = makeProcessor();
    auto b = makeProcessor();
    ASSERT_TRUE (watchesTheSettings (*a));
    ASSERT_TRUE (watchesTheSettings (*b));

    // B changes a setting; its timer would write it a few seconds later.
    TestEnvironment::runOnMessageThread ([&] { b->editAppProperty ("resizeMaxDimensionLocal", "1000"); });
    TestEnvironment::runOnMessageThread ([&] { a->loginWithToken ("shared-login"); });

    // B hears of A's save, takes the token and writes only its own change over the file.
    ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return b->getUserToken() == "shared-login"; }));
    ASSERT_TRUE (TestEnvironment::waitUntil ([] { return settingsOnDisk()["resizeMaxDimensionLocal"] == "1000"; }));
    EXPECT_EQ (liveValue (*b, "resizeMaxDimensionLocal"), "1000");

    auto disk = settingsOnDisk();
    SodiumTokenSealer sealer (SodiumTokenSealer::defaultKeyFile());
    EXPECT_EQ (TokenStore::fromStoredForm (disk["userToken"], sealer), "shared-login");

    // And A learns of B's change.
    ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return liveValue (*a, "resizeMaxDimensionLocal") == "1000"; }));
    EXPECT_EQ (a->getUserToken(), "shared-login");
}

TEST_F (Settings, ABrokenOrEmptyFileDoesNotWipeTheLiveValues)
{
    auto processor = makeProcessor();

    // The contents are an empty file, an element left open, plain text, and well-formed XML
    // without any entries. The last one parses, yet it must not clear the live values either.
    for (const char* content : { "", "<PROPERTIES>", "not xml at all", "<PROPERTIES/>" })
    {
        ASSERT_TRUE (settingsFile().replaceWithText (content));
        // The watcher's callback is called directly, so the outcome can be checked at once without
        // depending on when the watcher notices the change.
        TestEnvironment::runOnMessageThread ([&] { processor->fileChanged (settingsFile(), FileSystemWatcher::fileUpdated); });
        EXPECT_EQ (liveValue (*processor, "versionText"), "v0.3") << content;
        EXPECT_EQ (liveValue (*processor, "resizeMaxDimensionCloud"), "1134") << content;
    }

    settingsFile().deleteFile();
    TestEnvironment::runOnMessageThread ([&] { processor->fileChanged (settingsFile(), FileSystemWatcher::fileDeleted); });
    EXPECT_EQ (liveValue (*processor, "platform"), "linux");
}

TEST_F (Settings, ReloadTakesOtherWritersValues)
{
    auto processor = makeProcessor();
    ASSERT_TRUE (watchesTheSettings (*processor));
    auto disk = settingsOnDisk();
    disk.set ("localSaveFolder", "/tmp/pictures");
    disk.set ("mode", "1");
    ASSERT_TRUE (saveAsAnotherProgram (disk));

    ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return liveValue (*processor, "localSaveFolder") == "/tmp/pictures"; }));
    EXPECT_EQ (liveValue (*processor, "mode"), "1");
    EXPECT_FALSE (processor->appProperties.getUserSettings()->needsToBeSaved());
}

// A save on one thread while the message thread re-reads the file (its watcher hears every save)
// must never lose the value just saved, not even for a moment.
TEST_F (Settings, ASaveRacingAReReadKeepsItsValues)
{
    auto processor = makeProcessor();
    auto* settings = processor->appProperties.getUserSettings();
    std::atomic<bool> saving { true };
    std::thread reReads ([&] {
        // Re-reads run on the message thread without a pause while this test's thread sets and
        // saves, so a re-read can fall before, during or after any save.
        while (saving)
            TestEnvironment::runOnMessageThread ([&] { processor->appProperties.reloadFromDisk(); });
    });

    int lost = 0;

    for (int i = 0; i < 200 && lost == 0; ++i)
    {
        const auto key = "key" + juce::String (i);
        settings->setValue (key, "value");
        processor->appProperties.saveIfNeeded();

        // Checks the keys of the earlier rounds as well as the new one: round 0 reads one key,
        // round 199 reads 200. A re-read that put back older contents of the file would show as a
        // missing value.
        for (int j = 0; j <= i; ++j)
            if (settings->getValue ("key" + juce::String (j)) != "value")
                ++lost;
    }

    // The loop above counts losses instead of asserting, because leaving the test early would
    // destroy a thread that has not been joined. The thread also uses the processor and must end
    // before it does.
    saving = false;
    reReads.join();
    EXPECT_EQ (lost, 0);
}

// The delayed save of a change must merge too: a copy of everything, written over the file,
// would take back what another writer saved meanwhile.
TEST_F (Settings, TheDelayedSaveKeepsWhatAnotherWriterSavedMeanwhile)
{
    // The temporary processor supplies the options and, by its construction, a file with the
    // defaults. It is gone by the end of this statement.
    auto options = makeProcessor()->getPropertiesFileOptions();
    // Keeps the delayed save but makes it due almost at once.
    options.millisecondsBeforeSaving = 1;
    // Optionals allow both objects to be created and destroyed on the message thread, where their
    // timers run.
    std::optional<SharedSettings> late, other;

    TestEnvironment::runOnMessageThread ([&] {
        late.emplace().setStorageParameters (options);
        other.emplace().setStorageParameters (options);
        // This starts the delay, but a timer callback cannot run until the current callback
        // returns. The other writer's save below is therefore certain to reach the file first.
        late->getUserSettings()->setValue ("resize", "0");
        other->getUserSettings()->setValue ("localSaveFolder", "/tmp/pictures");
        ASSERT_TRUE (other->saveIfNeeded());
    });

    // Seeing "0" on disk shows that the delayed save has happened. The copy held by "late" was
    // loaded before the folder was set, so the folder survives only if the save merged its one
    // change into the file.
    ASSERT_TRUE (TestEnvironment::waitUntil ([] { return settingsOnDisk()["resize"] == "0"; }));
    EXPECT_EQ (settingsOnDisk()["localSaveFolder"], "/tmp/pictures");

    TestEnvironment::runOnMessageThread ([&] {
        late.reset();
        other.reset();
    });
}
