// Blocks from projects that anyone may have made: whatever a restore takes from one, what the
// instance then saves restores to the same bytes (a second save equals the first), so nothing
// changes or goes missing from one load of the project to the next.
#include "tests/support/BlockBytes.h"
#include "tests/support/PictureFixtures.h"
#include "tests/support/ProcessorFixture.h"

namespace
{
using BlockBytes::Bytes;
using BlockBytes::putInt;
using BlockBytes::putText;

// The id is a std::string and not a juce::String, so a case can hand over bytes that form no valid
// text, such as E0 96, unchanged.
struct CraftedPicture
{
    std::string id;
    juce::MemoryBlock bytes;
};

// The length is passed along, since a JPEG holds zero bytes and a copy that ended at the first one
// would lose the rest.
std::string asText (const juce::MemoryBlock& b) { return { static_cast<const char*> (b.getData()), b.getSize() }; }

// The XML field as copyXmlToBinary lays it out ("VC2!", text length, text, NUL), then the JSON
// and the pictures, all around a text given byte for byte.
Bytes craftedBlock (const std::string& xmlText, const std::string& json = {},
                    const std::vector<CraftedPicture>& pictures = {})
{
    // The XML field is built apart because its size has to stand in front of it. That size counts
    // the wrapper too: a text of 5 bytes gives 4 for "VC2!", 4 for the length, 5 and 1 for the
    // NUL, 14 in all.
    Bytes xml;
    putText (xml, "VC2!");
    // Counts the text alone, without the NUL that follows it.
    putInt (xml, (juce::uint32) xmlText.size());
    putText (xml, xmlText, true);

    Bytes out;
    putInt (out, (juce::uint32) xml.size());
    out.insert (out.end(), xml.begin(), xml.end());
    // Without records this writes a length of 0 and no bytes, so the picture count comes right
    // after.
    putInt (out, (juce::uint32) json.size());
    putText (out, json);
    putInt (out, (juce::uint32) pictures.size());

    for (const auto& picture : pictures)
    {
        // An id has no length of its own and ends at its NUL, while the picture after it goes by
        // its length and may hold zeros.
        putText (out, picture.id, true);
        putInt (out, (juce::uint32) picture.bytes.getSize());
        putText (out, asText (picture.bytes));
    }

    return out;
}

std::string declared (const std::string& element)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>)" + element;
}

// The root counts as the first level, which is why both loops start at 1: nested (256) is
// savedParams around 255 <a> elements. The instance id "deep" is the mark by which the test tells
// whether this tree was taken.
std::string nested (int levels)
{
    std::string text = R"(<savedParams mode="2" instanceId="deep">)";

    for (int i = 1; i < levels; ++i)
        text += "<a>";

    for (int i = 1; i < levels; ++i)
        text += "</a>";

    return declared (text + "</savedParams>");
}

const auto localRecords = std::string (R"({"p1":{"description":null,"inserted_at":"2024-05-01T10:00:00Z","position":0,"type":"picture"},)")
                        + R"("p2":{"description":"two","inserted_at":"2024-05-01T10:00:01Z","position":1,"type":"picture"}})";

// The ids are the two keys of localRecords, so with those records each picture has its entry.
std::vector<CraftedPicture> twoPictures()
{
    return { { "p1", PictureFixtures::jpeg (16, 12) }, { "p2", PictureFixtures::jpeg (12, 16) } };
}

// A case may leave out the last two members, with different effect: no modeAfter means the mode is
// not checked, but no treeTaken still demands that the instance id is not "deep".
struct Case
{
    const char* name;
    Bytes block;
    int picturesAfter;   // pictures the first instance holds after the restore; -1: not checked
    const char* modeAfter = nullptr;   // the tree's "mode" after the restore, when checked
    bool treeTaken = false;            // the block's instance id "deep" is taken
};

