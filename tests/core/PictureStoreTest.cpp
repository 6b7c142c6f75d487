// Picture intake: data URLs in, stored pictures, records and picture files out.
#include "core/pictures/PictureCodec.h"
#include "core/pictures/PictureIntake.h"
#include "core/PictureFiles.h"
#include "tests/support/PictureFixtures.h"
#include "tests/support/ProcessorFixture.h"

#include <sys/resource.h>

namespace
{
using namespace PictureFixtures;

// Each test starts with a new processor, saving off and a save folder that is only a name so far.
// What the intake kept is read from the processor's maps under stateLock, and what it wrote from
// the folder.
struct PictureStore : ProcessorTest
{
    void SetUp() override
    {
        ProcessorTest::SetUp();
        saveFolder = TestEnvironment::home().getChildFile ("pictures").getNonexistentChildFile ("save", "");
        processor = makeProcessor();
        setting ("localSave", "0");
    }

    void TearDown() override { processor.reset(); }

    void setting (const char* key, const juce::String& value)
    {
        processor->appProperties.getUserSettings()->setValue (key, value);
    }

    // The intake writes files only if both settings are there, so this has to be called before
    // addPicture.
    void saveTo (const juce::File& folder)
    {
        setting ("localSave", "1");
        setting ("localSaveFolder", folder.getFullPathName());
    }

    juce::File instanceFolder() const
    {
        return saveFolder.getChildFile (processor->valueTreeState.state.getProperty ("instanceId").toString());
    }

    // Searches subfolders too, since pictures lie one level down in the instance's folder. A
    // folder that does not exist gives an empty list.
    juce::Array<juce::File> filesUnder (const juce::File& folder) const
    {
        return folder.findChildFiles (juce::File::findFiles, true, "*");
    }

    size_t stored()
    {
        const juce::ScopedLock sl (processor->stateLock);
        return processor->pictureImages.size();
    }

    // Taking the toasts also removes them from the processor, so each call returns those raised
    // since the last one.
    std::vector<std::string> toastMessages()
    {
        std::vector<std::string> messages;

        for (const auto& toast : processor->takePendingToasts())
            messages.push_back (toast["message"]);

        return messages;
    }

    juce::File saveFolder;
    ProcessorPtr processor;
};
} // namespace

TEST_F (PictureStore, StoresPngJpegAndGifAsJpegDataUrls)
{
    // The text before the comma is not consulted: "anything at all" works as well as a proper
    // header, because the format is found from the bytes themselves.
    const struct { const char* id; juce::String url; int width, height; } cases[] = {
        { "png-alpha", dataUrl ("image/png", png (40, 30, true)), 40, 30 },
        { "jpeg", dataUrl ("image/jpeg", jpeg (64, 48)), 64, 48 },
        { "gif", dataUrl ("image/gif", gif()), 1, 1 },
        { "any-header", "anything at all," + base64 (png (8, 8)), 8, 8 },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (processor->addPicture (c.id, c.url, nullptr)) << c.id;
        const juce::ScopedLock sl (processor->stateLock);
        EXPECT_TRUE (processor->pictureDataUrls.at (c.id).startsWith ("data:image/jpeg;base64,"));
        EXPECT_EQ (processor->pictureImages.at (c.id).getWidth(), c.width);
        EXPECT_EQ (processor->pictureImages.at (c.id).getHeight(), c.height);

        juce::MemoryOutputStream jpegBytes;
        // Decoded with JUCE's own reader, so this check does not lean on the codec under test.
        ASSERT_TRUE (juce::Base64::convertFromBase64 (jpegBytes, dataUrlPayload (processor->pictureDataUrls.at (c.id).toStdString())));
        const auto* jpegStart = static_cast<const juce::uint8*> (jpegBytes.getData());
        ASSERT_GT (jpegBytes.getDataSize(), 100u);
        // Every JPEG starts with the bytes ff d8 ff.
        EXPECT_TRUE (jpegStart[0] == 0xff && jpegStart[1] == 0xd8 && jpegStart[2] == 0xff) << c.id;

        const auto& record = processor->localPictureInfos.at (c.id);
        EXPECT_EQ (record.type, "picture");
        // A time such as 2025-06-30T14:05:09Z has 20 characters.
        EXPECT_EQ (record.insertedAt.length(), 20);
        EXPECT_TRUE (record.insertedAt.endsWith ("Z")) << record.insertedAt;
        EXPECT_FALSE (record.description.has_value());
        // Full-size copies are kept only while pictures are being saved, and saving is off here.
        EXPECT_TRUE (processor->pictureImagesHD.empty());
    }
}

