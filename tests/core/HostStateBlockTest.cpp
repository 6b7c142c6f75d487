// The host state block codec: the byte layout read back by hand, and blocks of every malformed
// shape read without crashing and without reading past their end.
#include "core/HostStateBlock.h"
#include "tests/support/BlockBytes.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <random>

namespace
{
using BlockBytes::Bytes;

// Reads the layout byte by byte, independently of the codec.
struct HandReader
{
    // A reference, so the buffer has to outlive the reader.
    const Bytes& bytes;
    size_t at = 0;

    size_t left() const { return bytes.size() - at; }

    // Reads four bytes with the lowest first: 05 00 00 00 gives 5. The bytes are widened to
    // unsigned before the shift, so a high top byte does not run into the sign bit of an int.
    juce::uint32 u32()
    {
        EXPECT_GE (left(), 4u);
        const juce::uint32 v = (juce::uint32) bytes[at] | ((juce::uint32) bytes[at + 1] << 8)
                             | ((juce::uint32) bytes[at + 2] << 16) | ((juce::uint32) bytes[at + 3] << 24);
        at += 4;
        return v;
    }

    std::string take (size_t n)
    {
        EXPECT_LE (n, left());
        std::string s (reinterpret_cast<const char*> (bytes.data() + at), n);
        at += n;
        return s;
    }

    // Returns the text without its NUL but steps over it, so "first" moves the position by 6.
    // Reaching the end of the block without a NUL fails the test.
    std::string untilNul()
    {
        std::string s;
        while (at < bytes.size() && bytes[at] != 0)
            s.push_back ((char) bytes[at++]);
        EXPECT_LT (at, bytes.size());
        ++at;
        return s;
    }
};

using BlockBytes::toBytes;
using BlockBytes::putInt;
using BlockBytes::putText;

juce::MemoryBlock sampleXmlBlock()
{
    juce::XmlElement xml ("savedParams");
    xml.setAttribute ("mode", 2);
    xml.setAttribute ("instanceId", "abc");
    return HostStateBlock::xmlToBinary (xml);
}

juce::MemoryBlock bytesOf (const std::string& text) { return { text.data(), text.size() }; }

std::optional<HostStateBlock::Contents> readBytes (const Bytes& bytes)
{
    // The data pointer of an empty vector may be null, so an empty input is passed as a valid
    // pointer with size 0.
    return HostStateBlock::read (bytes.empty() ? "" : (const void*) bytes.data(), bytes.size());
}

// XML length, XML block, JSON length, JSON text, and then the caller's picture field.
Bytes blockWith (const std::string& json)
{
    const auto xml = toBytes (sampleXmlBlock());
    Bytes out;
    putInt (out, (juce::uint32) xml.size());
    out.insert (out.end(), xml.begin(), xml.end());
    // An empty text gives length 0 and nothing after it, so the block then ends with these four
    // bytes. JsonShorterThanAnnouncedIsUnreadable relies on that when it cuts them off to put in
    // its own length.
    putInt (out, (juce::uint32) json.size());
    putText (out, json);
    return out;
}
} // namespace

