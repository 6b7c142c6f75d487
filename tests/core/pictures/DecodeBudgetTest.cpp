// Pictures made up to cost a decoder memory: every shape is answered by the size the decoder
// itself reads, before a pixel buffer exists, and what a decode would hold stays within the
// budget or the picture is refused with the reason. Phone pictures of every size decode.
#include "core/pictures/DecodeBudget.h"
#include "core/pictures/JpegHeader.h"
#include "core/pictures/PictureCodec.h"
#include "core/pictures/PictureIntake.h"
#include "core/pictures/StoredPicture.h"
#include "tests/support/JpegWriter.h"
#include "tests/support/PictureFixtures.h"

#include <gtest/gtest.h>
#include <vector>
#include <zlib.h>

namespace
{
using Bytes = std::vector<juce::uint8>;

void putBigEndian (Bytes& b, juce::uint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back ((juce::uint8) (value >> shift));
}

void putChunk (Bytes& png, const char* type, const Bytes& data)
{
    putBigEndian (png, (juce::uint32) data.size());
    const auto start = png.size();
    png.insert (png.end(), type, type + 4);
    png.insert (png.end(), data.begin(), data.end());
    putBigEndian (png, (juce::uint32) crc32 (0, png.data() + start, (uInt) (png.size() - start)));
}

Bytes deflated (const Bytes& raw)
{
    auto length = compressBound ((uLong) raw.size());
    Bytes out (length);
    compress2 (out.data(), &length, raw.data(), (uLong) raw.size(), 9);
    out.resize (length);
    return out;
}

// A PNG of zero pixels (colour type 2 RGB or 6 RGBA) with the given chunks before its data.
// rows 0 leaves out the pixel data (its size is read before any of it is).
Bytes blankPng (juce::uint32 width, juce::uint32 height, juce::uint8 colourType, bool interlaced,
                const std::vector<std::pair<const char*, Bytes>>& before = {}, juce::uint32 rows = 0xffffffff)
{
    Bytes png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    Bytes header;
    putBigEndian (header, width);
    putBigEndian (header, height);
    header.insert (header.end(), { 8, colourType, 0, 0, (juce::uint8) (interlaced ? 1 : 0) });
    putChunk (png, "IHDR", header);

    for (const auto& [type, data] : before)
        putChunk (png, type, data);

    const auto channels = colourType == 6 ? 4u : 3u;
    const auto count = std::min (rows, height);
    size_t rawBytes = (size_t) count * (1 + width * channels);

    // Adam7: seven passes, each a smaller picture of its own rows.
    if (interlaced)
    {
        static constexpr juce::uint32 x0[] = { 0, 4, 0, 2, 0, 1, 0 }, y0[] = { 0, 0, 4, 0, 2, 0, 1 },
                                      dx[] = { 8, 8, 4, 4, 2, 2, 1 }, dy[] = { 8, 8, 8, 4, 4, 2, 2 };
        rawBytes = 0;

        for (int p = 0; p < 7; ++p)
        {
            const auto w = width > x0[p] ? (width - x0[p] + dx[p] - 1) / dx[p] : 0;
            const auto h = count > y0[p] ? (count - y0[p] + dy[p] - 1) / dy[p] : 0;

            if (w > 0 && h > 0)
                rawBytes += (size_t) h * (1 + w * channels);
        }
    }

    if (count > 0)
        putChunk (png, "IDAT", deflated (Bytes (rawBytes, 0)));

    putChunk (png, "IEND", {});
    return png;
}

// A JPEG encoded by libjpeg at a small size (baseline or progressive) whose frame header then
// claims another one: libjpeg reads the claimed size, and the data, cut short for it, decodes
// as grey.
Bytes jpegClaiming (int width, int height, bool progressive)
{
    const auto jpeg = writeJpegRows (64, 48, progressive, [] (int, juce::uint8* row) { std::fill (row, row + 64 * 3, 120); });
    Bytes b (static_cast<const juce::uint8*> (jpeg.getData()), static_cast<const juce::uint8*> (jpeg.getData()) + jpeg.getSize());

    for (size_t i = 2; i + 9 < b.size(); ++i)
        if (b[i] == 0xff && (b[i + 1] == 0xc0 || b[i + 1] == 0xc2))
        {
            b[i + 5] = (juce::uint8) (height >> 8);
            b[i + 6] = (juce::uint8) height;
            b[i + 7] = (juce::uint8) (width >> 8);
            b[i + 8] = (juce::uint8) width;
            break;
        }

    return b;
}

Bytes zlibStream (size_t zeros) { return deflated (Bytes (zeros, 0)); }

Bytes withKeyword (const char* keyword, const Bytes& rest)
{
    Bytes b (keyword, keyword + std::strlen (keyword));
    b.push_back (0);
    b.push_back (0);   // compression method 0
    b.insert (b.end(), rest.begin(), rest.end());
    return b;
}

juce::MemoryBlock block (const Bytes& b) { return { b.data(), b.size() }; }
} // namespace

