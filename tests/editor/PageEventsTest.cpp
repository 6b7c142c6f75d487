// What the page hears: the trigger listener's table, the payloads, the initialisation data and
// the window size the editor keeps in the tree.
#include "editor/PageJson.h"
#include "tests/editor/EditorFixture.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Names = std::vector<std::string>;

namespace
{
// The two texts differ in type and data, so a payload shows which of the two maps it was built
// from.
const char* const thumbnail = "data:image/jpeg;base64,AAAA";
const char* const fullSize = "data:image/png;base64,BBBB";

// Writes the maps directly and raises no trigger, so the caller decides when the editor looks at
// them. Passing false adds no full-size copy but does not remove one that is already there.
void putPictures (KelvoroAudioProcessor& processor, bool withFullSize)
{
    TestEnvironment::runOnMessageThread ([&] {
        const juce::ScopedLock sl (processor.stateLock);
        processor.pictureDataUrls["p1"] = thumbnail;
        if (withFullSize)
            processor.pictureDataUrlsHD["p1"] = fullSize;
    });
}
} // namespace

// Each row gets a fresh processor and editor, raises one trigger and compares the names of the
// events in order. A null trigger stands for the call without an argument; a void mode stands for
// a tree that has no mode property.
TEST_F (EditorTest, TriggerValuesBecomeEvents)
{
    // A refresh in cloud mode names the projects and no picture document, even when both maps hold
    // a picture. In local mode the picture documents take the place of the projects, and the
    // full-size one joins them when its map has an entry.
    const Names cloudRefresh { "appPropertiesUpdate", "parametersUpdate", "statusUpdate", "projectsUpdate" };
    const Names localRefresh { "appPropertiesUpdate", "parametersUpdate", "statusUpdate",
                               "localPicturesUpdate", "cachedPicturesUpdate" };
    const Names localRefreshHD { "appPropertiesUpdate", "parametersUpdate", "statusUpdate",
                                 "localPicturesUpdate", "cachedPicturesUpdate", "cachedPicturesHDUpdate" };

    const struct { const char* trigger; juce::var mode; bool fullSize; int toasts; Names expected; } cases[] = {
        { "projects", 1, false, 0, { "projectsUpdate" } },
        { "toasts", 1, false, 0, {} },
        { "toasts", 2, false, 3, { "displayToast", "displayToast", "displayToast" } },
        { "pictures", 2, false, 0, { "localPicturesUpdate", "cachedPicturesUpdate" } },
        { "pictures", 2, true, 0, { "localPicturesUpdate", "cachedPicturesUpdate", "cachedPicturesHDUpdate" } },
        { "pictures", 1, true, 0, { "cachedPicturesUpdate" } },
        { "pictures", juce::var(), true, 0, { "cachedPicturesUpdate" } },   // no mode reads as cloud
        { "picturesHD", 1, false, 0, {} },
        { "picturesHD", 2, true, 0, { "cachedPicturesHDUpdate" } },
        { nullptr, 1, true, 0, cloudRefresh },                               // a random number
        { nullptr, 2, false, 0, localRefresh },
        { nullptr, 2, true, 0, localRefreshHD },
        { "", 1, false, 0, cloudRefresh },
        { "Projects", 1, false, 0, cloudRefresh },                           // exact comparison
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.trigger ? c.trigger : "<number>") << " mode " << c.mode.toString()
                                         << (c.fullSize ? " full size" : "") << " toasts " << c.toasts);
        // The editor refers to the processor, so it has to go first. Both are built anew because a
        // picture document the previous row had sent would otherwise be held back in this one.
        editor.reset();
        processor.reset();
        processor = makeProcessor();
        openEditor();

        // Removing the property is what makes it absent; the row checks the fallback for a missing
        // mode, not a stored value.
        if (c.mode.isVoid())
            TestEnvironment::runOnMessageThread ([&] { processor->valueTreeState.state.removeProperty ("mode", nullptr); });
        else
            setTreeProperty ("mode", c.mode);

        // Pictures and toasts are in place before the recorded trigger. One trigger has to empty
        // the whole toast queue: three toasts pushed give three displayToast events.
        putPictures (*processor, c.fullSize);
        for (int i = 0; i < c.toasts; ++i)
            processor->pushToast ("info", "toast " + std::to_string (i));

        // The null row needs its own branch, since building a std::string from a null pointer is
        // undefined.
        const auto events = eventsOf ([&] {
            if (c.trigger != nullptr)
                processor->triggerChange (std::string (c.trigger));
            else
                processor->triggerChange();
        });

        std::vector<std::string> names;
        for (const auto& e : events)
            names.push_back (e.name);
        // Order and count both matter here: an extra event fails the row, and an empty list means
        // that nothing may be sent.
        EXPECT_THAT (names, ElementsAreArray (c.expected));
    }
}