TEST (HostStateBlockLayout, EveryFieldReadsBackByHand)
{
    const auto xmlBlock = sampleXmlBlock();
    const std::string json = R"({"a":{"position":0}})";
    // An ordinary picture, one without bytes, and one whose id is not plain ASCII, to show that
    // ids are stored as UTF-8.
    std::vector<HostStateBlock::Picture> pictures { { "first", bytesOf ("JPEG1") },
                                                    { "zero", {} },
                                                    { juce::String::fromUTF8 ("caf\xc3\xa9"), bytesOf ("XY") } };
    // The block starts with 2000 old bytes, so a writer that kept its former size would leave some
    // behind; the check for zero bytes left at the end would then fail.
    juce::MemoryBlock block (2000);
    block.fillWith (0x5a); // old content, longer than the new block will be
    HostStateBlock::write (block, xmlBlock, json, pictures);

    const auto bytes = toBytes (block);
    HandReader r { bytes };

    const auto xmlLength = r.u32();
    ASSERT_EQ (xmlLength, xmlBlock.getSize());
    const auto xmlField = r.take (xmlLength);
    EXPECT_EQ (xmlField.substr (0, 4), "VC2!");
    juce::uint32 textLength = 0;
    // The cast to unsigned char comes first, because a plain char may be signed and a byte above
    // 0x7f would then set the higher bits as well.
    for (int i = 0; i < 4; ++i)
        textLength |= (juce::uint32) (unsigned char) xmlField[(size_t) (4 + i)] << (8 * i);
    // The XML field has a layout of its own: 4 bytes of magic, 4 bytes of text length, the text
    // and a closing NUL. That makes 4 + 4 + 1 = 9 bytes around the text.
    EXPECT_EQ (textLength, xmlLength - 9);
    EXPECT_EQ (xmlField.back(), '\0');
    const auto text = xmlField.substr (8, textLength);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    // Searching backwards from position 0 can match only there, so this tests how the text starts.
    EXPECT_EQ (text.rfind ("<?xml", 0), 0u);
    const auto parsed = juce::XmlDocument::parse (juce::String::fromUTF8 (text.c_str()));
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (parsed->getTagName(), "savedParams");
    EXPECT_EQ (parsed->getStringAttribute ("instanceId"), "abc");

    EXPECT_EQ (r.u32(), json.size());
    EXPECT_EQ (r.take (json.size()), json);

    // The writer counts and stores the empty picture too; it is the reader that leaves it out, as
    // WrittenBlockReadsBack shows.
    EXPECT_EQ (r.u32(), 3u);
    EXPECT_EQ (r.untilNul(), "first");
    EXPECT_EQ (r.u32(), 5u);
    EXPECT_EQ (r.take (5), "JPEG1");
    EXPECT_EQ (r.untilNul(), "zero");
    EXPECT_EQ (r.u32(), 0u);
    EXPECT_EQ (r.untilNul(), "caf\xc3\xa9");
    EXPECT_EQ (r.u32(), 2u);
    EXPECT_EQ (r.take (2), "XY");
    EXPECT_EQ (r.left(), 0u);
}

TEST (HostStateBlockLayout, NoJsonWritesLengthZero)
{
    juce::MemoryBlock block;
    HostStateBlock::write (block, sampleXmlBlock(), {}, {});
    const auto bytes = toBytes (block);
    HandReader r { bytes };
    // Steps over the XML field by its own length. What remains is a JSON length of 0 and a picture
    // count of 0, both written although there is nothing to store.
    r.take (r.u32());
    EXPECT_EQ (r.u32(), 0u);
    EXPECT_EQ (r.u32(), 0u);
    EXPECT_EQ (r.left(), 0u);
}

TEST (HostStateBlockLayout, WrittenBlockReadsBack)
{
    juce::MemoryBlock block;
    // The empty picture stands between two others, so that the reader has to carry on after
    // skipping it.
    HostStateBlock::write (block, sampleXmlBlock(), "{}", { { "a", bytesOf ("123") }, { "b", {} }, { "c", bytesOf ("4") } });
    const auto contents = HostStateBlock::read (block.getData(), block.getSize());
    ASSERT_TRUE (contents.has_value());
    ASSERT_NE (contents->xml, nullptr);
    EXPECT_EQ (contents->xml->getIntAttribute ("mode"), 2);
    ASSERT_TRUE (contents->json.has_value());
    EXPECT_EQ (*contents->json, "{}");
    ASSERT_EQ (contents->pictures.size(), 2u);   // the empty entry is skipped
    EXPECT_EQ (contents->pictures[0].id, "a");
    EXPECT_EQ (contents->pictures[0].bytes, bytesOf ("123"));
    EXPECT_EQ (contents->pictures[1].id, "c");
}

