// The account fields, the selection they belong to, and what a logout keeps: no network.
#include "tests/cloud/CloudFixture.h"

namespace
{
using AccountStatus = CloudTest;
using json = nlohmann::json;

// The state properties that make up one selection. A logout clears them together or leaves them
// together.
const char* const selectionKeys[] = { "selectedUserAccountId", "selectedProjectId", "selectedProjectTitle", "selectedVersionId",
                                      "selectedVersionTitle", "selectedTrackId", "selectedTrackTitle" };
} // namespace

TEST_F (AccountStatus, AnotherAccountIsTheSelectionOfSomeoneElseOrOfNobodyLoggedIn)
{
    // An empty selection belongs to nobody and is never foreign. With a selection, the flag is
    // false only when someone is logged in under the same id: "account-1" against "account-1"
    // while logged out still gives true.
    struct Case { const char* selected; bool logged; json accountId; bool fromAnotherAccount; };
    // The last row pins the type as well: the selected text "42" does not match the JSON number
    // 42, so the account counts as another one.
    const Case cases[] = {
        { "", false, nullptr, false },
        { "", true, "account-1", false },
        { "account-1", false, "account-1", true },
        { "account-1", true, "account-1", false },
        { "account-1", true, "account-2", true },
        { "account-1", true, nullptr, true },
        { "42", true, 42, true },
    };

    processor = makeProcessor();

    for (const auto& c : cases)
    {
        // Each row overwrites all three inputs, so one processor can serve the whole table.
        setStateProperty ("selectedUserAccountId", c.selected);
        {
            const juce::ScopedLock sl (processor->stateLock);
            processor->appState["status"]["logged"] = c.logged;
            processor->appState["status"]["userAccountId"] = c.accountId;
        }

        processor->updateAccountStatus();
        EXPECT_EQ (status()["fromAnotherAccount"], c.fromAnotherAccount) << c.selected << " " << c.logged << " " << c.accountId;
    }
}

TEST_F (AccountStatus, ResettingForgetsTheAccount)
{
    processor = makeProcessor();
    setStateProperty ("selectedUserAccountId", "account-1");
    {
        // These values are filled in first so that the checks below show a reset and not just
        // fields that were never set.
        const juce::ScopedLock sl (processor->stateLock);
        processor->userInfo = { { "user", { { "id", "user-1" } } } };
        processor->appState["status"]["logged"] = true;
        processor->appState["status"]["userId"] = "user-1";
    }

    processor->resetAccountStatus();

    const auto s = status();
    EXPECT_EQ (s["logged"], false);
    EXPECT_EQ (s["userAccountId"], nullptr);
    EXPECT_EQ (s["userId"], nullptr);
    EXPECT_EQ (s["userEmail"], nullptr);
    // The reset leaves the selection on "account-1" while nobody is logged in, which is the third
    // row of the table above.
    EXPECT_EQ (s["fromAnotherAccount"], true);
    const juce::ScopedLock sl (processor->stateLock);
    EXPECT_EQ (processor->userInfo, json::object());
}

TEST_F (AccountStatus, ALogoutClearsTheSelectionOnlyInCloudModeWithoutASelectedTrack)
{
    // Mode 1 with an empty track id is the only combination that clears. A selected track or mode
    // 2 keeps both the selection and the projects document.
    struct Case { int mode; const char* track; bool cleared; };
    const Case cases[] = {
        { 1, "", true },
        { 1, "track-1", false },
        { 2, "", false },
        { 2, "track-1", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.mode) + " " + c.track);
        // A new processor for each row keeps the token, selection and document of one logout out
        // of the next.
        processor = makeProcessor();
        onMessageThread ([] (auto& p) { p.setUserToken ("token-1"); });

        // Every key gets a text of its own, so an empty value afterwards can only come from the
        // logout. The loop fills selectedTrackId too, so the row's own track must be set after it.
        for (const auto* key : selectionKeys)
            setStateProperty (key, juce::String ("value of ") + key);

        setStateProperty ("selectedTrackId", c.track);
        setStateProperty ("mode", c.mode);
        setStateProperty ("userEmail", "maker@example.com");
        // A brace list of pairs that begin with a string becomes a JSON object, so this is
        // {"projects":{"p":{"id":"p"}}}.
        const json projects = { { "projects", { { "p", { { "id", "p" } } } } } };
        {
            const juce::ScopedLock sl (processor->stateLock);
            processor->projectsDocument = projects;
        }

        onMessageThread ([] (auto& p) { p.logout(); });

        const juce::ScopedLock sl (processor->stateLock);
        const auto& tree = processor->valueTreeState.state;

        for (const auto* key : selectionKeys)
        {
            // The track id is compared separately below, because in two rows it is empty from the
            // start and its emptiness would say nothing about clearing.
            if (juce::String (key) != "selectedTrackId")
            {
                EXPECT_EQ (tree.getProperty (key).toString().isEmpty(), c.cleared) << key;
            }
        }

        EXPECT_EQ (tree.getProperty ("selectedTrackId").toString(), c.cleared ? "" : c.track);
        EXPECT_EQ (processor->projectsDocument, c.cleared ? json::object() : projects);
        // From here on the expectations don't depend on the row: the user's email and token go at
        // every logout, even when the selection stays.
        EXPECT_EQ (tree.getProperty ("userEmail").toString(), "");
        EXPECT_TRUE (tree.hasProperty ("userId"));
        EXPECT_EQ (processor->baseRequest.headers["Authorization"], "");
        EXPECT_EQ (processor->getUserToken(), "");
    }
}