// The page keeps what it has when an event does not come: a picture document it already holds
// is not built or sent again, whatever raised the trigger; one that changed is, and so is every
// document the page asks for itself, or after it loaded again.
TEST_F (EditorTest, APictureDocumentIsSentOnlyWhenThePageDoesNotHoldIt)
{
    // These are the orders in local mode. A refresh shrinks to its first three events once the
    // page holds all three picture documents.
    const Names all { "localPicturesUpdate", "cachedPicturesUpdate", "cachedPicturesHDUpdate" };
    const Names refresh { "appPropertiesUpdate", "parametersUpdate", "statusUpdate" };
    const auto folder = TestEnvironment::home().getChildFile ("saved-pictures");

    // Saving to a folder on, so that each picture has a full-size copy; an editor opened after
    // the picture came has sent nothing yet.
    setTreeProperty ("mode", 2);
    // The settings come before the picture, because the full-size copy is made only if saving is
    // already on when the picture is added.
    TestEnvironment::runOnMessageThread ([&] {
        auto* settings = processor->appProperties.getUserSettings();
        settings->setValue ("localSave", "1");
        settings->setValue ("localSaveFolder", folder.getFullPathName());
        processor->addLocalPicture ("p1", pngDataUrl());
    });
    // Work that the added picture left on the message thread is done before the new editor opens,
    // so it cannot show up among the events of the first step.
    TestEnvironment::drainMessageThread();
    openEditor();

    // Runs the work, records what the page hears meanwhile and keeps just the names, in the order
    // sent.
    const auto names = [&] (std::function<void()> work) {
        std::vector<std::string> result;
        for (const auto& e : eventsOf (std::move (work)))
            result.push_back (e.name);
        return result;
    };
    const auto pictures = [&] { processor->triggerChange ("pictures"); };
    const auto tick = [&] { processor->triggerChange(); };

    // Each action raises the triggers the plug-in raises for it.
    const struct { const char* what; std::function<void()> act; Names expected; } steps[] = {
        { "the first trigger", pictures, all },
        { "the same trigger again", pictures, {} },
        { "a refresh, as the 30 s tick raises", tick, refresh },
        { "a description saved", [&] { processor->editLocalDescription ("p1", "five!"); }, { "localPicturesUpdate" } },
        { "a move that moves nothing", [&] { processor->moveLocalPictureToPosition ("p1", 0); }, {} },
        { "a full-size copy replaced", [&] {
              {
                  // The inner braces release the lock before the trigger below is raised, so the
                  // listener does not run inside this locked block.
                  const juce::ScopedLock sl (processor->stateLock);
                  processor->pictureDataUrlsHD["p1"] = "data:image/png;base64,BBBB";
              }
              // Writing the map directly tells the editor nothing, so the trigger is raised by
              // hand.
              processor->triggerChange ("picturesHD");
          }, { "cachedPicturesHDUpdate" } },
        { "a second picture", [&] { processor->addLocalPicture ("p2", pngDataUrl (4, 4)); },
          { "appPropertiesUpdate", "parametersUpdate", "statusUpdate", "localPicturesUpdate", "cachedPicturesUpdate",
            "cachedPicturesHDUpdate", "displayToast" } },
        { "a move", [&] { processor->moveLocalPictureToPosition ("p2", 0); }, { "localPicturesUpdate" } },
        { "the page asks for its pictures", [&] { editor->sendLocalPictures(); }, all },
        { "the page loaded again", [&] { editor->pageLoaded(); pictures(); }, all },
        { "a delete", [&] { processor->deleteLocalPicture ("p1"); }, all },
    };

    // The steps share one processor and build on each other: what a step expects depends on what
    // the earlier ones sent. Saving the description, for example, yields just localPicturesUpdate
    // because the page already holds both maps. They cannot be reordered or run singly.
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        EXPECT_THAT (names (step.act), ElementsAreArray (step.expected));
    }

    // What was sent last is what the store holds now.
    const auto last = eventsOf ([&] { editor->sendLocalPictures(); });
    // The checks below index into the list, so a wrong count has to stop the test here. Entry 1 is
    // the thumbnail map and entry 2 the full-size map.
    ASSERT_EQ (last.size(), 3u);
    EXPECT_EQ (last[1].json, editor->getCachedPicturesJson().toStdString());
    EXPECT_FALSE (nlohmann::json::parse (last[2].json).contains ("p1"));
    EXPECT_TRUE (nlohmann::json::parse (last[2].json).contains ("p2"));
}

