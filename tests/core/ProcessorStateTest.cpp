// Saving and restoring the host state: the block a processor writes, its side effects by mode,
// round trips into a fresh instance, and malformed blocks that must neither crash nor throw.
#include "core/HostStateBlock.h"
#include "core/JsonText.h"
#include "core/pictures/PictureCodec.h"
#include "tests/support/BlockBytes.h"
#include "tests/support/PictureFixtures.h"
#include "tests/support/ProcessorFixture.h"

#include <climits>
#include <random>

namespace
{
using BlockBytes::Bytes;

using BlockBytes::toBytes;
using BlockBytes::putInt;
using BlockBytes::putText;

using BlockBytes::parseSavedBlock;

// Appends the raw bytes with no length in front, so a caller that needs one writes it first with
// putInt.
void putBlock (Bytes& out, const juce::MemoryBlock& block)
{
    const auto b = toBytes (block);
    out.insert (out.end(), b.begin(), b.end());
}

// Gives the JPEG behind a Base64 data URL, so that it can be compared byte for byte with what a
// block holds. A payload that does not decode fails the test but does not stop it, and whatever
// was decoded is still returned.
std::string jpegBytesOf (const juce::String& dataUrl)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (PictureCodec::decodeBase64 (dataUrlPayload (dataUrl.toStdString()), bytes));
    return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

// A client connection to a receiver, kept open to see when the receiver goes away.
struct ReceiverConnection
{
    explicit ReceiverConnection (int port) : connected (socket.connect ("127.0.0.1", port, 2000)) {}

    // Whether the other end closed or reset the connection within the time (reset when the
    // receiver stopped before it took the connection); a receiver that keeps running leaves an
    // idle connection open far longer.
    bool closedWithin (int timeoutMs)
    {
        // The wait gives 1 when there is something to read, 0 on timeout and a negative value on
        // error. A closed connection also counts as readable, so a read is needed to tell it from
        // real data: it yields no byte, while a byte that arrives means the receiver is still
        // there.
        const auto ready = socket.waitUntilReady (true, timeoutMs);
        char byte = 0;
        return ready < 0 || (ready == 1 && socket.read (&byte, 1, false) <= 0);
    }

    // Must stay above connected: members are initialised in the order of their declaration, and
    // connected is set by calling connect on this socket.
    juce::StreamingSocket socket;
    const bool connected;
};

// Gives each test one processor in its default local mode, and helpers that reach into its state
// under stateLock. In these tests mode 1 is cloud and mode 2 is local.
struct ProcessorState : ProcessorTest
{
    void SetUp() override
    {
        ProcessorTest::SetUp();
        processor = makeProcessor();
    }

    // Messages still queued may refer to the processor, so they are run before it is destroyed.
    void TearDown() override
    {
        TestEnvironment::drainMessageThread();
        processor.reset();
    }

    // Writes straight into the live tree, with no undo manager, so a test can set up keys and
    // modes without going through the processor's own methods.
    void set (KelvoroAudioProcessor& p, const char* key, const juce::var& value)
    {
        const juce::ScopedLock sl (p.stateLock);
        p.valueTreeState.state.setProperty (key, value, nullptr);
    }

    // Returns a copy made while the lock is held. A key that is not set gives a void var, which is
    // how the tests see that a key was removed.
    juce::var get (KelvoroAudioProcessor& p, const char* key)
    {
        const juce::ScopedLock sl (p.stateLock);
        return p.valueTreeState.state.getProperty (key);
    }

    // A picture as the store keeps it: image, its JPEG data URL and, in local mode, a record.
    void addStored (KelvoroAudioProcessor& p, const juce::String& id, int size, int position,
                    std::optional<juce::String> description = std::nullopt)
    {
        // Width and height differ by three, so size 30 gives a picture 30 wide and 33 high.
        const auto jpeg = PictureFixtures::jpeg (size, size + 3);
        const auto picture = StoredPicture::ofBytes (jpeg);
        const juce::ScopedLock sl (p.stateLock);
        p.pictureImages[id] = picture;
        p.pictureDataUrls[id] = PictureFixtures::dataUrl ("image/jpeg", jpeg);
        // The position is also the last digit of the seconds: position 1 gives
        // 2024-05-01T10:00:01Z. Keep it between 0 and 9 so that the time stays well formed.
        p.localPictureInfos[id] = LocalPictureInfo { "2024-05-01T10:00:0" + juce::String (position) + "Z", "picture", description, position };
    }

