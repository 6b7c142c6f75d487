// Moving, describing, deleting and listing local pictures; reloading full-size copies.
#include "core/pictures/PictureCodec.h"
#include "core/PictureFiles.h"
#include "tests/support/PictureFixtures.h"
#include "tests/support/ProcessorFixture.h"

namespace
{
using namespace PictureFixtures;

// Each test gets its own processor and a save folder that does not exist yet, with saving turned
// off until the test asks for it. The tests look straight into the processor's maps, so the
// helpers and the tests take stateLock around each such access.
struct LocalPictures : ProcessorTest
{
    void SetUp() override
    {
        ProcessorTest::SetUp();
        // This picks a free name and creates nothing, so a folder found here later was made by the
        // processor.
        saveFolder = TestEnvironment::home().getChildFile ("local").getNonexistentChildFile ("save", "");
        processor = makeProcessor();
        // Settings live in the processor, so this has to come after makeProcessor.
        setting ("localSave", "0");
    }

    void TearDown() override { processor.reset(); }

    void setting (const char* key, const juce::String& value)
    {
        processor->appProperties.getUserSettings()->setValue (key, value);
    }

    // ASSERT_TRUE in a helper leaves the helper, not the test that called it, so after a refused
    // picture the test goes on with fewer pictures than it listed.
    void add (std::initializer_list<const char*> ids)
    {
        for (auto id : ids)
            ASSERT_TRUE (processor->addPicture (id, dataUrl ("image/gif", gif()), nullptr));
    }

    // Copies the records' positions under the lock, so that callers compare them without holding
    // it. The map is sorted by id, so the order in which a test lists its expected pairs does not
    // matter. A picture without a record does not appear here.
    std::map<std::string, int> positions()
    {
        std::map<std::string, int> result;
        const juce::ScopedLock sl (processor->stateLock);

        for (const auto& [id, record] : processor->localPictureInfos)
            result[id.toStdString()] = record.position;

        return result;
    }

    // Runs the operation on the message thread and tells how many triggers it raised.
    size_t triggersOf (std::function<void()> operation)
    {
        TriggerRecorder recorder (*processor);
        TestEnvironment::runOnMessageThread (operation);
        // One trigger leaves two recorded values, so four values mean two triggers.
        return recorder.values().size() / 2;
    }

    // The path is worked out from the state at each call. Once a test changes instanceId, the same
    // call names another folder.
    juce::File instanceFolder() const
    {
        return saveFolder.getChildFile (processor->valueTreeState.state.getProperty ("instanceId").toString());
    }

    juce::File saveFolder;
    ProcessorPtr processor;
};
} // namespace

// A move takes the picture out of its place and shifts those between the old and the new place by
// one. A move that changes nothing, or that names an unknown id, raises no trigger.
TEST_F (LocalPictures, MovesShiftTheOthersAndKeepTheOrderDense)
{
    using Positions = std::map<std::string, int>;
    // Moving D from 3 to 1 pushes B and C up to 2 and 3. The target is taken as given and not
    // clamped: A moved to 3 among three pictures gets 3 while B and C drop to 0 and 1, and C moved
    // to -1 gets -1 while A and B rise to 1 and 2.
    const struct { std::vector<const char*> ids; const char* moved; int to; Positions expected; size_t triggers; } cases[] = {
        { { "A", "B", "C", "D" }, "D", 1, { { "A", 0 }, { "D", 1 }, { "B", 2 }, { "C", 3 } }, 1 },
        { { "A", "B", "C", "D" }, "A", 2, { { "B", 0 }, { "C", 1 }, { "A", 2 }, { "D", 3 } }, 1 },
        { { "A", "B", "C" }, "A", 3, { { "B", 0 }, { "C", 1 }, { "A", 3 } }, 1 },
        { { "A", "B", "C" }, "C", -1, { { "C", -1 }, { "A", 1 }, { "B", 2 } }, 1 },
        { { "A", "B", "C" }, "B", 1, { { "A", 0 }, { "B", 1 }, { "C", 2 } }, 0 },
        { { "A", "B", "C" }, "unknown", 0, { { "A", 0 }, { "B", 1 }, { "C", 2 } }, 0 },
    };

    for (const auto& c : cases)
    {
        // Positions start at 0 again for each case only if the pictures of the case before are
        // gone.
        TestEnvironment::runOnMessageThread ([&] { processor->clearPictures(); });

        for (auto id : c.ids)
            add ({ id });

        EXPECT_EQ (triggersOf ([&] { processor->moveLocalPictureToPosition (c.moved, c.to); }), c.triggers) << c.moved;
        EXPECT_EQ (positions(), c.expected) << c.moved << " to " << c.to;
    }
}