// Each data URL crosses to the web view once: a map's event carries only what the page's
// context does not hold, and the page still gets the whole map's text. What leaves the maps
// leaves the context; a page that loaded again gets everything again.
TEST_F (EditorTest, EachDataUrlCrossesToTheWebViewOnce)
{
    // Cloud mode does not silence picturesHD: the event comes as long as the full-size map has
    // entries.
    setTreeProperty ("mode", 1);
    // Each URL is 100,023 characters, a 23-character prefix and 100,000 repeated ones, so the
    // script's size tells how many URLs it carried: two take it past 200,000 bytes, one leaves it
    // below 110,000.
    const auto big = [] (char c) { return "data:image/jpeg;base64," + juce::String::repeatedString (juce::String::charToString (c), 100000); };
    const auto put = [&] (const char* id, char c) {
        TestEnvironment::runOnMessageThread ([&] {
            const juce::ScopedLock sl (processor->stateLock);
            processor->pictureDataUrlsHD[id] = big (c);
        });
    };
    const auto send = [&] { return eventsOf ([&] { processor->triggerChange ("picturesHD"); }); };
    // Builds the whole map's text independently of what was sent before. The map must not be empty
    // here: without a first key the JSON value would stay null and print as null instead of {}.
    const auto expected = [&] {
        juce::String text;
        TestEnvironment::runOnMessageThread ([&] {
            const juce::ScopedLock sl (processor->stateLock);
            text = PageJson::compact ([&] {
                nlohmann::json object;
                for (const auto& [id, url] : processor->pictureDataUrlsHD)
                    object[id.toStdString()] = url.toStdString();
                return object;
            }());
        });
        return text.toStdString();
    };

    put ("a", 'A');
    put ("b", 'B');
    auto events = send();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].json, expected());
    // Both URLs are new to the page, so the script has to carry at least 2 x 100,023 bytes.
    EXPECT_GT (editor->scriptBytes, 200000u);

    put ("c", 'C');
    events = send();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].json, expected());
    // The page still reads all three entries, over 300,000 characters, while the script brings
    // about 100,000 of them; a and b come from the page's context.
    EXPECT_LT (editor->scriptBytes, 110000u) << "only the new picture's data URL";
    // One entry for each data URL in the map: a, b and c.
    EXPECT_EQ (editor->context.size(), 3u);

    // Covers both ways a URL can go out of use: its id is erased, or its id stays and gets another
    // picture. Comparing ids alone would miss the second.
    TestEnvironment::runOnMessageThread ([&] {
        const juce::ScopedLock sl (processor->stateLock);
        processor->pictureDataUrlsHD.erase ("a");
        processor->pictureDataUrlsHD["b"] = big ('D');   // the same id, another picture
    });
    events = send();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].json, expected());
    // The old URLs of a and b are gone and the new one of b has come in, which takes the context
    // from three entries to two: b and c.
    EXPECT_EQ (editor->context.size(), 2u);

    // A reload has two sides: the editor forgets what it sent and the page loses what it kept.
    // Clearing the context alone is the different case tested at the end.
    TestEnvironment::runOnMessageThread ([&] { editor->pageLoaded(); editor->context.clear(); });
    events = send();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].json, expected());
    EXPECT_GT (editor->scriptBytes, 200000u);

    // A context that lost its data URLs unseen refuses the next event; the one after it brings
    // everything again.
    put ("e", 'E');
    // Here the editor is not told, so it still counts b and c as held and sends a script that
    // relies on them. The new picture e matters: with an unchanged map no event would be due, and
    // the empty result would prove nothing.
    TestEnvironment::runOnMessageThread ([&] { editor->context.clear(); });
    EXPECT_TRUE (send().empty());
    // Nothing changed in the map and no reload was reported, so this event shows that the refusal
    // itself made the editor start over.
    events = send();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].json, expected());
}