    // The receiver listening for real, as after the host's first prepareToPlay in local mode.
    int startReceiver (KelvoroAudioProcessor& p)
    {
        p.instanceNumber = 23458;
        p.enableLocal();
        // Read after enableLocal, since tests connect to this port at once. After a restore into
        // cloud mode they expect it to be 0.
        return p.localPort;
    }

    // Saves as a host would, then lets the message thread finish what the save queued, so that the
    // caller looks at a settled processor.
    juce::MemoryBlock save (KelvoroAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        TestEnvironment::drainMessageThread();
        return block;
    }

    // Restores and then drains the message thread, so that a TriggerRecorder has heard the
    // notifications by the time this returns. Do not call it while holding stateLock: work on the
    // message thread may need that lock.
    void restore (KelvoroAudioProcessor& p, const void* data, size_t size)
    {
        p.setStateInformation (data, (int) size);
        TestEnvironment::drainMessageThread();
    }

    void restore (KelvoroAudioProcessor& p, const Bytes& bytes) { restore (p, bytes.data(), bytes.size()); }
    void restore (KelvoroAudioProcessor& p, const juce::MemoryBlock& b) { restore (p, b.getData(), b.getSize()); }

    // Lists the keys of pictureImages in the map's own order, and the tests compare them with
    // sorted lists.
    std::vector<juce::String> pictureIds (KelvoroAudioProcessor& p)
    {
        const juce::ScopedLock sl (p.stateLock);
        std::vector<juce::String> ids;
        for (const auto& entry : p.pictureImages)
            ids.push_back (entry.first);
        return ids;
    }

    // Builds the start of a block: the length of the binary XML, then the XML itself. A test may
    // stop there, or go on with the length of the JSON, the JSON, the number of pictures and, for
    // each picture, its id, its length and its bytes.
    Bytes headerOf (const juce::XmlElement& xml)
    {
        const auto x = HostStateBlock::xmlToBinary (xml);
        Bytes b;
        putInt (b, (juce::uint32) x.getSize());
        putBlock (b, x);
        return b;
    }

    // The smallest tree that is accepted. Its instanceId differs from that of a new processor, so
    // a test can see whether the tree was taken.
    juce::XmlElement treeXml (int mode)
    {
        juce::XmlElement xml ("savedParams");
        xml.setAttribute ("mode", mode);
        xml.setAttribute ("instanceId", "restored-instance");
        return xml;
    }

    // A cloud block with project p selected whose saved part of the document is the given text,
    // restored over a document in which p has the title "old": the title p has afterwards.
    nlohmann::json titleAfterRestoringProject (juce::uint32 declaredLength, const std::string& json)
    {
        // Mode 1 with project, version and track all selected, so that the JSON in the block is
        // meant for project p.
        auto xml = treeXml (1);
        xml.setAttribute ("selectedProjectId", "p");
        xml.setAttribute ("selectedVersionId", "v");
        xml.setAttribute ("selectedTrackId", "t");
        auto bytes = headerOf (xml);
        // The length is passed apart from the text, so a test can declare more than is there, such
        // as 1000 for a text of 15 bytes. Nothing follows the JSON, so the block has no picture
        // part.
        putInt (bytes, declaredLength);
        putText (bytes, json);
        {
            // Held just for this assignment and released before restore, which waits for the
            // message thread.
            const juce::ScopedLock sl (processor->stateLock);
            processor->projectsDocument = { { "projects", { { "p", { { "title", "old" } } } } } };
        }
        restore (*processor, bytes);
        const juce::ScopedLock sl (processor->stateLock);
        // The title is copied into the result before the lock is released.
        return processor->projectsDocument["projects"]["p"]["title"];
    }