TEST_F (PictureStore, RefusesWhatIsNoPicture)
{
    const auto pngBase64 = base64 (png (4, 4));
    auto hugePng = png (4, 4);
    // A PNG stores its width in bytes 16 to 19, high byte first, so a width of 4 becomes 0x7f0004,
    // which is 8323076.
    static_cast<juce::uint8*> (hugePng.getData())[17] = 0x7f; // declared width beyond 8 million
    // The height follows in bytes 20 to 23 and grows in the same way.
    static_cast<juce::uint8*> (hugePng.getData())[21] = 0x7f;

    // Each entry fails at another step: no comma, nothing after the comma, a line break or foreign
    // characters in the Base64, bytes that are no picture, and a picture with too large a declared
    // size. The second entry adds an empty substring, so it is just a header without its comma.
    const juce::String cases[] = {
        "",
        "data:image/png;base64" + pngBase64.substring (0, 0),
        "data:image/png;base64,",
        "no comma " + pngBase64,
        "data:image/png;base64," + pngBase64.substring (0, 10) + "\n" + pngBase64.substring (10),
        "data:image/png;base64,@@@not base64@@@",
        "data:image/png;base64," + juce::Base64::toBase64 ("plain text, not a picture"),
        dataUrl ("image/png", hugePng),
    };

    for (const auto& url : cases)
        EXPECT_FALSE (processor->addPicture ("x", url, nullptr)) << url.substring (0, 60);

    EXPECT_EQ (stored(), 0u);
    // addPicture only returns false for these. The toast about a failed add comes from
    // addLocalPicture.
    EXPECT_TRUE (toastMessages().empty());
}

TEST_F (PictureStore, RefusesAnOversizedDataUrlBeforeDecoding)
{
    auto url = dataUrl ("image/png", png (4, 4));
    // The tail alone is maxDataUrlLength characters long, so with the head in front the URL is
    // over the limit whatever its value.
    url << juce::String::repeatedString ("A", (int) PictureCodec::maxDataUrlLength);
    EXPECT_FALSE (processor->addPicture ("big", url, nullptr));
    EXPECT_EQ (stored(), 0u);
}

TEST_F (PictureStore, TakesTheDescriptionFromTheBody)
{
    const auto url = dataUrl ("image/png", png (4, 4));
    // An empty description is kept as an empty string and differs from none at all, which is what
    // null, a missing key or a null body give. All cases use the same id, so they also show that a
    // replaced picture does not inherit the old description.
    const struct { nlohmann::json body; std::optional<juce::String> expected; } cases[] = {
        { { { "description", "Snare mic" } }, juce::String ("Snare mic") },
        { { { "description", "" } }, juce::String() },
        { { { "description", nullptr } }, std::nullopt },
        { nlohmann::json::object(), std::nullopt },
        { nullptr, std::nullopt },
        { { { "description", "Caf\xc3\xa9 \xe6\x97\xa5" } }, juce::String::fromUTF8 ("Caf\xc3\xa9 \xe6\x97\xa5") },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (processor->addPicture ("p", url, c.body));
        const juce::ScopedLock sl (processor->stateLock);
        EXPECT_EQ (processor->localPictureInfos.at ("p").description, c.expected) << c.body.dump();
    }

    // Saving is turned on so that a file written before the exception would be found below.
    saveTo (saveFolder);

    // A description that is neither text nor null throws, and it does so before anything has been
    // stored or written.
    for (const auto& wrong : { nlohmann::json (5), nlohmann::json::array ({ "a" }), nlohmann::json (true) })
        EXPECT_THROW (processor->addPicture ("wrong", url, { { "description", wrong } }), nlohmann::json::type_error);

    const juce::ScopedLock sl (processor->stateLock);
    EXPECT_EQ (processor->pictureImages.count ("wrong"), 0u);
    EXPECT_TRUE (filesUnder (saveFolder).isEmpty());
}