// In cloud mode the thumbnails follow the same rule.
TEST_F (EditorTest, CloudThumbnailsAreSentOnlyWhenChanged)
{
    setTreeProperty ("mode", 1);
    // The full-size copy is there as well, yet the pictures trigger yields a single event in cloud
    // mode, the thumbnails.
    putPictures (*processor, true);

    const auto trigger = [&] { return eventsOf ([&] { processor->triggerChange ("pictures"); }).size(); };
    EXPECT_EQ (trigger(), 1u);
    EXPECT_EQ (trigger(), 0u);

    TestEnvironment::runOnMessageThread ([&] {
        const juce::ScopedLock sl (processor->stateLock);
        processor->pictureDataUrls.erase ("p1");
    });
    const auto events = eventsOf ([&] { processor->triggerChange ("pictures"); });
    ASSERT_EQ (events.size(), 1u);
    // Losing the last thumbnail counts as a change. The empty map is sent as {}, so that the page
    // drops the picture it still shows; an empty full-size map, by contrast, sends no event.
    EXPECT_EQ (events[0].json, "{}");
}

TEST_F (EditorTest, ToastsAreSentOldestFirstAndLeaveTheQueue)
{
    for (const auto* message : { "first", "second", "third" })
        processor->pushToast ("error", message);

    const auto events = eventsOf ([&] { processor->triggerChange ("toasts"); });
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0].json, R"({"message":"first","type":"error"})");
    EXPECT_EQ (events[2].json, R"({"message":"third","type":"error"})");
    // Sending takes the toasts out of the queue, so a later trigger does not show them again.
    EXPECT_TRUE (processor->takePendingToasts().empty());
}

// The text null is the one trigger value that is ignored; other unknown texts, even an empty one,
// cause a refresh.
TEST_F (EditorTest, NullAloneSendsNothingAndChildTreesCount)
{
    EXPECT_TRUE (eventsOf ([&] { setTreeProperty ("trigger", "null"); }).empty());

    // The child is attached before its property is set, because a listener on the root hears
    // property changes only of trees that are already below it.
    const auto events = eventsOf ([&] {
        const juce::ScopedLock sl (processor->stateLock);
        juce::ValueTree child ("child");
        processor->valueTreeState.state.appendChild (child, nullptr);
        child.setProperty ("trigger", "projects", nullptr);
    });
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].name, "projectsUpdate");
}