    ProcessorPtr processor;
};
} // namespace

// Reads the block with the tests' own parser rather than by restoring it, so that an error made
// alike in writing and reading would still show.
TEST_F (ProcessorState, LocalSaveParsedByAnIndependentReader)
{
    set (*processor, "selectedProjectId", "p1");
    set (*processor, "dummy", 1);
    addStored (*processor, "b", 40, 1, juce::String::fromUTF8 ("a \"quoted\" caf\xc3\xa9"));
    addStored (*processor, "a", 30, 0);

    const auto block = save (*processor);
    const auto saved = parseSavedBlock (block);
    ASSERT_TRUE (saved.complete);
    ASSERT_NE (saved.xml, nullptr);
    EXPECT_EQ (saved.xml->getTagName(), "savedParams");
    EXPECT_EQ (saved.xml->getStringAttribute ("pluginVersion"), "3");
    EXPECT_FALSE (saved.xml->hasAttribute ("trigger"));
    EXPECT_FALSE (saved.xml->hasAttribute ("dummy"));
    EXPECT_EQ (saved.xml->getStringAttribute ("mode"), "2");
    EXPECT_EQ (saved.xml->getStringAttribute ("selectedProjectId"), "p1");   // the copy keeps it
    EXPECT_EQ (get (*processor, "selectedProjectId").toString(), "");         // the live tree does not

    // The whole text is compared, which pins the key order, the absence of spaces, the ASCII
    // escapes and null for a missing description.
    EXPECT_EQ (saved.json, R"({"a":{"description":null,"inserted_at":"2024-05-01T10:00:00Z","position":0,"type":"picture"},)"
                           R"("b":{"description":"a \"quoted\" caf\u00e9","inserted_at":"2024-05-01T10:00:01Z","position":1,"type":"picture"}})");

    ASSERT_EQ (saved.pictures.size(), 2u);
    EXPECT_EQ (saved.pictures[0].id, "a");
    EXPECT_EQ (saved.pictures[1].id, "b");
    const juce::ScopedLock sl (processor->stateLock);
    EXPECT_EQ (saved.pictures[0].bytes, jpegBytesOf (processor->pictureDataUrls["a"]));   // not encoded again
    EXPECT_EQ (saved.pictures[1].bytes, jpegBytesOf (processor->pictureDataUrls["b"]));
}

// The first save is compared by its pictures alone, because clearing the live selection may change
// the XML of the next one. From the second save on, the whole block must repeat.
TEST_F (ProcessorState, SavingAgainIsByteIdentical)
{
    addStored (*processor, "a", 50, 0);
    const auto first = parseSavedBlock (save (*processor));   // also clears the live selection
    const auto second = save (*processor);
    EXPECT_EQ (parseSavedBlock (second).pictures, first.pictures);
    EXPECT_EQ (save (*processor), second);
}

