// The selection operations: the latest version of a project, the selected track and project,
// and what they do to the tree and the picture caches.
#include "tests/cloud/CloudFixture.h"

namespace
{
using json = nlohmann::json;

// The tests write the document, the tree properties and the picture caches by hand, call one
// selection operation on the message thread and read the same places back. The processor is not
// logged in by the fixture.
struct Selection : CloudTest
{
    void SetUp() override
    {
        CloudTest::SetUp();
        processor = makeProcessor();
    }

    void setDocument (const json& document)
    {
        const juce::ScopedLock sl (processor->stateLock);
        processor->projectsDocument = document;
    }

    juce::String property (const char* key)
    {
        const juce::ScopedLock sl (processor->stateLock);
        return processor->valueTreeState.state.getProperty (key, "<none>").toString();
    }

    // Fills both caches under the same key. The image is only a marker whose presence counts.
    void cacheOnePicture()
    {
        const juce::ScopedLock sl (processor->stateLock);
        processor->pictureImages["x"] = StoredPicture::ofImage (juce::Image (juce::Image::RGB, 2, 2, true));
        processor->pictureDataUrls["x"] = "data:image/jpeg;base64,";
    }

    // Counts the images alone; the data URLs are not looked at.
    size_t cachedPictures()
    {
        const juce::ScopedLock sl (processor->stateLock);
        return processor->pictureImages.size();
    }
};

// Wraps the versions in a document with the single project "p". They may be any JSON value, also
// an array or null, which the malformed rows use.
json withVersions (const json& versions)
{
    return { { "projects", { { "p", { { "versions", versions } } } } } };
}

// One document, the project asked for and the version expected from it, where nullopt means that
// no version qualifies.
struct LatestCase
{
    const char* name;
    json document;
    const char* projectId;
    std::optional<juce::String> expected;
};

std::vector<LatestCase> latestCases()
{
    // Builds a version that has nothing but its time, since that is all the choice depends on.
    const auto at = [] (const char* time) { return json { { "inserted_at", time } }; };
    // Times are compared as texts, so "2024-01-01T10" is later than "2024-01-01". Equal times keep
    // the smaller key, here "a" although "b" is written first. In an array the index serves as the
    // id, so a later second element gives "1". Versions without a text in inserted_at are passed
    // over: 5 loses to "1999". An empty key, or any level of the document that is missing or of
    // the wrong type, gives nullopt and no error.
    return {
        { "b later", withVersions ({ { "a", at ("2024-01-01T10:00:00") }, { "b", at ("2024-01-02T10:00:00") } }), "p", "b" },
        { "a later", withVersions ({ { "a", at ("2024-03-01T10:00:00") }, { "b", at ("2024-01-02T10:00:00") } }), "p", "a" },
        { "equal texts keep the smaller key", withVersions ({ { "b", at ("2024-01-01") }, { "a", at ("2024-01-01") } }), "p", "a" },
        { "longer text with the same start is later", withVersions ({ { "a", at ("2024-01-01T10") }, { "b", at ("2024-01-01") } }), "p", "a" },
        { "array", withVersions (json::array ({ at ("2024-01-02"), at ("2024-01-01") })), "p", "0" },
        { "array, second later", withVersions (json::array ({ at ("2024-01-01"), at ("2024-01-02") })), "p", "1" },
        { "empty best is replaced", withVersions ({ { "a", at ("") }, { "b", at ("2000") } }), "p", "b" },
        { "no inserted_at", withVersions ({ { "a", json::object() }, { "b", { { "title", "B" } } } }), "p", std::nullopt },
        { "inserted_at not a text is skipped", withVersions ({ { "a", { { "inserted_at", 5 } } }, { "b", at ("1999") } }), "p", "b" },
        { "versions not objects", withVersions (json::array ({ 1, "x" })), "p", std::nullopt },
        { "empty versions", withVersions (json::object()), "p", std::nullopt },
        { "versions null", withVersions (nullptr), "p", std::nullopt },
        { "empty key", withVersions ({ { "", at ("2024") } }), "p", std::nullopt },
        { "project absent", withVersions ({ { "a", at ("2024") } }), "q", std::nullopt },
        { "project without versions", { { "projects", { { "p", json::object() } } } }, "p", std::nullopt },
        { "project not an object", { { "projects", { { "p", 3 } } } }, "p", std::nullopt },
        { "projects an array", { { "projects", json::array() } }, "p", std::nullopt },
        { "no document", nullptr, "p", std::nullopt },
    };
}
} // namespace

TEST_F (Selection, FindLatestVersionId)
{
    for (const auto& c : latestCases())
    {
        SCOPED_TRACE (c.name);
        setDocument (c.document);
        // Declared inside the loop, so a row cannot pass on the result of the row before it.
        std::optional<juce::String> found;
        onMessageThread ([&] (auto& p) { found = p.findLatestVersionId (c.projectId); });
        EXPECT_EQ (found, c.expected);

        // The lookup inserts nothing.
        const juce::ScopedLock sl (processor->stateLock);
        // Reading a missing key with operator[] on a non-const json object would add it as null.
        // In the row "project absent" that would leave a "q" in the document.
        EXPECT_EQ (processor->projectsDocument, c.document);
    }
}