TEST_F (LocalPictures, DescriptionsAreSetAndCleared)
{
    add ({ "A" });
    EXPECT_EQ (triggersOf ([&] { processor->editLocalDescription ("A", "Overheads, take 3"); }), 1u);
    EXPECT_EQ (processor->getLocalPicturesJson()["A"]["description"], "Overheads, take 3");

    // An empty text removes the description, so the key disappears from the listing. Intake
    // differs: a body with an empty description leaves an empty string in the record.
    EXPECT_EQ (triggersOf ([&] { processor->editLocalDescription ("A", ""); }), 1u);
    EXPECT_FALSE (processor->getLocalPicturesJson()["A"].contains ("description"));

    EXPECT_EQ (triggersOf ([&] { processor->editLocalDescription ("nobody", "x"); }), 0u);
}

// The id "ab" is also part of "xaby", so a delete that looked for the id anywhere in a file name
// would take the wrong picture's file as well.
TEST_F (LocalPictures, DeleteClosesTheGapAndRemovesItsFilesAndTheEmptyFolder)
{
    setting ("localSave", "1");
    setting ("localSaveFolder", saveFolder.getFullPathName());
    add ({ "A", "ab", "xaby" });

    EXPECT_EQ (triggersOf ([&] { processor->deleteLocalPicture ("ab"); }), 1u);
    // "xaby" stood at 2 and moves down to 1, the place that "ab" left.
    EXPECT_EQ (positions(), (std::map<std::string, int> { { "A", 0 }, { "xaby", 1 } }));

    {
        const juce::ScopedLock sl (processor->stateLock);
        // The sum is zero only if the id is gone from all four maps, both the stored copies and
        // the full-size ones.
        EXPECT_EQ (processor->pictureImages.count ("ab") + processor->pictureImagesHD.count ("ab")
                       + processor->pictureDataUrls.count ("ab") + processor->pictureDataUrlsHD.count ("ab"), 0u);
    }

    const PictureFiles::Listing listing (instanceFolder());
    EXPECT_TRUE (listing.filesOf ("ab").empty());
    EXPECT_EQ (listing.filesOf ("xaby").size(), 1u);
    EXPECT_EQ (listing.filesOf ("A").size(), 1u);

    TestEnvironment::runOnMessageThread ([&] { processor->deleteLocalPicture ("A"); processor->deleteLocalPicture ("xaby"); });
    // The instance's own folder goes with its last file, while the folder chosen in the settings
    // stays even though it is empty now.
    EXPECT_FALSE (instanceFolder().exists());
    EXPECT_TRUE (saveFolder.isDirectory());

    // The id is unknown by now, so a second delete changes nothing and raises no trigger.
    EXPECT_EQ (triggersOf ([&] { processor->deleteLocalPicture ("A"); }), 0u);
}

TEST_F (LocalPictures, DeleteLeavesFilesWhenSavingIsOff)
{
    setting ("localSave", "1");
    setting ("localSaveFolder", saveFolder.getFullPathName());
    add ({ "A" });

    // Deleting files needs the exact value "1", so "true" counts as off here just as "0" does.
    for (const char* off : { "0", "true" })
    {
        setting ("localSave", off);
        TestEnvironment::runOnMessageThread ([&] { processor->deleteLocalPicture ("A"); });
        EXPECT_EQ (PictureFiles::Listing (instanceFolder()).filesOf ("A").size(), 1u) << off;
        // The picture comes back with saving off, so no second file is written and the count of
        // one also holds in the next round.
        setting ("localSave", "0");
        add ({ "A" });
    }
}