TEST_F (ProcessorState, LocalRoundTripIntoAFreshInstance)
{
    set (*processor, "localTrackTitle", "Vocals");
    set (*processor, "width", 900);
    // The three pictures cover a description with text, none at all and an empty one, and the last
    // two must not become the same. Their positions 2, 0, 1 differ from the order of the ids, so
    // neither can stand in for the other.
    addStored (*processor, "p1", 20, 2, juce::String ("one"));
    addStored (*processor, "p2", 25, 0);
    addStored (*processor, "p3", 30, 1, juce::String());
    const auto block = save (*processor);

    auto fresh = makeProcessor();
    // Made before the restore, so that it hears the notifications the restore sends.
    TriggerRecorder triggers (*fresh);
    restore (*fresh, block);

    EXPECT_EQ (get (*fresh, "instanceId"), get (*processor, "instanceId"));
    EXPECT_EQ (get (*fresh, "localTrackTitle").toString(), "Vocals");
    EXPECT_EQ ((int) get (*fresh, "width"), 900);
    EXPECT_EQ ((int) get (*fresh, "pluginVersion"), 3);
    EXPECT_EQ ((int) get (*fresh, "mode"), 2);
    EXPECT_EQ (pictureIds (*fresh), (std::vector<juce::String> { "p1", "p2", "p3" }));

    {
        // Both locks are held because both stores are compared. The scope ends before the last
        // save below, which drains the message thread.
        const juce::ScopedLock a (processor->stateLock);
        const juce::ScopedLock b (fresh->stateLock);
        EXPECT_EQ (fresh->pictureDataUrls, processor->pictureDataUrls);
        ASSERT_EQ (fresh->localPictureInfos.size(), 3u);
        for (const auto& [id, info] : processor->localPictureInfos)
        {
            const auto& got = fresh->localPictureInfos.at (id);
            EXPECT_EQ (got.insertedAt, info.insertedAt);
            EXPECT_EQ (got.type, info.type);
            EXPECT_EQ (got.description, info.description);
            EXPECT_EQ (got.position, info.position);
        }
        // The width shows that the restored entry holds a picture that can be read, not just its
        // data URL.
        EXPECT_EQ (fresh->pictureImages["p3"].getWidth(), 30);
    }

    // At least two notifications are expected, but only the last is pinned: pictures must be
    // announced at the end.
    const auto seen = triggers.values();
    ASSERT_GE (seen.size(), 2u);
    EXPECT_EQ (seen.back().toString(), "pictures");

    // The restored instance saves the same block again.
    EXPECT_EQ (save (*fresh), block);
}

// With no pictures in local mode the block is still complete, with empty JSON and no entries. The
// save also changes the live tree: imageIndex goes from 7 to 0, and the other two keys are
// removed.
TEST_F (ProcessorState, LocalSaveWithoutPicturesResetsLegacyKeys)
{
    set (*processor, "imageIndex", 7);
    set (*processor, "pictures", "old");
    set (*processor, "positions", "old");
    const auto saved = parseSavedBlock (save (*processor));
    ASSERT_TRUE (saved.complete);
    EXPECT_TRUE (saved.json.empty());
    EXPECT_TRUE (saved.pictures.empty());
    EXPECT_EQ ((int) get (*processor, "imageIndex"), 0);
    EXPECT_TRUE (get (*processor, "pictures").isVoid());
    EXPECT_TRUE (get (*processor, "positions").isVoid());
}

// A project without a version and track is not a full selection, so a save in cloud mode drops the
// pictures from the block and from the live store as well.
TEST_F (ProcessorState, CloudSaveWithoutTrackEmptiesTheStore)
{
    set (*processor, "mode", 1);
    set (*processor, "selectedProjectId", "p");
    addStored (*processor, "a", 20, 0);
    {
        const juce::ScopedLock sl (processor->stateLock);
        // Fills the HD map too, so that finding it empty after the save means something.
        processor->pictureImagesHD["a"] = processor->pictureImages["a"];
    }

    const auto saved = parseSavedBlock (save (*processor));
    ASSERT_TRUE (saved.complete);
    EXPECT_TRUE (saved.json.empty());
    EXPECT_TRUE (saved.pictures.empty());
    // The fallback text tells an attribute that is present and empty from one that is missing,
    // which would give "absent".
    EXPECT_EQ (saved.xml->getStringAttribute ("selectedProjectId", "absent"), "");
    const juce::ScopedLock sl (processor->stateLock);
    EXPECT_TRUE (processor->pictureImages.empty());
    EXPECT_TRUE (processor->pictureImagesHD.empty());
    EXPECT_TRUE (processor->localPictureInfos.empty());
}