TEST_F (EditorTest, PayloadsCarryWholeDocuments)
{
    // A token has to be set, or the checks that it stays out of the payload would pass without
    // testing anything.
    processor->setUserToken ("the-token");
    TestEnvironment::runOnMessageThread ([&] { processor->appProperties.getUserSettings()->setValue ("versionNumber", 3); });

    const auto events = eventsOf ([&] {
        editor->sendAppProperties();
        editor->sendStatus();
        editor->sendProjects();
        editor->sendCachedPictures();
        editor->sendCachedPicturesHD();   // no full-size pictures: no event
        editor->sendLocalPictures();      // cloud mode
    });

    // Six calls give six events, but not one each: the full-size call sends none, and the local
    // call sends two, its own document and then the thumbnails.
    ASSERT_THAT (events.size(), 6u);
    EXPECT_EQ (events[0].name, "appPropertiesUpdate");
    // The number 3 stored above comes out as the text "3", since the settings keep their values as
    // strings.
    EXPECT_THAT (events[0].json, ::testing::HasSubstr ("\"versionNumber\": \"3\""));
    EXPECT_THAT (events[0].json, ::testing::Not (::testing::HasSubstr ("userToken")));
    EXPECT_THAT (events[0].json, ::testing::Not (::testing::HasSubstr ("the-token")));

    EXPECT_EQ (events[1].name, "statusUpdate");
    const auto status = nlohmann::json::parse (events[1].json);
    EXPECT_TRUE (status.contains ("status") && status["status"].contains ("logged")) << events[1].json;

    EXPECT_EQ (events[2].name, "projectsUpdate");
    EXPECT_EQ (events[2].json, "null");
    EXPECT_EQ (events[3].name, "cachedPicturesUpdate");
    EXPECT_EQ (events[3].json, "{}");
    EXPECT_EQ (events[4].name, "localPicturesUpdate");
    EXPECT_EQ (events[4].json, "null");
    // The thumbnails go out a second time although they did not change: a direct request skips the
    // check for what the page already holds.
    EXPECT_EQ (events[5].name, "cachedPicturesUpdate");

    putPictures (*processor, true);
    const auto pictures = eventsOf ([&] { editor->sendCachedPictures(); editor->sendCachedPicturesHD(); });
    ASSERT_EQ (pictures.size(), 2u);
    EXPECT_EQ (pictures[0].json, R"({"p1":"data:image/jpeg;base64,AAAA"})");
    EXPECT_EQ (pictures[1].json, R"({"p1":"data:image/png;base64,BBBB"})");
}

TEST_F (EditorTest, EveryTextSentIsAscii)
{
    // The same text goes into a toast, a setting, a tree property, a picture id and a project
    // name, so that each kind of document built from them has something to escape.
    const auto text = nonAsciiText();
    processor->pushToast ("info", text.toStdString());
    TestEnvironment::runOnMessageThread ([&] {
        processor->appProperties.getUserSettings()->setValue ("localSaveFolder", text);
        const juce::ScopedLock sl (processor->stateLock);
        processor->valueTreeState.state.setProperty ("localTrackTitle", text, nullptr);
        processor->pictureDataUrls[text] = thumbnail;
        processor->projectsDocument = { { "projects", { { text.toStdString(), nlohmann::json::object() } } } };
    });

    const auto events = eventsOf ([&] { processor->triggerChange ("toasts"); processor->triggerChange(); processor->triggerChange ("pictures"); });
    // In cloud mode the three triggers give one toast, four refresh events and one thumbnail map,
    // six in all.
    ASSERT_GE (events.size(), 6u);

    for (const auto& e : events)
    {
        // Plain char may be signed, in which case a byte such as 0xc3 is negative and would pass
        // the comparison without the cast.
        for (const auto c : e.json)
            ASSERT_TRUE ((unsigned char) c < 0x80) << e.name << ": " << e.json;
        // A failed parse gives a void var, but so does the text null. The projects document filled
        // in above keeps that payload from being null.
        EXPECT_EQ (juce::JSON::parse (juce::String (e.json)).isVoid(), false) << e.json;
    }

    // The toasts trigger came first, so entry 0 is the toast; parsing it has to turn the escapes
    // back into the original text.
    EXPECT_EQ (nlohmann::json::parse (events[0].json)["message"], text.toStdString());
}

