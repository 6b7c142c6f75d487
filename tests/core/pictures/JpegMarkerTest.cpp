// The JPEG header reader walks the markers as libjpeg does, so the frame size it gives (checked
// and recorded) is the one libjpeg decodes; where a file still makes them differ, it is refused.
#include "core/pictures/JpegHeader.h"
#include "core/pictures/PictureCodec.h"
#include "core/pictures/PictureIntake.h"
#include "core/pictures/StoredPicture.h"
#include "tests/support/PictureFixtures.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{
using Bytes = std::vector<juce::uint8>;

// A 64 x 48 JPEG with the given bytes put between its SOI marker and the rest.
Bytes afterStartOfImage (const Bytes& inserted)
{
    const auto jpeg = PictureFixtures::jpeg (64, 48);
    const auto* b = static_cast<const juce::uint8*> (jpeg.getData());
    Bytes out (b, b + 2);
    out.insert (out.end(), inserted.begin(), inserted.end());
    out.insert (out.end(), b + 2, b + jpeg.getSize());
    return out;
}

// A baseline frame header for one component of the given size.
Bytes frame (int width, int height)
{
    return { 0xff, 0xc0, 0x00, 0x0b, 0x08, (juce::uint8) (height >> 8), (juce::uint8) height,
             (juce::uint8) (width >> 8), (juce::uint8) width, 0x01, 0x01, 0x11, 0x00 };
}

Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes out;

    for (const auto& p : parts)
        out.insert (out.end(), p.begin(), p.end());

    return out;
}
} // namespace

TEST (JpegMarkers, TheHeaderFindsTheFrameLibjpegDecodes)
{
    const struct { const char* what; Bytes inserted; bool decodes; } cases[] = {
        { "nothing", {}, true },
        { "TEM, which has no length", { 0xff, 0x01 }, true },
        { "restart markers", { 0xff, 0xd0, 0xff, 0xd7 }, true },
        { "stray bytes before a marker", { 0xff, 0xfe, 0x00, 0x03, 0x78, 0x13, 0x37, 0x42 }, true },
        { "a stuffed zero", { 0xff, 0x00 }, true },
        { "fill bytes", { 0xff, 0xff, 0xff }, true },
        { "a comment of length 0", { 0xff, 0xfe, 0x00, 0x00 }, true },
        { "an APP3 of length 1", { 0xff, 0xe3, 0x00, 0x01 }, true },
        // Read with a length, TEM would hide this frame from the header reader, and the header
        // would give the later 64 x 48 frame while libjpeg took 60000 x 60000. Read as libjpeg
        // reads it, both see the big frame first, and libjpeg refuses the second one.
        { "TEM before a frame", concat ({ { 0xff, 0x01, 0x00, 0x0d }, frame (60000, 60000) }), false },
        { "a stray byte before a frame", concat ({ { 0x00 }, frame (12000, 12000) }), false },
        { "a lossless frame", { 0xff, 0xc3, 0x00, 0x0b, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00 }, false },
        { "a reserved marker", { 0xff, 0x02 }, false },
        { "DHP", { 0xff, 0xde, 0x00, 0x04, 0x00, 0x00 }, false },
        { "JPG0", { 0xff, 0xf0, 0x00, 0x02 }, false },
        { "a second SOI", { 0xff, 0xd8 }, false },
        { "a table of length 1", { 0xff, 0xdb, 0x00, 0x01 }, false },
    };

    for (const auto& c : cases)
    {
        const auto jpeg = afterStartOfImage (c.inserted);
        const auto header = readJpegHeader (jpeg.data(), jpeg.size());
        const auto decoded = PictureCodec::decodePicture (jpeg.data(), jpeg.size(), DecodeRequest::whole());
        EXPECT_EQ (decoded.isValid(), c.decodes) << c.what;

        if (decoded.isValid())
        {
            ASSERT_TRUE (header.has_value()) << c.what;
            EXPECT_EQ (std::make_pair (header->width, header->height), std::make_pair (64, 48)) << c.what;
            EXPECT_EQ (std::make_pair (decoded.image.getWidth(), decoded.image.getHeight()), std::make_pair (64, 48)) << c.what;
        }

        // No door takes the picture at any other size than the one decoded.
        const auto picture = PictureIntake::fromBytes (juce::MemoryBlock (jpeg.data(), jpeg.size()), 2268);
        const auto stored = StoredPicture::ofBytes (juce::MemoryBlock (jpeg.data(), jpeg.size()));
        EXPECT_EQ (picture.isValid(), c.decodes) << c.what;
        EXPECT_EQ (stored.isValid(), c.decodes) << c.what;

        if (stored.isValid())
            EXPECT_EQ (std::make_pair (stored.getWidth(), stored.getHeight()), std::make_pair (64, 48)) << c.what;
    }
}