TEST_F (ProcessorState, CloudRoundTripWithTheSelectedProject)
{
    const auto project = nlohmann::json::parse (R"({"title":"Song","versions":{"v":{"tracks":{"t":{"title":"Bass"}},"title":"V1"}}})");
    set (*processor, "mode", 1);
    set (*processor, "selectedProjectId", "p");
    set (*processor, "selectedVersionId", "v");
    set (*processor, "selectedTrackId", "t");
    addStored (*processor, "c1", 20, 0);
    {
        const juce::ScopedLock sl (processor->stateLock);
        // The second project must not reach the block: the saved JSON is compared with project p
        // alone.
        processor->projectsDocument = { { "projects", { { "p", project }, { "other", { { "title", "x" } } } } } };
    }

    const auto block = save (*processor);
    const auto saved = parseSavedBlock (block);
    EXPECT_EQ (saved.json, toCompactJson (project));
    ASSERT_EQ (saved.pictures.size(), 1u);

    auto fresh = makeProcessor();
    {
        const juce::ScopedLock sl (fresh->stateLock);
        // Leftovers with an id that the block does not hold, to show that a restore replaces these
        // maps instead of adding to them.
        fresh->localPictureInfos["stale"] = {};
        fresh->pictureImagesHD["stale"] = StoredPicture::ofImage (juce::Image (juce::Image::RGB, 2, 2, true));
        fresh->pictureDataUrlsHD["stale"] = "data:";
    }
    // The client connects while the receiver still runs, so the closing seen after the restore
    // comes from the change to cloud mode.
    ReceiverConnection client (startReceiver (*fresh));
    ASSERT_TRUE (client.connected);
    restore (*fresh, block);

    EXPECT_TRUE (client.closedWithin (2000));   // the receiver stopped
    EXPECT_EQ (fresh->localPort, 0);

    EXPECT_EQ ((int) get (*fresh, "mode"), 1);
    EXPECT_EQ (get (*fresh, "selectedTrackId").toString(), "t");
    EXPECT_EQ (pictureIds (*fresh), (std::vector<juce::String> { "c1" }));
    const juce::ScopedLock sl (fresh->stateLock);
    EXPECT_EQ (fresh->projectsDocument["projects"]["p"], project);
    EXPECT_TRUE (fresh->localPictureInfos.empty());   // nothing stale survives
    EXPECT_TRUE (fresh->pictureImagesHD.empty());
    EXPECT_TRUE (fresh->pictureDataUrlsHD.empty());
    EXPECT_TRUE (fresh->appState["status"].contains ("fromAnotherAccount"));
}

// The selection names a track that the document lacks. The project is then left out of the block,
// but the pictures are still written.
TEST_F (ProcessorState, CloudSaveWithMissingTrackStillWritesPictures)
{
    set (*processor, "mode", 1);
    set (*processor, "selectedProjectId", "p");
    set (*processor, "selectedVersionId", "v");
    set (*processor, "selectedTrackId", "gone");
    addStored (*processor, "c1", 20, 0);
    {
        const juce::ScopedLock sl (processor->stateLock);
        processor->projectsDocument = nlohmann::json::parse (R"({"projects":{"p":{"versions":{"v":{"tracks":{"t":{}}}}}}})");
    }
    const auto saved = parseSavedBlock (save (*processor));
    EXPECT_TRUE (saved.json.empty());
    EXPECT_EQ (saved.pictures.size(), 1u);
    const juce::ScopedLock sl (processor->stateLock);
    // Indexing a non-const JSON object with a missing key inserts that key, so a careless lookup
    // during the save would have created the track.
    EXPECT_FALSE (processor->projectsDocument["projects"]["p"]["versions"]["v"]["tracks"].contains ("gone"));
}