// A duplicated track restores the same instance id, so both instances share one picture folder.
TEST_F (LocalPictures, DeleteLeavesAFileThatAnotherLiveInstanceStillLists)
{
    auto duplicate = makeProcessor();

    // Each processor has its own settings object here, so both must be told about the folder.
    for (auto* p : { processor.get(), duplicate.get() })
    {
        p->appProperties.getUserSettings()->setValue ("localSave", "1");
        p->appProperties.getUserSettings()->setValue ("localSaveFolder", saveFolder.getFullPathName());
    }

    // Saving is already on, so both pictures have files before the state is copied.
    add ({ "A", "B" });
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    duplicate->setStateInformation (state.getData(), (int) state.getSize());
    // With different ids the two would use different folders, and the checks below would pass
    // without testing anything.
    ASSERT_EQ (duplicate->valueTreeState.state.getProperty ("instanceId"), processor->valueTreeState.state.getProperty ("instanceId"));

    // The duplicate drops A from its own list, but the file stays because the original's list
    // still has it. The last instance to let go of a picture is the one that removes its file.
    TestEnvironment::runOnMessageThread ([&] { duplicate->deleteLocalPicture ("A"); });
    EXPECT_EQ (PictureFiles::Listing (instanceFolder()).filesOf ("A").size(), 1u);   // still listed by the original

    TestEnvironment::runOnMessageThread ([&] { processor->deleteLocalPicture ("B"); });
    EXPECT_EQ (PictureFiles::Listing (instanceFolder()).filesOf ("B").size(), 1u);   // still listed by the duplicate

    TestEnvironment::runOnMessageThread ([&] { processor->deleteLocalPicture ("A"); });
    EXPECT_TRUE (PictureFiles::Listing (instanceFolder()).filesOf ("A").empty());     // listed by nobody now

    // From here on the original is the only live instance, so its delete has no other list to
    // respect.
    duplicate.reset();
    TestEnvironment::runOnMessageThread ([&] { processor->addPicture ("C", dataUrl ("image/gif", gif()), nullptr); processor->deleteLocalPicture ("C"); });
    EXPECT_TRUE (PictureFiles::Listing (instanceFolder()).filesOf ("C").empty());     // a closed instance counts for nothing
}

TEST_F (LocalPictures, PicturesWithoutARecordAreListedAndCanBeEdited)
{
    {
        const juce::ScopedLock sl (processor->stateLock);
        // Writing to the maps directly skips the intake, which would have made a record in
        // localPictureInfos.
        processor->pictureDataUrls["orphan"] = "data:image/jpeg;base64,AAAA";
        processor->pictureImages["orphan"] = StoredPicture::ofImage (juce::Image (juce::Image::RGB, 2, 2, true));
    }

    const auto listed = processor->getLocalPicturesJson();
    // The fields that a record would supply get defaults: empty texts and position 0. There is no
    // description key.
    EXPECT_EQ (listed, nlohmann::json::parse (R"({"orphan":{"id":"orphan","inserted_at":"","position":0,"type":""}})"));
    // Listing is a pure read and does not create the lacking record.
    EXPECT_TRUE (positions().empty());

    // Edited or moved, it takes its place after the recorded ones, so the order stays dense.
    add ({ "A" });
    // The edit creates the record. A holds 0, so the orphan enters at 1, and the move to 0 below
    // then lifts A to 1.
    EXPECT_EQ (triggersOf ([&] { processor->editLocalDescription ("orphan", "found"); }), 1u);
    EXPECT_EQ (processor->getLocalPicturesJson()["orphan"]["description"], "found");
    EXPECT_EQ (triggersOf ([&] { processor->moveLocalPictureToPosition ("orphan", 0); }), 1u);
    EXPECT_EQ (positions(), (std::map<std::string, int> { { "orphan", 0 }, { "A", 1 } }));

    // B takes position 2. X, known by its data URL alone, enters at 3 when it is moved, and going
    // on to 1 it lifts A to 2 and B to 3.
    add ({ "B" });
    {
        const juce::ScopedLock sl (processor->stateLock);
        processor->pictureDataUrls["X"] = "data:image/jpeg;base64,AAAA";
    }

    EXPECT_EQ (triggersOf ([&] { processor->moveLocalPictureToPosition ("X", 1); }), 1u);
    EXPECT_EQ (positions(), (std::map<std::string, int> { { "orphan", 0 }, { "X", 1 }, { "A", 2 }, { "B", 3 } }));

    {
        const juce::ScopedLock sl (processor->stateLock);
        processor->pictureDataUrls["orphan2"] = "data:image/jpeg;base64,AAAA";
    }

    // A picture that never had a record can be deleted too, and the page is told about it.
    EXPECT_EQ (triggersOf ([&] { processor->deleteLocalPicture ("orphan2"); }), 1u);
    EXPECT_EQ (processor->getLocalPicturesJson().count ("orphan2"), 0u);
}