TEST (HostStateBlockMalformed, RefusedAsAWhole)
{
    const auto xml = toBytes (sampleXmlBlock());

    // Fewer than four bytes cannot hold the XML length.
    for (size_t n = 0; n < 4; ++n)
        EXPECT_FALSE (readBytes (Bytes (n, 1)).has_value()) << n;

    // Zero, two values that are negative when taken as signed, and a length one byte longer than
    // what follows. Without a valid XML length the later fields cannot be found, so nothing is
    // returned.
    for (const juce::uint32 length : { 0u, 0xffffffffu, 0x80000000u, (juce::uint32) xml.size() + 1 })
    {
        Bytes b;
        putInt (b, length);
        b.insert (b.end(), xml.begin(), xml.end());
        EXPECT_FALSE (readBytes (b).has_value()) << length;
    }
}

TEST (HostStateBlockMalformed, BadMagicOrShortXmlStillReadsTheRest)
{
    // The sizes are given because the texts contain NUL bytes, at which a plain literal would end.
    // The cases are a wrong magic, a field that ends after the magic, a text length of 0, and a
    // text that is not XML.
    for (const std::string& xmlField : { std::string ("XXXX\x05\0\0\0<a/>\0", 13), std::string ("VC2!", 4),
                                        std::string ("VC2!\0\0\0\0<a/>", 12), std::string ("VC2!\x04\0\0\0none", 12) })
    {
        SCOPED_TRACE (xmlField.size());
        Bytes b;
        putInt (b, (juce::uint32) xmlField.size());
        putText (b, xmlField);
        putInt (b, 0);
        putInt (b, 1);
        putText (b, "p", true);
        putInt (b, 2);
        putText (b, "ab");
        const auto contents = readBytes (b);
        // The outer length is right in these cases, so the reader can step over the bad XML and
        // still find the picture behind it.
        ASSERT_TRUE (contents.has_value());
        EXPECT_EQ (contents->xml, nullptr);
        ASSERT_EQ (contents->pictures.size(), 1u);
        EXPECT_EQ (contents->pictures[0].id, "p");
    }
}

TEST (HostStateBlockMalformed, ForeignTagIsReadForTheCallerToRefuse)
{
    juce::XmlElement xml ("otherPlugin");
    const auto x = toBytes (HostStateBlock::xmlToBinary (xml));
    Bytes b;
    putInt (b, (juce::uint32) x.size());
    b.insert (b.end(), x.begin(), x.end());
    // The block ends right after the XML, which is accepted: the JSON counts as absent and there
    // are no pictures.
    const auto contents = readBytes (b);
    ASSERT_TRUE (contents.has_value());
    ASSERT_NE (contents->xml, nullptr);
    EXPECT_EQ (contents->xml->getTagName(), "otherPlugin");
    EXPECT_FALSE (contents->jsonPresent);
    EXPECT_TRUE (contents->pictures.empty());
}

TEST (HostStateBlockMalformed, JsonShorterThanAnnouncedIsUnreadable)
{
    auto b = blockWith ("");
    // Replaces the JSON length of 0 with 100, while only 7 bytes of text follow.
    b.resize (b.size() - 4);
    putInt (b, 100);
    putText (b, "{\"a\":1}");
    const auto contents = readBytes (b);
    ASSERT_TRUE (contents.has_value());
    // Present but unreadable is told apart from absent. The end of the JSON is unknown, so no
    // pictures are looked for after it.
    EXPECT_TRUE (contents->jsonPresent);
    EXPECT_FALSE (contents->json.has_value());
    EXPECT_TRUE (contents->pictures.empty());
}

