// The page's 25 native functions: registration, completion and what each one changes.
#include "editor/NativeFunctions.h"
#include "tests/editor/EditorFixture.h"

#include <gmock/gmock.h>

#include <set>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace
{
// makeNativeFunctions must yield exactly this sequence. A function added there has to be added
// here at the same position, or the order test fails. The completion test loops over this list
// too, so a new name is then also called with missing and surplus arguments.
const std::vector<std::string> registrationOrder {
    "sendAppProperties", "sendStatus", "sendParameters", "sendProjects", "syncProjects", "sendLocalPictures",
    "loginWithToken", "logout", "toggleMode", "editAppProperty", "setSelectedProjectId", "setSelectedVersionId",
    "setSelectedTrackId", "createProject", "createTrack", "editPictureDescription", "setLocalTrackTitle",
    "editLocalDescription", "deleteLocalPicture", "moveLocalPictureToPosition", "addLocalPicture",
    "downloadPicture", "openInFullscreen", "closeFullscreen", "openToExternal"
};

struct NativeFunctionTest : EditorTest
{
    // The count sits beside the value so that a completion that never came (calls 0, value void)
    // or came twice can be told from a proper one.
    struct Completion
    {
        int calls = 0;
        juce::var value;
    };

    // Calls the function as the web view does and returns how it completed.
    Completion call (const std::string& name, juce::Array<juce::var> arguments = {})
    {
        // The completion lambda refers to this local. The helper therefore relies on the function
        // completing before runOnMessageThread returns, and a function that kept its completion
        // for later would break it.
        Completion completion;
        TestEnvironment::runOnMessageThread ([&] {
            // The list is built anew for each call. A name that is not in it runs nothing and
            // leaves calls at 0, so a misspelt name shows up only where a test checks calls, value
            // or the resulting state.
            for (auto& entry : makeNativeFunctions (*editor))
                if (entry.name.toString().toStdString() == name)
                    entry.function (arguments, [&] (juce::var value) { ++completion.calls; completion.value = value; });
        });
        return completion;
    }

    juce::String setting (const juce::String& key)
    {
        juce::String value;
        TestEnvironment::runOnMessageThread ([&] { value = processor->appProperties.getUserSettings()->getValue (key, "<none>"); });
        return value;
    }
};
} // namespace

TEST_F (NativeFunctionTest, AllAreRegisteredOnceInOrder)
{
    // A vector keeps order and duplicates, so a name registered twice fails the comparison with
    // registrationOrder.
    std::vector<std::string> names;
    TestEnvironment::runOnMessageThread ([&] {
        for (const auto& entry : makeNativeFunctions (*editor))
            names.push_back (entry.name.toString().toStdString());
    });
    EXPECT_THAT (names, ElementsAreArray (registrationOrder));

    // The browser options are compared as a set: here only membership counts, that is, whether
    // every function in the list reached the web view's options and nothing else did.
    std::set<std::string> registered;
    TestEnvironment::runOnMessageThread ([&] {
        const auto options = editor->browserOptions();
        for (const auto& [name, function] : options.getNativeFunctions())
            registered.insert (name.toString().toStdString());
    });
    EXPECT_EQ (registered, std::set<std::string> (registrationOrder.begin(), registrationOrder.end()));
}

TEST_F (NativeFunctionTest, EachCompletesExactlyOnceWithMissingOrExtraArguments)
{
    // These three report whether they succeeded, and neither argument list below gives them usable
    // input, so false is expected from them. For the other names the count is 0 and true is
    // expected.
    const std::set<std::string> returnsItsResult { "createProject", "createTrack", "addLocalPicture" };
    juce::Array<juce::var> extra;
    for (int i = 0; i < 6; ++i)
        extra.add (juce::var ("extra"));

    for (const auto& name : registrationOrder)
    {
        for (const auto& arguments : { juce::Array<juce::var>(), extra })
        {
            SCOPED_TRACE (name + " with " + std::to_string (arguments.size()) + " arguments");
            const auto completion = call (name, arguments);
            EXPECT_EQ (completion.calls, 1);
            // A void value would also convert to false and so pass for the three functions that
            // are expected to fail. Checking the type first rules that out.
            ASSERT_TRUE (completion.value.isBool());
            // Missing titles and a data URL that does not decode fail; everything else reports true.
            EXPECT_EQ ((bool) completion.value, returnsItsResult.count (name) == 0);
        }
    }

    // The loop also called editAppProperty with "extra" as both key and value. A key outside the
    // page's settings must leave no entry behind.
    EXPECT_EQ (setting ("extra"), "<none>");
}