// A refused block must leave the tree and the pictures as they were and send no notification, so
// it has to be turned down before anything is changed.
TEST_F (ProcessorState, RefusedBlocksChangeAndNotifyNothing)
{
    addStored (*processor, "keep", 20, 0);
    const auto instance = get (*processor, "instanceId");
    TriggerRecorder triggers (*processor);

    // In turn: too short to hold a four-byte length, a length of zero, a length with all bits set,
    // and a length far beyond the three bytes that follow.
    for (const auto& bytes : { Bytes { 1, 2, 3 }, Bytes { 0, 0, 0, 0, 1, 2 }, Bytes { 0xff, 0xff, 0xff, 0xff, 1 },
                               Bytes { 50, 0, 0, 0, 1, 2, 3 } })
        restore (*processor, bytes);

    // Called directly rather than through restore, whose unsigned size is no natural way to pass a
    // negative one.
    processor->setStateInformation (nullptr, 100);
    processor->setStateInformation ("abc", -5);
    TestEnvironment::drainMessageThread();

    EXPECT_TRUE (triggers.values().empty());
    EXPECT_EQ (get (*processor, "instanceId"), instance);
    EXPECT_EQ (pictureIds (*processor), (std::vector<juce::String> { "keep" }));
}

// The new processor is in mode 2, so reading mode 1 and the new instanceId afterwards shows that
// the tree was taken despite the upper-case tag.
TEST_F (ProcessorState, TagDifferingInCaseIsAccepted)
{
    juce::XmlElement xml ("SAVEDPARAMS");
    xml.setAttribute ("mode", 1);
    xml.setAttribute ("instanceId", "upper");
    restore (*processor, headerOf (xml));
    EXPECT_EQ (get (*processor, "instanceId").toString(), "upper");
    EXPECT_EQ ((int) get (*processor, "mode"), 1);
}

// The tag decides only about the tree. Mode 1 in the foreign XML is ignored and mode 2 stays,
// while the picture part after it is still read.
TEST_F (ProcessorState, ForeignTagKeepsTreeButRestoresPictures)
{
    const auto instance = get (*processor, "instanceId");
    juce::XmlElement xml ("otherPlugin");
    xml.setAttribute ("mode", 1);
    auto bytes = headerOf (xml);
    // A JSON length of zero, so the number of pictures follows directly.
    putInt (bytes, 0);
    putInt (bytes, 1);
    putText (bytes, "pic", true);
    const auto jpeg = PictureFixtures::jpeg (10, 10);
    putInt (bytes, (juce::uint32) jpeg.getSize());
    putBlock (bytes, jpeg);
    restore (*processor, bytes);

    EXPECT_EQ (get (*processor, "instanceId"), instance);
    EXPECT_EQ ((int) get (*processor, "mode"), 2);
    EXPECT_EQ (pictureIds (*processor), (std::vector<juce::String> { "pic" }));
    const juce::ScopedLock sl (processor->stateLock);
    // The data URL must carry the very bytes of the block, so the picture is not encoded again on
    // the way in.
    EXPECT_EQ (processor->pictureDataUrls["pic"], PictureFixtures::dataUrl ("image/jpeg", jpeg));
}

// Mode 5 is neither 1 nor 2 and is taken as 1, with the same effects as a real cloud block: the
// receiver stops and the status is marked.
TEST_F (ProcessorState, UnknownModeBecomesCloud)
{
    ReceiverConnection client (startReceiver (*processor));
    ASSERT_TRUE (client.connected);
    restore (*processor, headerOf (treeXml (5)));
    EXPECT_EQ ((int) get (*processor, "mode"), 1);
    EXPECT_TRUE (client.closedWithin (2000));   // the receiver stopped
    EXPECT_EQ (processor->localPort, 0);
    const juce::ScopedLock sl (processor->stateLock);
    EXPECT_TRUE (processor->appState["status"].contains ("fromAnotherAccount"));
}

// A block may end right after the XML. The missing picture part then counts as no pictures, so the
// old ones go, and listeners are still told.
TEST_F (ProcessorState, BlockEndingAfterXmlEmptiesStoreAndNotifies)
{
    addStored (*processor, "a", 20, 0);
    TriggerRecorder triggers (*processor);
    restore (*processor, headerOf (treeXml (2)));

    EXPECT_TRUE (pictureIds (*processor).empty());
    {
        const juce::ScopedLock sl (processor->stateLock);
        EXPECT_TRUE (processor->pictureDataUrls.empty());
        EXPECT_TRUE (processor->localPictureInfos.empty());
    }
    const auto seen = triggers.values();
    // The number and order of the notifications are both fixed here. The second is a number that
    // the test does not know in advance, so just its type is checked.
    ASSERT_EQ (seen.size(), 4u);
    EXPECT_EQ (seen[0].toString(), "null");
    EXPECT_TRUE (seen[1].isInt64());
    EXPECT_EQ (seen[2].toString(), "null");
    EXPECT_EQ (seen[3].toString(), "pictures");
}