TEST_F (PictureStore, WritesTheReceivedBytesNamedByLocalTime)
{
    // A zone far from UTC, so a name made from UTC would show.
    const auto* oldZone = std::getenv ("TZ");
    // Copied into a string at once, because setenv may overwrite or free the memory that getenv
    // points to.
    const std::string restoreZone = oldZone != nullptr ? oldZone : "";
    ::setenv ("TZ", "KLV-14", 1);
    ::tzset();

    saveTo (saveFolder);
    const auto pngBytes = png (12, 10);
    // The second can change during the intake, so the time is taken on both sides and either name
    // is accepted.
    const auto before = juce::Time::getCurrentTime();
    // The header claims JPEG while the bytes are PNG. Both the file's extension and the full-size
    // data URL below must follow the bytes.
    ASSERT_TRUE (processor->addPicture ("a1", "data:image/jpeg;base64," + base64 (pngBytes), nullptr));
    const auto after = juce::Time::getCurrentTime();

    const auto files = filesUnder (saveFolder);
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (files[0].getParentDirectory(), instanceFolder());
    const auto name = files[0].getFileName();
    EXPECT_TRUE (name == PictureFiles::fileName (before, "a1", "png") || name == PictureFiles::fileName (after, "a1", "png")) << name;
    const std::time_t seconds = (std::time_t) (before.toMilliseconds() / 1000);
    std::tm utc {};
    gmtime_r (&seconds, &utc);
    char utcHour[3];
    // Three characters hold the two digits of the hour and the terminating zero.
    std::strftime (utcHour, sizeof (utcHour), "%H", &utc);
    // Characters 11 and 12 of the name are the hour. In POSIX zone strings the sign is reversed,
    // so KLV-14 lies 14 hours ahead of UTC: at 03 UTC the name says 17.
    EXPECT_NE (name.substring (11, 13), juce::String (utcHour)); // local hour, not UTC

    juce::MemoryBlock written;
    ASSERT_TRUE (files[0].loadFileAsData (written));
    EXPECT_EQ (written, pngBytes);

    {
        const juce::ScopedLock sl (processor->stateLock);
        EXPECT_EQ (processor->pictureDataUrlsHD.at ("a1"), "data:image/png;base64," + base64 (pngBytes));
        EXPECT_EQ (processor->pictureImagesHD.at ("a1").getWidth(), 12);
        EXPECT_EQ (processor->pictureImagesHD.at ("a1").getHeight(), 10);
        EXPECT_EQ (processor->pictureImagesHD.at ("a1").getBytes(), pngBytes);   // kept as received
    }

    // The zone belongs to the whole process, so later tests would otherwise run in this one. A
    // variable that was not set before is removed again.
    if (restoreZone.empty()) ::unsetenv ("TZ"); else ::setenv ("TZ", restoreZone.c_str(), 1);
    ::tzset();
}

TEST_F (PictureStore, WritesNoFileUnlessSavingIsOnWithAFolder)
{
    const auto url = dataUrl ("image/gif", gif());
    // In each pair one condition fails: saving is off, there is no folder, or the value is "true"
    // where writing needs exactly "1".
    const std::pair<const char*, juce::String> settings[][2] = {
        { { "localSave", "0" }, { "localSaveFolder", saveFolder.getFullPathName() } },
        { { "localSave", "1" }, { "localSaveFolder", "" } },
        { { "localSave", "true" }, { "localSaveFolder", saveFolder.getFullPathName() } },
    };

    for (const auto& pair : settings)
    {
        for (const auto& [key, value] : pair)
            setting (key, value);

        ASSERT_TRUE (processor->addPicture ("g", url, nullptr));
    }

    // Not even the folder is created when nothing is to be written.
    EXPECT_FALSE (saveFolder.exists());
    const juce::ScopedLock sl (processor->stateLock);
    EXPECT_TRUE (processor->pictureImagesHD.empty());
    EXPECT_TRUE (processor->pictureDataUrlsHD.empty());
}