TEST_F (LocalPictures, ListingByModeAndFiles)
{
    // With nothing to list the result is JSON null, not an empty object, so callers must check
    // before they iterate.
    EXPECT_TRUE (processor->getLocalPicturesJson().is_null()); // local mode, no pictures

    setting ("localSave", "1");
    setting ("localSaveFolder", saveFolder.getFullPathName());
    ASSERT_TRUE (processor->addPicture ("A", dataUrl ("image/png", png (3, 3)), { { "description", "kick" } }));
    const auto path = PictureFiles::Listing (instanceFolder()).filesOf ("A").front().getFullPathName().toStdString();

    auto listed = processor->getLocalPicturesJson();
    EXPECT_EQ (listed["A"]["local_path"], path);
    EXPECT_EQ (listed["A"]["description"], "kick");
    EXPECT_EQ (listed["A"]["position"], 0);
    EXPECT_EQ (listed["A"]["type"], "picture");

    setting ("localSave", "0");
    // The path depends on the folder setting and on a matching file, not on whether new pictures
    // are being saved.
    EXPECT_EQ (processor->getLocalPicturesJson()["A"]["local_path"], path); // listed while saving is off

    // The file is still on disk, but without a folder setting there is nowhere to look for it.
    setting ("localSaveFolder", "");
    EXPECT_FALSE (processor->getLocalPicturesJson()["A"].contains ("local_path"));

    // Picture A is still held; the mode alone makes the listing null. A state without any mode
    // property is not taken as local either.
    processor->valueTreeState.state.setProperty ("mode", 1, nullptr);
    EXPECT_TRUE (processor->getLocalPicturesJson().is_null());
    processor->valueTreeState.state.removeProperty ("mode", nullptr);
    EXPECT_TRUE (processor->getLocalPicturesJson().is_null());
}

TEST_F (LocalPictures, FullSizeCopiesAreReloadedFromTheFiles)
{
    // Added while saving is off, this picture has no file, and the reload has to pass over it.
    add ({ "no-file" });
    setting ("localSave", "1");
    setting ("localSaveFolder", saveFolder.getFullPathName());
    // The limit makes the stored copy 10 pixels wide while the file keeps all 40, so the widths
    // checked below tell which source a copy came from.
    setting ("resizeMaxDimensionLocal", "10");
    ASSERT_TRUE (processor->addPicture ("A", dataUrl ("image/png", png (40, 20)), nullptr));

    {
        // As after a restore: stored pictures, no full-size copies; a broken file is skipped.
        const juce::ScopedLock sl (processor->stateLock);
        processor->pictureImagesHD.clear();
        processor->pictureDataUrlsHD.clear();
        processor->pictureImages["broken"] = StoredPicture::ofImage (juce::Image (juce::Image::RGB, 2, 2, true));
    }

    // The name follows the pattern of picture files, so the reload does match it to "broken" and
    // fails at its contents.
    ASSERT_TRUE (instanceFolder().getChildFile ("2025-01-01_00-00-00-broken.png").replaceWithText ("not a picture"));
    const auto instanceFiles = instanceFolder().getNumberOfChildFiles (juce::File::findFiles);
    EXPECT_EQ (instanceFiles, 2);

    // Reloading accepts "true" as on, whereas writing and deleting files need "1".
    setting ("localSave", "true");
    // One trigger covers the whole reload, however many pictures came back.
    EXPECT_EQ (triggersOf ([&] { processor->loadLocalPicturesHD(); }), 1u);

    {
        const juce::ScopedLock sl (processor->stateLock);
        // Only A is left: "no-file" has nothing on disk and "broken" cannot be decoded.
        ASSERT_EQ (processor->pictureImagesHD.size(), 1u);
        EXPECT_EQ (processor->pictureImagesHD.at ("A").getWidth(), 40);
        EXPECT_TRUE (processor->pictureDataUrlsHD.at ("A").startsWith ("data:image/jpeg;base64,"));
        EXPECT_EQ (processor->pictureImages.at ("A").getWidth(), 10);
    }

    setting ("localSave", "0");
    EXPECT_EQ (triggersOf ([&] { processor->loadLocalPicturesHD(); }), 0u);

    setting ("localSave", "1");
    // A new id points instanceFolder() at a folder nobody has created, which ends the reload
    // without a trigger.
    processor->valueTreeState.state.setProperty ("instanceId", juce::Uuid().toString(), nullptr);
    EXPECT_EQ (triggersOf ([&] { processor->loadLocalPicturesHD(); }), 0u); // no such folder

    ASSERT_TRUE (instanceFolder().createDirectory());
    EXPECT_EQ (triggersOf ([&] { processor->loadLocalPicturesHD(); }), 1u); // empty folder still notifies
}