TEST (HostStateBlockMalformed, PictureEntries)
{
    auto b = blockWith ("{}");
    // Announces 5 entries although four follow; the reader makes do with those that are there.
    putInt (b, 5);
    putText (b, "zero", true);
    putInt (b, 0);
    putText (b, "negative", true);
    // This is -16 as a signed number. The entry is dropped without stepping over any bytes, so the
    // next id is read from right behind it.
    putInt (b, 0xfffffff0u);
    putText (b, "good", true);
    putInt (b, 3);
    putText (b, "abc");
    putText (b, "cut", true);
    // Announces 1000 bytes where 3 remain.
    putInt (b, 1000);
    putText (b, "xyz");
    const auto contents = readBytes (b);
    ASSERT_TRUE (contents.has_value());
    ASSERT_EQ (contents->pictures.size(), 2u);
    EXPECT_EQ (contents->pictures[0].id, "good");
    EXPECT_EQ (contents->pictures[0].bytes, bytesOf ("abc"));
    EXPECT_EQ (contents->pictures[1].id, "cut");
    EXPECT_EQ (contents->pictures[1].bytes, bytesOf ("xyz"));   // at most what remains
}

TEST (HostStateBlockMalformed, HugeCountsAndCutEntriesEndWithTheBlock)
{
    // 0xffffffff is -1 as a signed number and yields no pictures. The other two counts exceed what
    // the block holds: the first entry is read, and the second is dropped because its id has no
    // closing NUL.
    for (const juce::uint32 count : { 0x7fffffffu, 0xffffffffu, 2u })
    {
        auto b = blockWith ("");
        putInt (b, count);
        putText (b, "a", true);
        putInt (b, 1);
        putText (b, "x");
        putText (b, "idWithoutNul");
        const auto contents = readBytes (b);
        ASSERT_TRUE (contents.has_value());
        EXPECT_EQ (contents->pictures.size(), count == 0xffffffffu ? 0u : 1u) << count;
    }

    auto b = blockWith ("");
    putInt (b, 1);
    putText (b, "id", true);
    putText (b, "\x01\x00", false);   // byte count cut short
    const auto contents = readBytes (b);
    ASSERT_TRUE (contents.has_value());
    EXPECT_TRUE (contents->pictures.empty());
}

TEST (HostStateBlockMalformed, MutationsNeverReadOutOfBounds)
{
    juce::MemoryBlock block;
    HostStateBlock::write (block, sampleXmlBlock(), R"({"a":{"type":"picture"}})",
                           { { "a", bytesOf ("0123456789") }, { "b", bytesOf ("abcdef") } });
    const auto original = toBytes (block);
    // A fixed seed, so a failing round comes up again in the next run.
    std::mt19937 random (7);

    for (int round = 0; round < 20000; ++round)
    {
        // Starts over from the valid block, so a round differs from it by at most four edits.
        auto bytes = original;
        const int edits = 1 + (int) (random() % 4);

        for (int e = 0; e < edits; ++e)
        {
            // Overwrites a byte, cuts the block to a random length that may be 0, or inserts a
            // byte anywhere from the front to the very end.
            switch (random() % 3)
            {
                case 0: bytes[random() % bytes.size()] = (unsigned char) random(); break;
                case 1: bytes.resize (random() % (bytes.size() + 1)); break;
                default: bytes.insert (bytes.begin() + (long) (random() % (bytes.size() + 1)), (unsigned char) random()); break;
            }

            // Another edit would take a remainder by a size of 0.
            if (bytes.empty())
                break;
        }

        // Heap copies of exactly the mutated size, so a sanitizer sees any overread.
        std::unique_ptr<unsigned char[]> exact (new unsigned char[bytes.size()]);
        std::memcpy (exact.get(), bytes.data(), bytes.size());
        const auto contents = HostStateBlock::read (exact.get(), bytes.size());

        if (contents.has_value())
        {
            size_t total = 0;
            for (const auto& p : contents->pictures)
                total += p.bytes.getSize();
            // The pictures are separate pieces of the block, so together they cannot hold more
            // bytes than it has.
            EXPECT_LE (total, bytes.size());
        }
    }
}
