#include "core/pictures/JpegHeader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
using Bytes = const unsigned char*;

unsigned int bigEndian16 (Bytes p) { return (unsigned int) (p[0] << 8) | p[1]; }

// Reads the numbers of a TIFF block in the byte order its header names.
struct TiffReader
{
    Bytes data;
    size_t size;
    bool littleEndian;

    unsigned int u16 (size_t at) const
    {
        return littleEndian ? (unsigned int) (data[at] | (data[at + 1] << 8)) : bigEndian16 (data + at);
    }

    std::uint32_t u32 (size_t at) const
    {
        return littleEndian ? (std::uint32_t) u16 (at) | ((std::uint32_t) u16 (at + 2) << 16)
                            : ((std::uint32_t) u16 (at) << 16) | u16 (at + 2);
    }
};

// The frame headers libjpeg decodes: baseline, extended and progressive, Huffman or arithmetic.
bool isDecodableFrame (int marker)
{
    return marker == 0xc0 || marker == 0xc1 || marker == 0xc2 || marker == 0xc9 || marker == 0xca;
}

// The markers libjpeg refuses before the picture data: the frame kinds it cannot decode
// (lossless, hierarchical, JPG), a second SOI, DHP, EXP, JPGn and the reserved ones.
bool isRefusedMarker (int marker)
{
    return (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xcc && ! isDecodableFrame (marker))
        || marker == 0xd8 || marker == 0xde || marker == 0xdf
        || (marker >= 0xf0 && marker <= 0xfd)
        || (marker >= 0x02 && marker <= 0xbf);
}

// Segments libjpeg skips by their length without reading them (APPn, COM, DNL): a length
// below 2 skips only the length field itself.
bool isSkippedSegment (int marker)
{
    return (marker >= 0xe0 && marker <= 0xef) || marker == 0xfe || marker == 0xdc;
}

// Markers without a length field: the restart markers and TEM.
bool hasNoLength (int marker)
{
    return marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7);
}
} // namespace

int exifOrientation (const unsigned char* payload, size_t size)
{
    constexpr size_t exifIdLength = 6;   // "Exif" and two zero bytes

    if (size < exifIdLength + 8 || std::memcmp (payload, "Exif\0\0", exifIdLength) != 0)
        return 0;

    const TiffReader tiff { payload + exifIdLength, size - exifIdLength, payload[exifIdLength] == 'I' };

    if (std::memcmp (tiff.data, "II", 2) != 0 && std::memcmp (tiff.data, "MM", 2) != 0)
        return 0;

    if (tiff.u16 (2) != 42)
        return 0;

    // The first directory lies after the 8-byte TIFF header; its entries are read only as far
    // as the block holds them, whatever count it claims.
    const std::uint64_t directory = tiff.u32 (4);

    if (directory < 8 || directory + 2 > tiff.size)
        return 0;

    const unsigned int entries = tiff.u16 ((size_t) directory);
    constexpr unsigned int orientationTag = 0x0112, shortType = 3;

    for (unsigned int i = 0; i < entries; ++i)
    {
        const auto entry = (size_t) directory + 2 + (size_t) i * 12;

        if (entry + 12 > tiff.size)
            return 0;

        if (tiff.u16 (entry) != orientationTag)
            continue;

        if (tiff.u16 (entry + 2) != shortType || tiff.u32 (entry + 4) != 1)
            return 0;

        // A single short sits in the first two bytes of the value field.
        const auto value = tiff.u16 (entry + 8);
        return value >= 1 && value <= 8 ? (int) value : 0;
    }

    return 0;
}

std::optional<JpegHeader> readJpegHeader (const void* data, size_t size)
{
    const auto* bytes = static_cast<Bytes> (data);

    if (size < 4 || bytes[0] != 0xff || bytes[1] != 0xd8)
        return std::nullopt;

    JpegHeader header;
    bool orientationFound = false;
    size_t offset = 2;

    // The markers are found the way libjpeg finds them, so that both read the same frame: bytes
    // other than 0xff before a marker are skipped, as are fill bytes (0xff 0xff) and stuffed
    // zeros (0xff 0x00).
    for (;;)
    {
        while (offset < size && bytes[offset] != 0xff)
            ++offset;

        while (offset + 1 < size && bytes[offset + 1] == 0xff)
            ++offset;

        if (offset + 1 >= size)
            return std::nullopt;

        const int marker = bytes[offset + 1];
        offset += 2;

        if (marker == 0x00 || hasNoLength (marker))
            continue;

        if (marker == 0xd9 || marker == 0xda || isRefusedMarker (marker))   // no frame before the data
            return std::nullopt;

        if (offset + 2 > size)
            return std::nullopt;

        const size_t length = bigEndian16 (bytes + offset);

        if (length < 2 && ! isSkippedSegment (marker))
            return std::nullopt;

        if (isDecodableFrame (marker))
        {
            if (offset + 7 > size)
                return std::nullopt;

            header.height = (int) bigEndian16 (bytes + offset + 3);
            header.width = (int) bigEndian16 (bytes + offset + 5);

            // libjpeg refuses a frame without a height (one given later by a DNL marker).
            if (header.width == 0 || header.height == 0)
                return std::nullopt;

            return header;
        }

        // An orientation counts only from a whole segment.
        if (marker == 0xe1 && ! orientationFound && length >= 2 && offset + length <= size)
            if (const int orientation = exifOrientation (bytes + offset + 2, length - 2); orientation != 0)
            {
                header.orientation = orientation;
                orientationFound = true;
            }

        offset += std::max<size_t> (length, 2);
    }
}

int readJpegOrientation (const void* data, size_t size)
{
    const auto header = readJpegHeader (data, size);
    return header.has_value() ? header->orientation : 1;
}