// The cached picture and the account "old" serve as markers: a real change of track would empty
// the cache and record the account anew.
TEST_F (Selection, SelectingTheSameTrackChangesNothing)
{
    setStateProperty ("selectedTrackId", "t");
    setStateProperty ("selectedUserAccountId", "old");
    cacheOnePicture();

    TriggerRecorder triggers (*processor);
    onMessageThread ([] (auto& p) { p.setSelectedTrackId ("t"); });
    // Triggers may arrive through the message queue, so it is emptied before the test claims that
    // there were none.
    TestEnvironment::drainMessageThread();

    EXPECT_EQ (cachedPictures(), 1u);
    EXPECT_EQ (property ("selectedUserAccountId"), "old");
    EXPECT_TRUE (triggers.values().empty());
}

TEST_F (Selection, SelectingNoTrackEmptiesThePicturesAndRecordsTheAccount)
{
    // Only a text is recorded as the account. A number such as 42 is not converted to "42" but
    // gives an empty text, just like null.
    for (const auto& [account, expected] : { std::pair { json ("account-7"), "account-7" }, { json (42), "" }, { json(), "" } })
    {
        SCOPED_TRACE (account.dump());
        setStateProperty ("mode", 1);
        setStateProperty ("selectedTrackId", "t");
        cacheOnePicture();
        {
            // The account is taken from the status at the time of the selection, so it has to be
            // in place before the call.
            const juce::ScopedLock sl (processor->stateLock);
            processor->appState["status"]["userAccountId"] = account;
        }

        TriggerRecorder triggers (*processor);
        onMessageThread ([] (auto& p) { p.setSelectedTrackId (""); });
        TestEnvironment::drainMessageThread();

        EXPECT_EQ (cachedPictures(), 0u);
        EXPECT_EQ (property ("selectedTrackId"), "");
        EXPECT_EQ (property ("selectedUserAccountId"), expected);
        // With no track selected there is nothing to fetch, so emptying the caches must not start
        // a download.
        EXPECT_EQ (processor->downloadPool.getNumJobs(), 0);
        ASSERT_FALSE (triggers.values().empty());
        // The last trigger is a number, the mark of a refresh without a key. Either integer width
        // is accepted.
        EXPECT_TRUE (triggers.values().back().isInt64() || triggers.values().back().isInt());
    }
}

// Selecting "p" compares "2024-01-01" with "2024-02-01" and so takes v2. The track is emptied
// because it belonged to the earlier selection.
TEST_F (Selection, SelectProjectTakesTheLatestVersionAndNoTrack)
{
    const auto at = [] (const char* time) { return json { { "inserted_at", time } }; };
    setDocument ({ { "projects", { { "p", { { "versions", { { "v1", at ("2024-01-01") }, { "v2", at ("2024-02-01") } } } } },
                                   { "bare", json::object() } } } });
    setStateProperty ("mode", 1);
    // All three start with values of another project, so a property that selectProject leaves
    // alone would be noticed.
    setStateProperty ("selectedProjectId", "other");
    setStateProperty ("selectedVersionId", "ov");
    setStateProperty ("selectedTrackId", "ot");
    cacheOnePicture();

    onMessageThread ([] (auto& p) { p.selectProject ("p"); });
    EXPECT_EQ (property ("selectedProjectId"), "p");
    EXPECT_EQ (property ("selectedVersionId"), "v2");
    EXPECT_EQ (property ("selectedTrackId"), "");
    EXPECT_EQ (cachedPictures(), 0u);

    // "bare" has no versions, so the version must become empty. Keeping v2 would leave a version
    // that belongs to "p".
    onMessageThread ([] (auto& p) { p.selectProject ("bare"); });
    EXPECT_EQ (property ("selectedProjectId"), "bare");
    EXPECT_EQ (property ("selectedVersionId"), "");
    EXPECT_EQ (property ("selectedTrackId"), "");
}

// Version, track and picture are the markers here. Running the selection again would empty the
// track and the cache, so selecting the current project has to end before it touches anything.
TEST_F (Selection, SelectingTheSameProjectChangesNothing)
{
    setStateProperty ("selectedProjectId", "p");
    setStateProperty ("selectedVersionId", "v");
    setStateProperty ("selectedTrackId", "t");
    cacheOnePicture();

    // Created after the properties are set, so that only triggers of selectProject itself can
    // appear.
    TriggerRecorder triggers (*processor);
    onMessageThread ([] (auto& p) { p.selectProject ("p"); });
    TestEnvironment::drainMessageThread();

    EXPECT_EQ (property ("selectedVersionId"), "v");
    EXPECT_EQ (property ("selectedTrackId"), "t");
    EXPECT_EQ (cachedPictures(), 1u);
    EXPECT_TRUE (triggers.values().empty());
}