// Nine records go in and five remain. A missing type, a description that is a number, a position
// given as text and a value that is no object each cost that one record, not the others. A missing
// description is accepted.
TEST_F (ProcessorState, LocalRecordsAreCheckedOneByOneAndPositionsClamped)
{
    auto bytes = headerOf (treeXml (2));
    const std::string json = R"({"noType":{"description":null,"inserted_at":"t","position":0},)"
                             R"("huge":{"inserted_at":"t","position":1e300,"type":"picture"},)"
                             R"("negative":{"description":"d","inserted_at":"t","position":-4,"type":"picture"},)"
                             R"("fraction":{"inserted_at":"t","position":2.9,"type":"picture"},)"
                             R"("big":{"inserted_at":"t","position":99999999999,"type":"picture"},)"
                             R"("flag":{"inserted_at":"t","position":true,"type":"picture"},)"
                             R"("badDescription":{"description":3,"inserted_at":"t","position":0,"type":"picture"},)"
                             R"("textPosition":{"inserted_at":"t","position":"1","type":"picture"},)"
                             R"("notObject":5})";
    putInt (bytes, (juce::uint32) json.size());
    putText (bytes, json);
    // No pictures follow, so the records are kept even though no picture has their ids.
    putInt (bytes, 0);
    restore (*processor, bytes);

    const juce::ScopedLock sl (processor->stateLock);
    const auto& records = processor->localPictureInfos;
    EXPECT_EQ (records.size(), 5u);
    // Positions are brought into the range 0 to INT_MAX: 1e300 and 99999999999 become INT_MAX, -4
    // becomes 0, 2.9 is cut to 2 and true counts as 1.
    EXPECT_EQ (records.at ("huge").position, INT_MAX);
    EXPECT_EQ (records.at ("negative").position, 0);
    EXPECT_EQ (records.at ("negative").description, std::optional<juce::String> ("d"));
    EXPECT_EQ (records.at ("fraction").position, 2);
    EXPECT_EQ (records.at ("big").position, INT_MAX);
    EXPECT_EQ (records.at ("flag").position, 1);
    EXPECT_FALSE (records.at ("huge").description.has_value());
}

TEST_F (ProcessorState, PictureEntriesZeroUndecodableAndTruncated)
{
    const auto jpeg = PictureFixtures::jpeg (12, 8);
    auto bytes = headerOf (treeXml (2));
    putInt (bytes, 0);
    putInt (bytes, 5);
    putText (bytes, "zero", true);
    // A picture of length zero has no bytes after it, so the next id follows at once. It must not
    // leave an entry in the store.
    putInt (bytes, 0);
    putText (bytes, "good", true);
    putInt (bytes, (juce::uint32) jpeg.getSize());
    putBlock (bytes, jpeg);
    putText (bytes, "garbage", true);
    // The length of the text below. It has to match, because the next entry starts right after
    // these bytes.
    putInt (bytes, 6);
    putText (bytes, "notjpg");
    putText (bytes, "good", true);   // a repeated id replaces the earlier one
    putInt (bytes, (juce::uint32) jpeg.getSize());
    putBlock (bytes, jpeg);
    const auto damaged = PictureFixtures::jpegWithBogusHuffmanTable (12, 8);
    // Makes sure that the header alone does not give the picture away; otherwise the entry would
    // not test the decoding.
    ASSERT_TRUE (PictureCodec::declaredSize (damaged.getData(), damaged.getSize()).has_value());
    putText (bytes, "damaged", true);   // its header reads; only decoding finds the damage
    putInt (bytes, (juce::uint32) damaged.getSize());
    putBlock (bytes, damaged);
    putText (bytes, "truncated", true);
    putInt (bytes, (juce::uint32) jpeg.getSize());
    bytes.insert (bytes.end(), static_cast<const unsigned char*> (jpeg.getData()),
                  static_cast<const unsigned char*> (jpeg.getData()) + 20);
    restore (*processor, bytes);

    // Entries that are empty or cannot be decoded add no id, and the repeated id appears once.
    EXPECT_EQ (pictureIds (*processor), (std::vector<juce::String> { "good" }));
}

