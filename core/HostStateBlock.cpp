#include "core/HostStateBlock.h"

#include "core/StrictXml.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>

namespace
{
// The block must already have its final size: copyFrom clips at the end of a MemoryBlock and does
// not grow it.
void appendInt (juce::MemoryBlock& block, size_t& at, juce::uint32 value)
{
    const juce::uint32 little = juce::ByteOrder::swapIfBigEndian (value);
    block.copyFrom (&little, at, 4);
    at += 4;
}

// Walks the block without ever reading past its end.
struct Reader
{
    const juce::uint8* data;
    size_t size;
    size_t at = 0;

    size_t remaining() const { return size - at; }

    // Lengths and counts are signed: only 1 to 2147483647 count as present.
    std::optional<int> readInt()
    {
        // On failure the cursor stays put, so 1 to 3 stray bytes still count as remaining.
        if (remaining() < 4)
            return std::nullopt;

        // The bytes FF FF FF FF come out as -1, so callers check the sign before casting to
        // size_t.
        const auto value = (int) juce::ByteOrder::littleEndianInt (data + at);
        at += 4;
        return value;
    }
};
} // namespace

namespace HostStateBlock
{
void write (juce::MemoryBlock& destination, const juce::MemoryBlock& xmlBlock,
            const std::string& json, const std::vector<Picture>& pictures)
{
    // The three fours are the XML length, JSON length and picture count: 10 bytes of XML and 2 of
    // JSON without pictures give 4 + 10 + 4 + 2 + 4 = 24.
    size_t total = 4 + xmlBlock.getSize() + 4 + json.size() + 4;

    // The 1 is the NUL after the id, which getNumBytesAsUTF8 leaves out. An id "a" with 5 bytes of
    // picture adds 1 + 1 + 4 + 5 = 11.
    for (const auto& picture : pictures)
        total += picture.id.getNumBytesAsUTF8() + 1 + 4 + picture.bytes.getSize();

    destination.setSize (total, false);
    size_t at = 0;

    appendInt (destination, at, (juce::uint32) xmlBlock.getSize());
    destination.copyFrom (xmlBlock.getData(), (int) at, xmlBlock.getSize());
    at += xmlBlock.getSize();

    appendInt (destination, at, (juce::uint32) json.size());
    destination.copyFrom (json.data(), (int) at, json.size());
    at += json.size();

    appendInt (destination, at, (juce::uint32) pictures.size());

    for (const auto& picture : pictures)
    {
        const auto idBytes = picture.id.getNumBytesAsUTF8();
        destination.copyFrom (picture.id.toRawUTF8(), (int) at, idBytes);
        at += idBytes;
        static_cast<char*> (destination.getData())[at++] = 0;

        appendInt (destination, at, (juce::uint32) picture.bytes.getSize());
        destination.copyFrom (picture.bytes.getData(), (int) at, picture.bytes.getSize());
        at += picture.bytes.getSize();
    }

    // Checked in debug builds only; it fires when a field is added to the copying but not to the
    // sum, or the reverse.
    jassert (at == total);
}

std::optional<Contents> read (const void* data, size_t size)
{
    if (data == nullptr)
        return std::nullopt;

    Reader reader { static_cast<const juce::uint8*> (data), size };
    const auto xmlLength = reader.readInt();

    if (! xmlLength.has_value() || *xmlLength < 1 || (size_t) *xmlLength > reader.remaining())
        return std::nullopt;

    Contents contents;
    contents.xml = xmlFromBinary (reader.data + reader.at, (size_t) *xmlLength);
    reader.at += (size_t) *xmlLength;

    if (reader.remaining() > 0)
    {
        const auto jsonLength = reader.readInt().value_or (0);

        if (jsonLength > 0)
        {
            contents.jsonPresent = true;

            if ((size_t) jsonLength <= reader.remaining())
                contents.json = std::string (reinterpret_cast<const char*> (reader.data + reader.at), (size_t) jsonLength);

            reader.at += std::min ((size_t) jsonLength, reader.remaining());
        }
    }

    const auto count = reader.remaining() > 0 ? reader.readInt().value_or (0) : 0;
    int seen = 0;

    // Every entry takes at least one byte, so a huge count ends with the block.
    while (count > 0 && seen < count && reader.remaining() > 0)
    {
        ++seen;
        const auto* start = reinterpret_cast<const char*> (reader.data + reader.at);
        const auto* nul = static_cast<const char*> (std::memchr (start, 0, reader.remaining()));
        const auto idBytes = nul != nullptr ? (size_t) (nul - start) : reader.remaining();
        const bool idIsText = StrictXml::isValidUtf8 (start, idBytes);
        const auto id = idIsText ? juce::String::fromUTF8 (start, (int) idBytes) : juce::String();
        reader.at += std::min (idBytes + 1, reader.remaining());

        const auto byteCount = reader.readInt();

        if (! byteCount.has_value() || *byteCount <= 0 || reader.remaining() == 0)
            continue;

        const auto taken = std::min ((size_t) *byteCount, reader.remaining());

        // Bytes that are not UTF-8 would be changed on the way into a string, and two pictures
        // could then end up with one id.
        if (! idIsText)
        {
            ++contents.picturesWithBadIds;
            reader.at += taken;
            continue;
        }

        contents.pictures.push_back ({ id, juce::MemoryBlock (reader.data + reader.at, taken) });
        reader.at += taken;
    }

    return contents;
}

juce::MemoryBlock xmlToBinary (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// Reads what copyXmlToBinary wrote ("VC2!", the text length, the text) with the strict reader:
// a project can come from anyone, and JUCE's own parser reads past the end of damaged text,
// loops on some and recurses as deep as the text nests.
std::unique_ptr<juce::XmlElement> xmlFromBinary (const void* data, size_t size)
{
    constexpr juce::uint32 magic = 0x21324356;

    if (size <= 8 || size > (size_t) std::numeric_limits<int>::max()
        || juce::ByteOrder::littleEndianInt (data) != magic)
        return nullptr;

    const auto declared = (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);

    if (declared <= 0)
        return nullptr;

    const auto length = std::min (size - 8, (size_t) declared);
    return StrictXml::parse (static_cast<const char*> (data) + 8, length);
}
} // namespace HostStateBlock