TEST (DecodeBudget, ShapesAreAnsweredByTheDecodersOwnSizeWithinTheBudget)
{
    const struct
    {
        const char* what;
        Bytes bytes;
        PictureRefusal refusal;           // of the intake at the local limit
        std::pair<int, int> fullSize;     // recorded when taken, and kept fitted to the limit
    } cases[] = {
        { "PNG 65535 x 1", blankPng (65535, 1, 2, false), PictureRefusal::none, { 65535, 1 } },
        { "PNG 1 x 65535", blankPng (1, 65535, 2, false), PictureRefusal::none, { 1, 65535 } },
        { "PNG 16384 x 12288", blankPng (16384, 12288, 2, false), PictureRefusal::none, { 16384, 12288 } },
        { "PNG 65536 x 1", blankPng (65536, 1, 2, false), PictureRefusal::sideTooLong, {} },
        { "PNG 100000000 x 1", blankPng (100000000, 1, 2, false, {}, 0), PictureRefusal::sideTooLong, {} },
        { "PNG 1 x 100000000", blankPng (1, 100000000, 2, false, {}, 0), PictureRefusal::sideTooLong, {} },
        { "PNG 16384 x 16385", blankPng (16384, 16385, 2, false, {}, 0), PictureRefusal::tooManyPixels, {} },
        { "interlaced RGBA PNG 10000 x 10000", blankPng (10000, 10000, 6, true, {}, 0), PictureRefusal::beyondBudget, {} },
        { "interlaced RGBA PNG 4000 x 3000", blankPng (4000, 3000, 6, true), PictureRefusal::none, { 4000, 3000 } },
        { "baseline JPEG 60000 x 60000", jpegClaiming (60000, 60000, false), PictureRefusal::none, { 60000, 60000 } },
        { "baseline JPEG 16320 x 12240", jpegClaiming (16320, 12240, false), PictureRefusal::none, { 16320, 12240 } },
        { "progressive JPEG 16320 x 12240", jpegClaiming (16320, 12240, true), PictureRefusal::beyondBudget, {} },
        { "progressive JPEG 8000 x 6000", jpegClaiming (8000, 6000, true), PictureRefusal::none, { 8000, 6000 } },
    };

    for (const auto& c : cases)
    {
        const auto picture = PictureIntake::fromBytes (block (c.bytes), 2268);
        EXPECT_EQ (picture.refusal, c.refusal) << c.what;
        ASSERT_EQ (picture.isValid(), c.refusal == PictureRefusal::none) << c.what;

        // A restored or downloaded picture is checked by the same rules and sized alike.
        PictureRefusal checkRefusal = PictureRefusal::none;
        const auto checked = StoredPicture::ofBytes (block (c.bytes), &checkRefusal);
        EXPECT_EQ (checked.isValid(), picture.isValid()) << c.what;

        if (! picture.isValid())
        {
            EXPECT_STRNE (describeRefusal (picture.refusal), "") << c.what;
            continue;
        }

        EXPECT_EQ (std::make_pair (picture.received.getWidth(), picture.received.getHeight()), c.fullSize) << c.what;
        EXPECT_EQ (std::make_pair (checked.getWidth(), checked.getHeight()), c.fullSize) << c.what;
        EXPECT_EQ (std::make_pair (picture.stored.getWidth(), picture.stored.getHeight()),
                   PictureCodec::fittedSize (c.fullSize.first, c.fullSize.second, 2268)) << c.what;

        // For the viewer: the whole picture or, beyond the budget, as much as fits.
        const auto shown = PictureCodec::decodePicture (c.bytes.data(), c.bytes.size(), DecodeRequest::withinBudget());
        ASSERT_TRUE (shown.isValid()) << c.what;
        EXPECT_LE (DecodeBudget::imageBytes (shown.image.getWidth(), shown.image.getHeight(), shown.image.isARGB() ? 4 : 3),
                   DecodeBudget::maxBytes) << c.what;
    }
}