TEST_F (PictureStore, AFailedFileStepIsReportedAndThePictureStillStored)
{
    const auto regularFile = TestEnvironment::home().getChildFile ("a-regular-file");
    ASSERT_TRUE (regularFile.replaceWithText ("x"));
    const auto url = dataUrl ("image/png", png (6, 6));

    // The first two folders can't be used, the next ids can't become part of a file name, and the
    // last two instance ids can't name a folder. An empty instanceId means that the case keeps the
    // one the processor has.
    const struct { const char* what; juce::String folder; juce::String id; juce::String instanceId; } cases[] = {
        { "folder under a regular file", regularFile.getChildFile ("pictures").getFullPathName(), "ok-id", {} },
        { "relative folder", "pictures/relative", "ok-id", {} },
        { "id with a slash", saveFolder.getFullPathName(), "../../escape", {} },
        { "id with a backslash", saveFolder.getFullPathName(), "a\\b", {} },
        { "id that is ..", saveFolder.getFullPathName(), "..", {} },
        { "id starting with ~", saveFolder.getFullPathName(), "~root", {} },
        { "id with a line break", saveFolder.getFullPathName(), "a\nb", {} },
        { "foreign instance id", saveFolder.getFullPathName(), "ok-id", "../../../tmp" },
        { "instance id not ours", saveFolder.getFullPathName(), "ok-id", "ABCDEF" },
    };

    for (const auto& c : cases)
    {
        setting ("localSave", "1");
        setting ("localSaveFolder", c.folder);

        if (c.instanceId.isNotEmpty())
            processor->valueTreeState.state.setProperty ("instanceId", c.instanceId, nullptr);

        // Made after the state has been changed, so that it records just what the intake raises.
        TriggerRecorder recorder (*processor);
        EXPECT_TRUE (processor->addPicture (c.id, url, nullptr)) << c.what;
        EXPECT_EQ (toastMessages(), std::vector<std::string> { "An error occured while saving the picture locally" }) << c.what;
        // The trigger may arrive after addPicture has returned, so the test waits for it. Two
        // values are one trigger.
        ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return recorder.values().size() == 2; })) << c.what;
        EXPECT_EQ (recorder.values().back().toString(), "toasts");

        const juce::ScopedLock sl (processor->stateLock);
        EXPECT_EQ (processor->pictureImages.count (c.id), 1u) << c.what;
        // The full-size copy is kept in memory even though its file could not be written.
        EXPECT_EQ (processor->pictureDataUrlsHD.count (c.id), 1u) << c.what;
        // Puts a valid id back, or the next case would fail because of this one's instance id and
        // not for its own reason.
        processor->valueTreeState.state.setProperty ("instanceId", juce::Uuid().toString(), nullptr);
    }

    // Several cases had this folder set, and the refusal came before it was created. The next two
    // checks look where the relative folder and the id with slashes would have led.
    EXPECT_FALSE (saveFolder.exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pictures/relative").exists());
    EXPECT_FALSE (juce::File ("/tmp/escape").exists());
}

TEST_F (PictureStore, AWriteCutShortByAFullDiskIsAFailure)
{
    saveTo (saveFolder);
    const auto bytes = png (300, 300);
    // The picture must be larger than the limit set below, or the write would simply succeed.
    ASSERT_GT (bytes.getSize(), 2048u);

    // A file size limit makes the kernel refuse the rest of the write, as a full disk does.
    ::signal (SIGXFSZ, SIG_IGN);
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write beyond the
    // limit returns an error that the code can handle.
    rlimit old {};
    ::getrlimit (RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered; a process may raise it again up to the hard limit without
    // special rights.
    small.rlim_cur = 2048;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);
    // The result is kept and the old limit restored before any check runs, so that the test's own
    // output is not cut as well.
    const bool storedOk = processor->addPicture ("cut", dataUrl ("image/png", bytes), nullptr);
    ::setrlimit (RLIMIT_FSIZE, &old);

    EXPECT_TRUE (storedOk);
    EXPECT_EQ (toastMessages(), std::vector<std::string> { "An error occured while saving the picture locally" });
    // The part that did fit is removed again, so no truncated picture stays behind.
    EXPECT_TRUE (filesUnder (saveFolder).isEmpty());
}