std::vector<Case> craftedCases()
{
    const auto local = declared (R"(<savedParams mode="2" instanceId="i1"/>)");
    auto badIds = twoPictures();
    // E0 opens a sequence of three bytes, and neither id completes it. The block then carries four
    // pictures, of which two are expected to remain.
    badIds.push_back ({ "\xE0\x96", PictureFixtures::jpeg (8, 8) });
    badIds.push_back ({ "\xE0\x97", PictureFixtures::jpeg (9, 9) });
    auto sameId = twoPictures();
    // A third picture under an id already used, with another size and so other bytes. Three
    // entries with two different ids must end as two pictures.
    sameId.push_back ({ "p1", PictureFixtures::jpeg (20, 20) });

    // Where a text says mode 1 and "2" is expected (the cut text, the repeated track, the document
    // type, the control character), the tree was not taken, yet both pictures must still arrive: a
    // bad tree does not cost the rest of the block. 256 and 257 levels are the two sides of the
    // depth limit. The text with a NUL is joined as a std::string, so its length also covers the
    // junk behind the NUL.
    return {
        { "a block as the plug-in writes it", craftedBlock (local, localRecords, twoPictures()), 2, "2" },
        { "bytes that are not UTF-8 inside the XML", craftedBlock (declared ("<savedParams mode=\"2\" a=\"\xE5\x01\x7E\"/>"), localRecords, twoPictures()), 2 },
        { "a text cut inside a UTF-8 sequence", craftedBlock ("<savedParams mode=\"1\" a=\"\xE5", localRecords, twoPictures()), 2, "2" },
        { "a processing instruction followed by text", craftedBlock (R"(<savedParams mode="2"><?x?>a)", localRecords, twoPictures()), 2 },
        { "the same, closed", craftedBlock (R"(<savedParams mode="1" instanceId="pi"><?x?>a</savedParams>)", {}, twoPictures()), 2, "1" },
        { "10000 levels of nesting", craftedBlock (nested (10000), localRecords, twoPictures()), 2 },
        { "nesting as deep as it is read", craftedBlock (nested (256), localRecords, twoPictures()), 2, "2", true },
        { "one level deeper", craftedBlock (nested (257), localRecords, twoPictures()), 2 },
        { "a repeated mode", craftedBlock (declared (R"(<savedParams mode="2" mode="1"/>)"), localRecords, twoPictures()), 2, "2" },
        { "a repeated selected track", craftedBlock (declared (R"(<savedParams mode="1" selectedTrackId="t" selectedTrackId=""/>)"), {}, twoPictures()), 2, "2" },
        { "a repeated imageIndex", craftedBlock (declared (R"(<savedParams mode="2" imageIndex="0" imageIndex="3"/>)"), localRecords, twoPictures()), 2 },
        { "a binary and a text attribute of one name", craftedBlock (declared (R"(<savedParams base64:mode="1.AQ" mode="2"/>)"), localRecords, twoPictures()), 2, "2" },
        { "a binary property", craftedBlock (declared (R"(<savedParams mode="2" base64:blob="4.abcdef"/>)"), localRecords, twoPictures()), 2, "2" },
        { "picture ids that are not UTF-8", craftedBlock (local, localRecords, badIds), 2 },
        { "one id twice", craftedBlock (local, localRecords, sameId), 2 },
        { "a record id holding NUL", craftedBlock (local, R"({"a\u0000b":{"description":null,"inserted_at":"x","position":0,"type":"picture"}})", twoPictures()), 2 },
        { "records with a repeated key", craftedBlock (local, R"({"p1":{"inserted_at":"a","position":0,"type":"picture"},"p1":{"inserted_at":"b","position":9.5,"type":"picture"}})", twoPictures()), 2 },
        { "a document type declaring entities", craftedBlock (R"(<!DOCTYPE a [<!ENTITY e "ee"><!ENTITY f "&e;&e;&e;">]><savedParams mode="1" t="&f;"/>)", localRecords, twoPictures()), 2, "2" },
        { "a character XML cannot carry", craftedBlock (declared (R"(<savedParams mode="1" t="&#1;"/>)"), localRecords, twoPictures()), 2, "2" },
        { "another encoding declared", craftedBlock ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><savedParams mode=\"2\" t=\"\xC3\xA9\"/>", localRecords, twoPictures()), 2 },
        { "text, children and a tag in other letter case", craftedBlock (declared (R"(<SAVEDPARAMS mode="2"> text <child a="1"><grand/></child> more </SAVEDPARAMS>)"), localRecords, twoPictures()), 2 },
        { "a NUL inside the text", craftedBlock (std::string (R"(<savedParams mode="2"/>)") + '\0' + "<junk", localRecords, twoPictures()), 2 },
        { "a cloud selection with its project", craftedBlock (declared (R"(<savedParams mode="1" selectedProjectId="p" selectedVersionId="v" selectedTrackId="t"/>)"),
                                                              R"({"id":"p","versions":{"v":{"tracks":{"t":{"id":"t","x":1.0E2}}}}})", twoPictures()), 2, "1" },
        { "a cloud selection without its project", craftedBlock (declared (R"(<savedParams mode="1" selectedProjectId="p" selectedVersionId="v" selectedTrackId="t"/>)"), "{}", twoPictures()), 2, "1" },
    };
}

struct StateBlockSecondSave : ProcessorTest
{
    // The message thread is drained before the block is handed back, so that messages still queued
    // do not run in the middle of the caller's next step.
    static juce::MemoryBlock saveOf (KelvoroAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        TestEnvironment::drainMessageThread();
        return block;
    }

    // The copy is freed on return, after the message thread was drained. A processor that kept the
    // pointer for later would read freed memory, so it has to take what it needs by then.
    static void restore (KelvoroAudioProcessor& p, const void* data, size_t size)
    {
        // A heap copy of exactly the block's size, so that a sanitizer sees any over-read.
        std::unique_ptr<unsigned char[]> exact (new unsigned char[size]);
        std::memcpy (exact.get(), data, size);
        p.setStateInformation (exact.get(), (int) size);
        TestEnvironment::drainMessageThread();
    }

    static size_t pictureCount (KelvoroAudioProcessor& p)
    {
        const juce::ScopedLock sl (p.stateLock);
        return p.pictureImages.size();
    }

    // A tree without the property gives an empty string here, which differs from both "1" and "2".
    static juce::String mode (KelvoroAudioProcessor& p)
    {
        const juce::ScopedLock sl (p.stateLock);
        return p.valueTreeState.state.getProperty ("mode").toString();
    }
};
} // namespace

// The crafted block itself is never compared with a save, since a restore may drop parts of it.
// Only what the first instance saved has to come back unchanged.
TEST_F (StateBlockSecondSave, EveryCraftedBlockSavesAlikeTwice)
{
    for (const auto& c : craftedCases())
    {
        SCOPED_TRACE (c.name);
        // A new processor for each case, so nothing restored from one block can pass for the
        // result of the next.
        auto first = makeProcessor();
        restore (*first, c.block.data(), c.block.size());

        if (c.picturesAfter >= 0)
        {
            EXPECT_EQ (pictureCount (*first), (size_t) c.picturesAfter);
        }

        if (c.modeAfter != nullptr)
        {
            EXPECT_EQ (mode (*first), c.modeAfter);
        }

        {
            // The braces release stateLock before saveOf runs the save and drains the message
            // thread.
            const juce::ScopedLock sl (first->stateLock);
            // Compares two truths, so it fails both when a tree that should be taken is missing
            // and when one that should be refused got in.
            EXPECT_EQ (first->valueTreeState.state.getProperty ("instanceId").toString() == "deep", c.treeTaken);
        }

        const auto firstSave = saveOf (*first);
        // A save that cannot be read ends the whole test, later cases included, as comparing it
        // further would tell nothing.
        ASSERT_TRUE (BlockBytes::readSavedBlock (firstSave).has_value());

        // Starts empty of the crafted block: whatever it holds afterwards can only have come
        // through the first save.
        auto second = makeProcessor();
        restore (*second, firstSave.getData(), firstSave.getSize());
        // Count and mode are compared before the bytes, so a failure shows what was lost and not
        // merely that the blocks differ.
        EXPECT_EQ (pictureCount (*second), pictureCount (*first));
        EXPECT_EQ (mode (*second), mode (*first));
        const auto secondSave = saveOf (*second);
        EXPECT_TRUE (secondSave == firstSave) << "the second save differs from the first";
    }
}

// What the plug-in writes today reads back to the same bytes.
TEST_F (StateBlockSecondSave, AWrittenBlockRestoresToItsOwnBytes)
{
    auto writer = makeProcessor();
    {
        const juce::ScopedLock sl (writer->stateLock);
        auto& tree = writer->valueTreeState.state;
        // Each special character must survive as an XML attribute. A raw tab there is read as a
        // space by the XML standard, so it has to be written as a reference or the second save
        // would differ.
        tree.setProperty ("localTrackTitle", juce::String::fromUTF8 ("Voix \xC3\xA9 <lead> & \"quotes\"\tand tab"), nullptr);
        // XML attributes carry no type, so a number may come back as a string. That is enough
        // here, as 900 and "900" are written alike.
        tree.setProperty ("width", 900, nullptr);
        tree.setProperty ("height", 640, nullptr);

        for (const auto* id : { "p1", "p2" })
        {
            // All three maps are filled under the same id. The two pictures get identical values,
            // so only their ids tell them apart.
            const auto jpeg = PictureFixtures::jpeg (16, 12);
            writer->pictureImages[id] = StoredPicture::ofBytes (jpeg);
            writer->pictureDataUrls[id] = PictureFixtures::dataUrl ("image/jpeg", jpeg);
            writer->localPictureInfos[id] = LocalPictureInfo { "2024-05-01T10:00:00Z", "picture", juce::String ("d"), 0 };
        }
    }

    const auto written = saveOf (*writer);
    auto reader = makeProcessor();
    // One restore is enough here, unlike with the crafted blocks: the writer made this block
    // itself, so nothing in it may be dropped or changed.
    restore (*reader, written.getData(), written.getSize());
    EXPECT_TRUE (saveOf (*reader) == written);
}

// A track name from the host may hold a control character, which XML cannot carry: the saved
// copy gets a stand-in, so that the project's tree still reads when it is loaded.
TEST_F (StateBlockSecondSave, AControlCharacterInALiveValueStillSavesAReadableTree)
{
    auto writer = makeProcessor();
    {
        const juce::ScopedLock sl (writer->stateLock);
        writer->valueTreeState.state.setProperty ("localTrackTitle", juce::String ("Bass") + juce::String::charToString (1), nullptr);
        // Shows that the tree was read at all: had the control character made it unreadable, this
        // id would be lost with the title.
        writer->valueTreeState.state.setProperty ("instanceId", "kept", nullptr);
    }

    const auto written = saveOf (*writer);
    auto reader = makeProcessor();
    restore (*reader, written.getData(), written.getSize());
    // Declared after reader, so the lock is released before the processor that owns it is
    // destroyed.
    const juce::ScopedLock sl (reader->stateLock);
    EXPECT_EQ (reader->valueTreeState.state.getProperty ("instanceId").toString(), "kept");
    // EF BF BD is U+FFFD in UTF-8: one replacement character for the one control character, with
    // "Bass" untouched.
    EXPECT_EQ (reader->valueTreeState.state.getProperty ("localTrackTitle").toString(), juce::String::fromUTF8 ("Bass\xEF\xBF\xBD"));
}