TEST_F (EditorTest, InitialisationDataIsASnapshotInSixEntries)
{
    processor->setUserToken ("the-token");
    auto data = editor->browserOptions().getInitialisationData();

    std::vector<std::string> keys;
    for (const auto& [key, value] : data)
    {
        // The values are JSON texts, not objects, so the page has to parse each one itself.
        keys.push_back (key.toStdString());
        EXPECT_TRUE (value.isString()) << key;
    }

    EXPECT_THAT (keys, ElementsAre ("appProperties", "status", "parameters", "projects", "cachedPictures", "localPictures"));
    EXPECT_FALSE (data[0].second.toString().contains ("userToken"));
    EXPECT_TRUE (data[1].second.toString().startsWith ("{\"status\":{"));
    EXPECT_EQ (data[3].second.toString(), "null");
    EXPECT_EQ (data[4].second.toString(), "{}");
    EXPECT_EQ (data[5].second.toString(), "null");

    // A new editor in local mode starts with the pictures that arrived before it opened.
    setTreeProperty ("mode", 2);
    bool added = false;
    TestEnvironment::runOnMessageThread ([&] { added = processor->addLocalPicture ("pic-1", pngDataUrl()); });
    ASSERT_TRUE (added);
    openEditor();
    data = editor->browserOptions().getInitialisationData();
    // The picture went in as PNG and its thumbnail comes out as JPEG, so the prefix also shows
    // that it was encoded anew.
    EXPECT_TRUE (data[4].second.toString().contains ("\"pic-1\":\"data:image/jpeg;base64,")) << data[4].second.toString();
    EXPECT_TRUE (nlohmann::json::parse (data[5].second.toString().toStdString()).contains ("pic-1")) << data[5].second.toString();
}

TEST_F (EditorTest, WindowSizeIsKeptInTheTree)
{
    // Missing values give the default 850 x 650, while values that are too small are raised to 600
    // x 500. Text is not treated as missing: "wide" converts to 0 and so ends at the minimum.
    const struct { juce::var width, height; int expectedWidth, expectedHeight; } cases[] = {
        { juce::var(), juce::var(), 850, 650 },
        { 500, 400, 600, 500 },
        { 1200, 900, 1200, 900 },
        { "wide", "high", 600, 500 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width.toString() + "x" + c.height.toString());
        // The old editor is closed before the tree is changed, so the size comes from a new editor
        // reading these values.
        editor.reset();
        TestEnvironment::runOnMessageThread ([&] {
            auto& tree = processor->valueTreeState.state;
            tree.removeProperty ("width", nullptr);
            tree.removeProperty ("height", nullptr);
            if (! c.width.isVoid())
            {
                tree.setProperty ("width", c.width, nullptr);
                tree.setProperty ("height", c.height, nullptr);
            }
        });
        openEditor();

        int width = 0, height = 0;
        TestEnvironment::runOnMessageThread ([&] { width = editor->getWidth(); height = editor->getHeight(); });
        EXPECT_EQ (width, c.expectedWidth);
        EXPECT_EQ (height, c.expectedHeight);
        // The corrected size is written back: 500 x 400 in the tree reads 600 x 500 once the
        // editor is open.
        EXPECT_EQ (treeProperty ("width"), juce::var (c.expectedWidth));
        EXPECT_EQ (treeProperty ("height"), juce::var (c.expectedHeight));
    }

    TestEnvironment::runOnMessageThread ([&] { editor->setSize (900, 700); });
    EXPECT_EQ (treeProperty ("width"), juce::var (900));
    EXPECT_EQ (treeProperty ("height"), juce::var (700));
}

// Host threads write the tree and the settings while editors open, answer and close: a race
// here shows under ThreadSanitizer. The plain editor, as hosts have it: a subclass's vtable
// would be swapped back while a host thread may still call the listener.
TEST_F (EditorTest, HostThreadWritesMeanwhileEditorsComeAndGo)
{
    editor.reset();
    std::atomic<bool> writing { true };
    std::thread host ([&] {
        for (int i = 0; writing; ++i)
        {
            {
                // The inner scope limits the lock to the tree write; the settings are written
                // after it is released.
                const juce::ScopedLock sl (processor->stateLock);
                processor->valueTreeState.state.setProperty ("localTrackTitle", "Track " + juce::String (i), nullptr);
            }
            processor->appProperties.getUserSettings()->setValue ("resizeMaxDimensionLocal", juce::String (i));
        }
    });

    for (int i = 0; i < 20; ++i)
    {
        TestEnvironment::runOnMessageThread ([&] {
            // The editor is built, used and destroyed within one call on the message thread, so
            // each of the 20 rounds covers its whole life while the host thread keeps writing.
            KelvoroAudioProcessorEditor plain (*processor);
            plain.sendAppProperties();
        });
    }

    // The flag has to fall before the join, or the loop would never end and the join would wait
    // forever. The join in turn has to come before the test returns, because the thread uses its
    // locals by reference.
    writing = false;
    host.join();
}