TEST_F (PictureStore, AMissingInstanceIdIsCreatedForTheFirstFile)
{
    saveTo (saveFolder);
    // Without this property there is no folder name, so the intake has to make an id and store it
    // in the state before it writes.
    processor->valueTreeState.state.removeProperty ("instanceId", nullptr);
    ASSERT_TRUE (processor->addPicture ("first", dataUrl ("image/gif", gif()), nullptr));

    const auto id = processor->valueTreeState.state.getProperty ("instanceId").toString();
    EXPECT_TRUE (PictureFiles::isInstanceId (id)) << id;
    // The file lies under the id now in the state, so the folder and the saved state agree.
    EXPECT_EQ (filesUnder (saveFolder.getChildFile (id)).size(), 1);
}

TEST_F (PictureStore, NewPicturesGoLastAndAReplacedOneIsCountedToo)
{
    const auto url = dataUrl ("image/gif", gif());

    for (auto id : { "a", "b", "c", "d" })
        ASSERT_TRUE (processor->addPicture (id, url, nullptr));

    // Adding an existing id replaces the picture and sends it to the end: b leaves 1 and gets 4,
    // behind d at 3. The others are not shifted, so place 1 stays open.
    ASSERT_TRUE (processor->addPicture ("b", url, nullptr));

    const juce::ScopedLock sl (processor->stateLock);
    EXPECT_EQ (processor->localPictureInfos.at ("a").position, 0);
    EXPECT_EQ (processor->localPictureInfos.at ("c").position, 2);
    EXPECT_EQ (processor->localPictureInfos.at ("d").position, 3);
    EXPECT_EQ (processor->localPictureInfos.at ("b").position, 4);
}

TEST_F (PictureStore, ScalesToTheLocalLimitWhenResizing)
{
    const auto url = dataUrl ("image/jpeg", jpeg (4032, 3024));
    // With the limit 2268 the height becomes 3024 * 2268 / 4032 = 1701. " +1000xyz" is read as
    // 1000. Texts without a number give 0, which like a negative value means no limit, and the
    // huge number ends at the largest int, above any side here. With "resize" off the limit is
    // ignored.
    const struct { const char* resize; const char* limit; int width, height; } cases[] = {
        { "1", "2268", 2268, 1701 },
        { "1", " +1000xyz", 1000, 750 },
        { "1", "0", 4032, 3024 },
        { "1", "", 4032, 3024 },
        { "1", "none", 4032, 3024 },
        { "1", "-5", 4032, 3024 },
        { "1", "99999999999999999999", 4032, 3024 },
        { "0", "100", 4032, 3024 },
    };

    for (const auto& c : cases)
    {
        setting ("resize", c.resize);
        setting ("resizeMaxDimensionLocal", c.limit);
        ASSERT_TRUE (processor->addPicture ("big", url, nullptr));
        const juce::ScopedLock sl (processor->stateLock);
        EXPECT_EQ (processor->pictureImages.at ("big").getWidth(), c.width) << c.resize << " " << c.limit;
        EXPECT_EQ (processor->pictureImages.at ("big").getHeight(), c.height) << c.resize << " " << c.limit;
    }
}