TEST_F (NativeFunctionTest, EditAppPropertyStoresTextAndOnlyThePageSettings)
{
    // Set beforehand so that the last check can show that the attempt to overwrite userToken
    // changed nothing.
    processor->setUserToken ("kept-token");

    // The stored column is the text expected in the settings: true becomes "1", false "0", and the
    // number 1500 and the text "800" keep their digits. A nullptr means that nonAsciiText() itself
    // is expected back unchanged.
    const struct { juce::var key, value; const char* stored; } cases[] = {
        { "resize", true, "1" },
        { "localSave", false, "0" },
        { "resizeMaxDimensionLocal", 1500, "1500" },
        { "resizeMaxDimensionCloud", "800", "800" },
        { "localSaveFolder", nonAsciiText(), nullptr },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (call ("editAppProperty", { c.key, c.value }).calls, 1);
        EXPECT_EQ (setting (c.key.toString()), c.stored != nullptr ? juce::String (c.stored) : nonAsciiText()) << c.key.toString();
    }

    // These keys are not the page's to change. The call still has to complete once, so the refusal
    // is visible only in the settings.
    for (const auto* key : { "userToken", "baseUrl", "versionNumber", "mode" })
    {
        EXPECT_EQ (call ("editAppProperty", { key, "from-a-script" }).calls, 1);
        EXPECT_NE (setting (key), "from-a-script") << key;
    }

    EXPECT_EQ (processor->getUserToken(), "kept-token");
}

// The calls build on each other. Before 1.9 the mode is 2, so rounding up would leave it at 2 and
// fail, while truncation gives 1. Before "local" it is 2 again, so a stored 0 would show.
TEST_F (NativeFunctionTest, ToggleModeTakesTextOrNumber)
{
    call ("toggleMode", { "2" });
    EXPECT_EQ (treeProperty ("mode"), juce::var (2));
    call ("toggleMode", { 1.9 });   // truncated: 1
    EXPECT_EQ (treeProperty ("mode"), juce::var (1));
    call ("toggleMode", { 2 });
    EXPECT_EQ (treeProperty ("mode"), juce::var (2));
    call ("toggleMode", { "local" });   // 0: no mode
    EXPECT_EQ (treeProperty ("mode"), juce::var (2));
}

TEST_F (NativeFunctionTest, SelectionSettersWriteTheTreeAndSendThreeEvents)
{
    TestEnvironment::runOnMessageThread ([&] {
        const juce::ScopedLock sl (processor->stateLock);
        // v2 has the later inserted_at, so choosing p1 must select v2, although v1 comes first in
        // the document.
        processor->projectsDocument = nlohmann::json::parse (R"({"projects":{"p1":{"versions":{
            "v1":{"inserted_at":"2026-01-01T10:00:00Z"},"v2":{"inserted_at":"2026-03-01T10:00:00Z"}}}}})");
    });

    const std::vector<std::string> selectionEvents { "statusUpdate", "parametersUpdate", "projectsUpdate" };
    // The rows run in order on the same editor, and each starts from the selection the previous
    // one left. The second row names only v1 and expects p1 because the first row selected it. An
    // unknown project id is kept as given, with an empty version.
    const struct { const char* function; juce::var argument; const char* project; const char* version; } cases[] = {
        { "setSelectedProjectId", "p1", "p1", "v2" },
        { "setSelectedVersionId", "v1", "p1", "v1" },
        { "setSelectedProjectId", "p1", "p1", "v2" },   // the same project again: back to the latest
        { "setSelectedVersionId", juce::var(), "p1", "" },
        { "setSelectedProjectId", "", "", "" },
        { "setSelectedProjectId", juce::var(), "", "" },
        { "setSelectedProjectId", "unknown", "unknown", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.function) + " " + c.argument.toString().toStdString());
        // Every row begins with a selected track, so the empty selectedTrackId at the end proves
        // that this call cleared it. Setting it before eventsOf starts keeps this write apart from
        // the recorded call.
        setTreeProperty ("selectedTrackId", "t1");
        std::vector<std::string> names;
        for (const auto& e : eventsOf ([&] { call (c.function, { c.argument }); }))
            names.push_back (e.name);

        // Its own three events come first; the processor's triggers for the cleared track follow.
        ASSERT_GE (names.size(), 3u);
        EXPECT_THAT (std::vector<std::string> (names.begin(), names.begin() + 3), ElementsAreArray (selectionEvents));
        EXPECT_EQ (treeProperty ("selectedProjectId").toString(), c.project);
        EXPECT_EQ (treeProperty ("selectedVersionId").toString(), c.version);
        EXPECT_EQ (treeProperty ("selectedTrackId").toString(), "");
    }
}