TEST_F (LocalPictures, AJpegFileIsReloadedAsItIsAndOtherFormatsAsJpeg)
{
    setting ("localSave", "1");
    setting ("localSaveFolder", saveFolder.getFullPathName());
    const auto jpegBytes = jpeg (30, 20), pngBytes = png (16, 12);
    ASSERT_TRUE (processor->addPicture ("j", dataUrl ("image/jpeg", jpegBytes), nullptr));
    ASSERT_TRUE (processor->addPicture ("p", dataUrl ("image/png", pngBytes), nullptr));
    {
        // With saving on, the intake has already filled these maps. They are emptied so that
        // whatever is found below came from the files.
        const juce::ScopedLock sl (processor->stateLock);
        processor->pictureImagesHD.clear();
        processor->pictureDataUrlsHD.clear();
    }

    processor->loadLocalPicturesHD();

    // Held to the end of the test, because pngUrl below is a reference into one of the guarded
    // maps.
    const juce::ScopedLock sl (processor->stateLock);
    // The JPEG file's own bytes, not a second encoding of them.
    EXPECT_EQ (processor->pictureDataUrlsHD.at ("j"), dataUrl ("image/jpeg", jpegBytes));
    EXPECT_EQ (processor->pictureImagesHD.at ("j").getBytes(), jpegBytes);
    EXPECT_EQ (processor->pictureImagesHD.at ("j").getWidth(), 30);
    EXPECT_EQ (processor->pictureImagesHD.at ("j").getHeight(), 20);

    // A PNG file: a JPEG data URL for the page, the file's bytes for the viewer.
    const auto& pngUrl = processor->pictureDataUrlsHD.at ("p");
    ASSERT_TRUE (pngUrl.startsWith ("data:image/jpeg;base64,"));
    juce::MemoryBlock encoded;
    ASSERT_TRUE (PictureCodec::decodeBase64 (dataUrlPayload (pngUrl.toStdString()), encoded));
    EXPECT_TRUE (PictureCodec::isJpeg (encoded.getData(), encoded.getSize()));
    // The data URL really holds a JPEG of the full width, not just a header that says so.
    EXPECT_EQ (PictureCodec::decode (encoded.getData(), encoded.getSize()).getWidth(), 16);
    EXPECT_EQ (processor->pictureImagesHD.at ("p").getBytes(), pngBytes);
    EXPECT_EQ (processor->pictureImagesHD.at ("p").decode().getHeight(), 12);
}

// Run under ThreadSanitizer too: intake on a worker while the message thread edits.
TEST_F (LocalPictures, IntakeAndEditsOverlapSafely)
{
    setting ("localSave", "1");
    setting ("localSaveFolder", saveFolder.getFullPathName());
    const auto url = dataUrl ("image/gif", gif());
    constexpr int count = 60;
    std::atomic<int> added { 0 };

    // The worker counts its successes and the total is compared after the join, so a refused
    // picture shows up as a lower count.
    std::thread receiver ([&]
    {
        for (int i = 0; i < count; ++i)
            if (processor->addPicture ("p" + juce::String (i), url, nullptr))
                ++added;
    });

    for (int round = 0; round < count; ++round)
    {
        TestEnvironment::runOnMessageThread ([&]
        {
            const auto listed = processor->getLocalPicturesJson();

            // At least three pictures are needed: the second key must exist, and 1 must lie inside
            // the range, since a target outside it would leave a gap in the order.
            if (listed.is_object() && listed.size() > 2)
            {
                processor->moveLocalPictureToPosition (juce::String (listed.begin().key()), 1);
                processor->deleteLocalPicture (juce::String (std::next (listed.begin()).key()));
            }
        });
    }

    // The worker must be done before the positions are read, or the final check would look at a
    // list that is still growing.
    receiver.join();
    EXPECT_EQ (added.load(), count);

    // Whatever interleaving happened, the positions are 0..n-1, each once.
    std::vector<int> seen;

    for (const auto& [id, position] : positions())
        seen.push_back (position);

    // positions() is ordered by id, so the numbers come out mixed and have to be sorted first.
    std::sort (seen.begin(), seen.end());

    // Sorted values equal their indices only if there is no gap and no duplicate: 0, 1, 1, 3 would
    // fail at index 2.
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ (seen[i], (int) i);
}