TEST_F (PictureStore, AddLocalPictureToastsSavesAndTriggers)
{
    TriggerRecorder recorder (*processor);
    // Set but not saved, so finding it on disk below proves that the add wrote the settings.
    setting ("resizeMaxDimensionCloud", "500"); // an unsaved change, written by the add

    bool ok = false;
    TestEnvironment::runOnMessageThread ([&] { ok = processor->addLocalPicture ("l1", dataUrl ("image/png", png (5, 5))); });
    EXPECT_TRUE (ok);
    EXPECT_EQ (toastMessages(), std::vector<std::string> { "A new picture has been added" });
    EXPECT_EQ (settingsOnDisk()["resizeMaxDimensionCloud"], "500");

    // A URL with nothing after the comma is refused. This still raises a toast and the same two
    // triggers as a success.
    TestEnvironment::runOnMessageThread ([&] { ok = processor->addLocalPicture ("l2", "data:image/png;base64,"); });
    EXPECT_FALSE (ok);
    EXPECT_EQ (toastMessages(), std::vector<std::string> { "An error occured" });

    const auto values = recorder.values();
    // Two adds with two triggers each, and two values per trigger. The first trigger of an add
    // carries a 64-bit integer, the second the word "toasts".
    ASSERT_EQ (values.size(), 8u);
    EXPECT_TRUE (values[1].isInt64());
    EXPECT_EQ (values[3].toString(), "toasts");
    EXPECT_TRUE (values[5].isInt64());
    EXPECT_EQ (values[7].toString(), "toasts");
}

TEST_F (PictureStore, ClearEmptiesTheStoreButKeepsTheFiles)
{
    saveTo (saveFolder);
    ASSERT_TRUE (processor->addPicture ("kept-file", dataUrl ("image/gif", gif()), nullptr));
    auto& tree = processor->valueTreeState.state;
    tree.setProperty ("pictures", "legacy", nullptr);
    tree.setProperty ("metadata", "legacy", nullptr);
    tree.setProperty ("positions", "legacy", nullptr);

    // Created after the picture was added, so the four values below, two triggers, belong to the
    // clearing alone.
    TriggerRecorder recorder (*processor);
    TestEnvironment::runOnMessageThread ([&] { processor->clearPictures(); });

    EXPECT_EQ ((int) tree.getProperty ("imageIndex"), 0);
    EXPECT_FALSE (tree.hasProperty ("pictures"));
    EXPECT_FALSE (tree.hasProperty ("metadata"));
    // Clearing leaves this old key in place; removeLegacyPictureKeys at the end of the test takes
    // it out.
    EXPECT_TRUE (tree.hasProperty ("positions"));
    // Unlike deleting a single picture, clearing the store does not touch the files.
    EXPECT_EQ (filesUnder (saveFolder).size(), 1);
    EXPECT_EQ (recorder.values().size(), 4u);
    EXPECT_EQ (recorder.values().back().toString(), "pictures");

    {
        const juce::ScopedLock sl (processor->stateLock);
        EXPECT_TRUE (processor->pictureImages.empty() && processor->pictureImagesHD.empty() && processor->pictureDataUrls.empty()
                     && processor->pictureDataUrlsHD.empty() && processor->localPictureInfos.empty());
    }

    processor->removeLegacyPictureKeys (tree);
    EXPECT_FALSE (tree.hasProperty ("positions"));
}

//==============================================================================
TEST (PictureScaling, KeepsTheAspectAndTruncates)
{
    // Both sides are multiplied by limit / longer side and cut to whole pixels, but never below 1.
    // For 4216 x 3000 the height is 1613.85, cut to 1613, and the width ends at 2267 because the
    // product with a rounded factor can fall just short of 2268. A height of 1 scaled by 0.2268
    // would become 0 and is raised to 1.
    const struct { int w, h, limit, expectedW, expectedH; } cases[] = {
        { 4032, 3024, 2268, 2268, 1701 },
        { 3024, 4032, 2268, 1701, 2268 },
        { 4216, 3000, 2268, 2267, 1613 },
        { 10000, 1, 2268, 2268, 1 },
        { 1, 10000, 2268, 1, 2268 },
        { 2000, 1000, 2268, 2000, 1000 },
        { 2268, 2268, 2268, 2268, 2268 },
        { 4032, 3024, 0, 4032, 3024 },
        { 4032, 3024, -1, 4032, 3024 },
    };

    for (const auto& c : cases)
    {
        const juce::Image image (juce::Image::RGB, c.w, c.h, true);
        const auto scaled = downscaleToMaxDimension (image, c.limit);
        EXPECT_EQ (scaled.getWidth(), c.expectedW) << c.w << "x" << c.h << " limit " << c.limit;
        EXPECT_EQ (scaled.getHeight(), c.expectedH) << c.w << "x" << c.h << " limit " << c.limit;

        if (c.expectedW == c.w && c.expectedH == c.h)
        {
            EXPECT_EQ (scaled.getPixelData(), image.getPixelData()); // the same picture, not a copy
        }
    }

    // A null image comes back null, so callers can check the result alone.
    EXPECT_FALSE (downscaleToMaxDimension (juce::Image(), 100).isValid());
}