TEST_F (NativeFunctionTest, LocalPictureFunctionsReachTheStore)
{
    // Mode 2 is the local mode, the one in which the page works with local pictures.
    setTreeProperty ("mode", 2);
    EXPECT_TRUE ((bool) call ("addLocalPicture", { juce::var ("a"), juce::var (pngDataUrl()) }).value);
    EXPECT_TRUE ((bool) call ("addLocalPicture", { juce::var ("b"), juce::var (pngDataUrl()) }).value);
    EXPECT_FALSE ((bool) call ("addLocalPicture", { juce::var ("c"), juce::var ("data:image/png;base64,bm90IGEgcGljdHVyZQ==") }).value);

    call ("editLocalDescription", { juce::var ("a"), juce::var (nonAsciiText()) });
    // The position is passed as text and must arrive as a number. Of two pictures, a goes to
    // position 1 and b has to end at 0, so a move renumbers the neighbour as well.
    call ("moveLocalPictureToPosition", { "a", "1" });
    auto records = processor->getLocalPicturesJson();
    EXPECT_EQ (records["a"]["description"], nonAsciiText().toStdString());
    EXPECT_EQ (records["a"]["position"], 1);
    EXPECT_EQ (records["b"]["position"], 0);

    call ("deleteLocalPicture", { "b" });
    // Fetched again because records is a copy taken before the deletion.
    records = processor->getLocalPicturesJson();
    EXPECT_FALSE (records.contains ("b"));
    EXPECT_TRUE (records.contains ("a"));
}

TEST_F (NativeFunctionTest, FullscreenShowsTheLargestValidPicture)
{
    // The two widths, 4 and 40, tell which of the two maps a returned image came from.
    const auto small = StoredPicture::ofImage (juce::Image (juce::Image::RGB, 4, 4, true));
    const auto large = StoredPicture::ofImage (juce::Image (juce::Image::RGB, 40, 40, true));
    TestEnvironment::runOnMessageThread ([&] {
        const juce::ScopedLock sl (processor->stateLock);
        processor->pictureImages["both"] = small;
        processor->pictureImagesHD["both"] = large;
        processor->pictureImages["thumbnail"] = small;
        processor->pictureImages["invalid-hd"] = small;
        // An entry that exists but holds no valid picture. The lookup must fall back to the
        // thumbnail, so testing only for the key's presence in pictureImagesHD would not be
        // enough.
        processor->pictureImagesHD["invalid-hd"] = StoredPicture();
    });

    const struct { const char* id; int width; } cases[] = {
        { "both", 40 }, { "thumbnail", 4 }, { "invalid-hd", 4 }, { "none", 0 },
    };

    for (const auto& c : cases)
    {
        juce::Image image;
        // Asked directly, because openInFullscreen completes with a plain true and does not tell
        // which picture was chosen.
        TestEnvironment::runOnMessageThread ([&] { image = editor->pictureForFullscreen (c.id); });
        EXPECT_EQ (image.isValid() ? image.getWidth() : 0, c.width) << c.id;
        EXPECT_EQ (call ("openInFullscreen", { c.id }).calls, 1);
    }

    // Starts as true so that the test fails if the check below never runs.
    bool added = true;
    TestEnvironment::runOnMessageThread ([&] {
        const juce::ScopedLock sl (processor->stateLock);
        // Uses count because operator[] on the map would itself insert the entry this test looks
        // for. The id "none" was looked up twice in the loop, once directly and once through
        // openInFullscreen.
        added = processor->pictureImages.count ("none") + processor->pictureImagesHD.count ("none") > 0;
    });
    EXPECT_FALSE (added);   // lookups add no entries
}