// The block declares 1000 bytes of JSON but holds 15. The text that is there would parse, yet it
// is not used, and the document keeps its title.
TEST_F (ProcessorState, ShortJsonLeavesCloudDocument)
{
    EXPECT_EQ (titleAfterRestoringProject (1000, R"({"title":"new"})"), "old");
}

// Copying, saving or sending it again would recurse once per level.
TEST_F (ProcessorState, ASavedProjectNestedTooDeepIsNotTaken)
{
    // Valid JSON with 20000 arrays inside each other and its full length declared, so the depth is
    // what sets it apart from a project that is taken.
    const auto deep = R"({"title":"new","x":)" + std::string (20000, '[') + std::string (20000, ']') + "}";
    EXPECT_EQ (titleAfterRestoringProject ((juce::uint32) deep.size(), deep), "old");
    // The counterpart: the same kind of block with a flat project of 15 bytes is taken, so the
    // refusal above is not due to how the helper builds the block.
    EXPECT_EQ (titleAfterRestoringProject ((juce::uint32) 15, R"({"title":"new"})"), "new");
}

// Damages a good block in 2000 ways and feeds each to the same processor, so every round starts
// from whatever state the earlier ones left. No particular result is expected from a damaged
// block, just that the state can still be saved and restored.
TEST_F (ProcessorState, MutatedBlocksLeaveAnInstanceThatSavesWholeBlocks)
{
    addStored (*processor, "a", 16, 0, juce::String ("x"));
    addStored (*processor, "b", 12, 1);
    const auto original = toBytes (save (*processor));
    // A fixed seed, so that a failing round can be met again by running the test once more.
    std::mt19937 random (11);

    for (int round = 0; round < 2000; ++round)
    {
        auto bytes = original;

        // One to three edits per round. The loop ends early once the block is empty, since the
        // overwrite below would then divide by zero.
        for (int e = 0, edits = 1 + (int) (random() % 3); e < edits && ! bytes.empty(); ++e)
        {
            switch (random() % 3)
            {
                case 0: bytes[random() % bytes.size()] = (unsigned char) random(); break;
                // The new size lies between 0 and the present one, so this cuts the block short
                // or, at the upper end, leaves it alone.
                case 1: bytes.resize (random() % (bytes.size() + 1)); break;
                // The position may equal the size, which appends the byte at the end.
                default: bytes.insert (bytes.begin() + (long) (random() % (bytes.size() + 1)), (unsigned char) random()); break;
            }
        }

        // A heap copy of exactly the mutated size, so that a sanitizer sees any over-read.
        std::unique_ptr<unsigned char[]> exact (new unsigned char[bytes.size()]);
        std::memcpy (exact.get(), bytes.data(), bytes.size());
        // Called directly, as are the calls below, so that the message thread is not drained in
        // every round; that is done once after the loop.
        processor->setStateInformation (exact.get(), (int) bytes.size());

        // Whatever was taken, the instance still saves a whole block, and saves it again alike
        // once restored from it.
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        ASSERT_TRUE (BlockBytes::readSavedBlock (saved).has_value()) << round;
        processor->setStateInformation (saved.getData(), (int) saved.getSize());
        juce::MemoryBlock again;
        processor->getStateInformation (again);
        // Compared with the block saved in this round, not with the original, because the damaged
        // block may have been refused, taken in part or taken whole.
        ASSERT_EQ (again, saved) << round;
    }

    TestEnvironment::drainMessageThread();
}