TEST (PictureScaling, DataUrlPayloadIsWhatFollowsTheFirstComma)
{
    // Only the first comma separates, so later ones belong to the payload. A text without a comma
    // gives an empty payload, the same as one that ends with it, and the intake refuses both
    // alike.
    const std::pair<std::string, std::string> cases[] = {
        { "data:image/png;base64,QUJD", "QUJD" },
        { "a,b,c", "b,c" },
        { "ends with a comma,", "" },
        { "no comma", "" },
        { "", "" },
    };

    for (const auto& [url, payload] : cases)
        EXPECT_EQ (dataUrlPayload (url), payload) << url;

    const auto now = nowIso8601();
    EXPECT_EQ (now.size(), 20u);
    EXPECT_EQ (now.back(), 'Z');
    EXPECT_EQ (now[10], 'T');
}

TEST (PictureCodecs, Base64ReadsExactlyWhatJuceReads)
{
    // The fixed seed gives the same texts in every run, so a failure can be repeated.
    juce::Random random (3);
    // The last literal is split because a hexadecimal escape takes in all hex digits that follow,
    // and the three A's would become part of it.
    std::vector<std::string> cases = { "", "QQ==", "QUI=", "QUJD", "Q===", "=QQQ", "QQ=A", "QUJ", "QU JD", "QUJD\n",
                                       "Q$==", "QUJDRA==QUJD", "////", "++++", "QUJD\xc3\xa9" "AAA" };

    for (int i = 0; i < 200; ++i)
    {
        std::string text;
        const int length = random.nextInt (12);

        // The literal has 15 characters, so the index from 0 to 14 reaches each of them but not
        // the terminating zero.
        for (int j = 0; j < length; ++j)
            text += "AQZaqz09+/=-_ \x80"[random.nextInt (15)];

        cases.push_back (text);
    }

    for (const auto& text : cases)
    {
        juce::MemoryOutputStream expected;
        const bool juceAccepts = juce::Base64::convertFromBase64 (expected, text);
        juce::MemoryBlock actual;
        ASSERT_EQ (PictureCodec::decodeBase64 (text, actual), juceAccepts) << "'" << text << "'";

        // Compared as text: JUCE's own comparison of two empty blocks passes memcmp a null pointer.
        const auto asText = [] (const void* data, size_t size)
        {
            return size == 0 ? std::string() : std::string (static_cast<const char*> (data), size);
        };

        // For refused texts only the refusal has to agree; whatever bytes were decoded before it
        // are not compared.
        if (juceAccepts)
        {
            EXPECT_EQ (asText (actual.getData(), actual.getSize()), asText (expected.getData(), expected.getDataSize())) << "'" << text << "'";
        }
    }
}

TEST (PictureCodecs, Base64WritesWhatJuceWrites)
{
    juce::Random random (5);

    // The lengths cover all remainders of a division by three, and so each padding: 3 bytes need
    // none, 4 bytes need two signs and 5 bytes need one.
    for (int length = 0; length < 70; ++length)
    {
        juce::MemoryBlock bytes ((size_t) length);

        for (int i = 0; i < length; ++i)
            static_cast<juce::uint8*> (bytes.getData())[i] = (juce::uint8) random.nextInt (256);

        EXPECT_EQ (juce::String (PictureCodec::encodeBase64 (bytes.getData(), bytes.getSize())),
                   juce::Base64::toBase64 (bytes.getData(), bytes.getSize())) << length;
    }
}