TEST (DecodeBudget, PngChunksNothingReadsAreNeverInflated)
{
    // Their streams are not even valid: a decoder that inflated them would refuse the picture.
    const Bytes broken { 0x78, 0x9c, 0xff, 0xff, 0xff, 0xff, 0x00 };
    const auto bomb = zlibStream (64 * 1024 * 1024);

    for (const auto& [type, data] : std::vector<std::pair<const char*, Bytes>> {
             { "zTXt", withKeyword ("Comment", broken) },
             { "iCCP", withKeyword ("icc", broken) },
             { "iTXt", withKeyword ("XML:com.adobe.xmp", Bytes { 1, 0, 0, 0, 0x78, 0x9c, 0xff }) },
             { "zTXt", withKeyword ("Comment", bomb) },
             { "iCCP", withKeyword ("icc", bomb) },
             { "eXIf", Bytes (100, 0xee) },
         })
    {
        const auto png = blankPng (7, 5, 2, false, { { type, data } });
        const auto picture = PictureIntake::fromBytes (block (png), 2268);
        ASSERT_TRUE (picture.isValid()) << type << " of " << data.size() << " bytes";
        EXPECT_EQ (picture.stored.getWidth(), 7);
        EXPECT_TRUE (StoredPicture::ofBytes (block (png)).isValid()) << type;
    }

    // A damaged critical chunk still refuses the picture.
    auto damaged = blankPng (7, 5, 2, false);
    damaged[20] ^= 0xff;
    EXPECT_EQ (PictureIntake::fromBytes (block (damaged), 2268).refusal, PictureRefusal::damaged);
}

TEST (DecodeBudget, RefusalsSayWhy)
{
    EXPECT_EQ (PictureIntake::fromPayload ("not base64!", 2268).refusal, PictureRefusal::notBase64);
    EXPECT_EQ (PictureIntake::fromPayload ("SGVsbG8=", 2268).refusal, PictureRefusal::notPicture);

    const auto cut = PictureFixtures::png (64, 48);
    EXPECT_EQ (PictureIntake::fromBytes (juce::MemoryBlock (cut.getData(), cut.getSize() / 2), 2268).refusal, PictureRefusal::damaged);
}

TEST (DecodeBudget, APictureKeptUnscaledStaysWithinTheSidesAJpegCanHave)
{
    // Without a limit, a side beyond what libjpeg writes (JUCE's writer did not survive it) is
    // brought within it; the received picture keeps its own size.
    for (const auto& [width, height] : { std::pair { 65535u, 1u }, { 3u, 65501u } })
    {
        const auto picture = PictureIntake::fromBytes (block (blankPng (width, height, 2, false)), 0);
        ASSERT_TRUE (picture.isValid()) << width << "x" << height;
        EXPECT_EQ (std::max (picture.stored.getWidth(), picture.stored.getHeight()), StoredPicture::maxJpegSide);
        EXPECT_EQ (std::make_pair (picture.received.getWidth(), picture.received.getHeight()), std::make_pair ((int) width, (int) height));
    }

    juce::Image tooWide (juce::Image::RGB, StoredPicture::maxJpegSide + 1, 1, true);
    EXPECT_FALSE (StoredPicture::ofImage (tooWide).isValid());
    EXPECT_TRUE (PictureCodec::toStoredDataUrl (tooWide).isEmpty());
}