TEST (PictureCodecs, ReducedJpegDecodingLooksLikeTheFullDecodeScaled)
{
    // A picture with detail and gradients, scaled both ways to the same size.
    juce::Image source (juce::Image::RGB, 2000, 1500, true);
    {
        // The extra braces end the drawing context before the image is encoded.
        juce::Graphics g (source);
        g.setGradientFill (juce::ColourGradient (juce::Colours::darkblue, 0, 0, juce::Colours::orange, 2000, 1500, false));
        g.fillAll();
        g.setColour (juce::Colours::white);

        for (int x = 0; x < 2000; x += 40)
            g.drawLine ((float) x, 0.0f, (float) x + 300.0f, 1500.0f, 3.0f);
    }

    juce::MemoryOutputStream jpeg;
    juce::JPEGImageFormat format;
    format.writeImageToStream (source, jpeg);

    const auto reduced = PictureIntake::decodeScaled (jpeg.getMemoryBlock(), 700).image;
    const auto viaFull = downscaleToMaxDimension (PictureCodec::decode (jpeg.getData(), jpeg.getDataSize()), 700);
    // The sizes are asserted first because the loop below compares the two pictures pixel by
    // pixel: 1500 * 700 / 2000 is 525.
    ASSERT_EQ (reduced.getWidth(), 700);
    ASSERT_EQ (reduced.getHeight(), 525);
    ASSERT_EQ (viaFull.getWidth(), 700);
    ASSERT_EQ (viaFull.getHeight(), 525);

    double difference = 0.0;

    for (int y = 0; y < 525; ++y)
        for (int x = 0; x < 700; ++x)
        {
            const auto a = reduced.getPixelAt (x, y), b = viaFull.getPixelAt (x, y);
            difference += std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
        }

    // The sum is divided by 700 * 525 pixels and three channels, so this is the mean difference
    // per channel, which must stay below 6 of 255 steps. The two ways need not give equal pixels.
    EXPECT_LT (difference / (700.0 * 525.0 * 3.0), 6.0);
}

TEST (PictureCodecs, DamagedJpegsAreRefusedNotReadPast)
{
    int refused = 0;

    forEachDamagedCopy (jpeg (64, 48), 400, 11, [&refused] (const std::vector<juce::uint8>& bytes, bool, int round)
    {
        const auto image = PictureCodec::decode (bytes.data(), bytes.size());

        // What is decoded has the size the limit was checked against.
        if (image.isValid())
        {
            EXPECT_EQ (PictureCodec::uprightSize (bytes.data(), bytes.size()),
                       std::make_optional (std::make_pair (image.getWidth(), image.getHeight()))) << round;
        }
        else
        {
            ++refused;
        }

        // Kept without decoding: refused exactly when the decode refuses, sized as it sizes.
        const auto stored = StoredPicture::ofBytes (juce::MemoryBlock (bytes.data(), bytes.size()));
        ASSERT_EQ (stored.isValid(), image.isValid()) << round;
        EXPECT_EQ (stored.getWidth(), image.isValid() ? image.getWidth() : 0) << round;
        EXPECT_EQ (stored.getHeight(), image.isValid() ? image.getHeight() : 0) << round;

        const auto payload = PictureCodec::encodeBase64 (bytes.data(), bytes.size());
        // Every third round runs without a limit. The others use 32, below both sides of the 64 x
        // 48 source, so that scaling is exercised on damaged data too.
        const int limit = round % 3 == 0 ? 0 : 32;
        const auto picture = PictureIntake::fromPayload (payload, limit);

        // A limit of 0 sets no bound, so there is nothing to compare in those rounds.
        if (picture.isValid() && limit > 0)
        {
            EXPECT_LE (std::max (picture.stored.getWidth(), picture.stored.getHeight()), limit) << round;
        }
    });

    // If no copy had been refused, the damage would have been too mild to test the refusals above.
    EXPECT_GT (refused, 0);
}
