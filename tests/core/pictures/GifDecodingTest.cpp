// GIF pictures read with giflib: on good files the pixels JUCE's own reader gives, and on made-up
// ones (sizes that lie, indices beyond the palette, data that breaks off) no read past the bytes,
// no allocation beyond the decode budget, and a refusal or a bounded picture.
#include "core/pictures/DecodeBudget.h"
#include "core/pictures/GifDecoder.h"
#include "core/pictures/PictureCodec.h"
#include "core/pictures/PictureIntake.h"
#include "core/pictures/PictureScaler.h"
#include "core/pictures/StoredPicture.h"
#include "tests/support/PictureFixtures.h"
#include "tests/support/SamePixels.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <vector>

namespace
{
using Bytes = std::vector<juce::uint8>;

struct GifPicture
{
    int width = 0, height = 0;
    int colours = 4;                  // of the global table, a power of two
    int localColours = 0;             // a local table of this many colours, 0 for none
    int transparent = -1;             // the graphic control extension's transparent index
    bool interlaced = false;
    bool screenLargerThanImage = false;
};

// The palette index of a pixel: a pattern that uses every colour.
int indexAt (int x, int y, int colours) { return (x * 3 + y * 5 + x * y) % colours; }

// A GIF written with giflib's encoder.
juce::MemoryBlock encodedGif (const GifPicture& p)
{
    juce::MemoryOutputStream out;
    int error = 0;
    auto* gif = EGifOpen (&out, [] (GifFileType* g, const GifByteType* bytes, int length)
    {
        static_cast<juce::MemoryOutputStream*> (g->UserData)->write (bytes, (size_t) length);
        return length;
    }, &error);

    const auto makeMap = [] (int count, int seed)
    {
        std::vector<GifColorType> colours ((size_t) count);

        for (int i = 0; i < count; ++i)
            colours[(size_t) i] = { (GifByteType) (i * 40 + seed), (GifByteType) (255 - i * 17), (GifByteType) (i * i + seed * 3) };

        return GifMakeMapObject (count, colours.data());
    };

    auto* global = makeMap (p.colours, 1);
    auto* local = p.localColours > 0 ? makeMap (p.localColours, 7) : nullptr;
    EGifSetGifVersion (gif, true);
    EGifPutScreenDesc (gif, p.width + (p.screenLargerThanImage ? 5 : 0), p.height, 8, 0, global);

    if (p.transparent >= 0)
    {
        const GifByteType control[] = { 1, 0, 0, (GifByteType) p.transparent };
        EGifPutExtension (gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    }

    EGifPutImageDesc (gif, 0, 0, p.width, p.height, p.interlaced, local);
    const int colours = local != nullptr ? p.localColours : p.colours;
    std::vector<int> order;

    if (p.interlaced)
    {
        for (const auto& [start, step] : { std::pair { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } })
            for (int y = start; y < p.height; y += step)
                order.push_back (y);
    }
    else
    {
        for (int y = 0; y < p.height; ++y)
            order.push_back (y);
    }

    std::vector<GifPixelType> line ((size_t) p.width);

    for (const int y : order)
    {
        for (int x = 0; x < p.width; ++x)
            line[(size_t) x] = (GifPixelType) indexAt (x, y, colours);

        EGifPutLine (gif, line.data(), p.width);
    }

    EGifCloseFile (gif, &error);
    GifFreeMapObject (global);
    GifFreeMapObject (local);
    return out.getMemoryBlock();
}

// A GIF written by hand: a 2-colour global table, one image descriptor of the given size, and
// LZW data (minimum code size 2, so 3-bit codes kept at that width by a clear code before each
// pixel) for the given indices, which may lie beyond the table.
Bytes handMadeGif (int screenWidth, int screenHeight, int width, int height, const std::vector<int>& indices, bool endData = true)
{
    Bytes b { 'G', 'I', 'F', '8', '9', 'a',
              (juce::uint8) screenWidth, (juce::uint8) (screenWidth >> 8), (juce::uint8) screenHeight, (juce::uint8) (screenHeight >> 8),
              0x80, 0, 0,
              0x10, 0x20, 0x30, 0xf0, 0xe0, 0xd0,
              ',', 0, 0, 0, 0,
              (juce::uint8) width, (juce::uint8) (width >> 8), (juce::uint8) height, (juce::uint8) (height >> 8), 0,
              2 };
    Bytes data;
    unsigned int bits = 0, count = 0;
    const auto put = [&] (unsigned int code)
    {
        bits |= code << count;
        count += 3;

        while (count >= 8)
        {
            data.push_back ((juce::uint8) bits);
            bits >>= 8;
            count -= 8;
        }
    };

    for (const int index : indices)
    {
        put (4);   // clear
        put ((unsigned int) index);
    }

    if (endData)
    {
        put (5);   // end of information

        if (count > 0)
            data.push_back ((juce::uint8) bits);
    }

    for (size_t i = 0; i < data.size(); i += 255)
    {
        const auto n = std::min<size_t> (255, data.size() - i);
        b.push_back ((juce::uint8) n);
        b.insert (b.end(), data.begin() + (std::ptrdiff_t) i, data.begin() + (std::ptrdiff_t) (i + n));
    }

    if (endData)
    {
        b.push_back (0);
        b.push_back (';');
    }

    return b;
}
} // namespace

TEST (GifDecoding, GivesThePixelsJuceReaderGivesOnGoodFiles)
{
    const struct { const char* what; GifPicture picture; } cases[] = {
        { "four colours", { 13, 7 } },
        { "a transparent colour", { 10, 6, 4, 0, 2 } },
        { "interlaced", { 11, 19, 8, 0, -1, true } },
        { "interlaced with a transparent colour", { 9, 23, 16, 0, 5, true } },
        { "a local table over the global one", { 12, 9, 4, 8 } },
        { "256 colours", { 16, 16, 256 } },
        { "a logical screen larger than the image", { 8, 5, 4, 0, -1, false, true } },
        { "one pixel", { 1, 1, 2 } },
    };

    for (const auto& c : cases)
    {
        const auto gif = encodedGif (c.picture);
        ASSERT_GT (gif.getSize(), 0u) << c.what;

        juce::MemoryInputStream in (gif, false);
        const auto expected = juce::GIFImageFormat().decodeImage (in);
        ASSERT_TRUE (expected.isValid()) << c.what;

        const auto decoded = decodeGif (gif.getData(), gif.getSize(), DecodeRequest::whole());
        expectSamePixels (decoded.image, expected, c.what);
        EXPECT_EQ (std::make_pair (decoded.fullWidth, decoded.fullHeight), std::make_pair (c.picture.width, c.picture.height)) << c.what;

        // Through the store: the same picture, whatever the door.
        expectSamePixels (PictureCodec::decode (gif.getData(), gif.getSize()), expected, c.what);
        const auto stored = StoredPicture::ofBytes (gif);
        EXPECT_EQ (std::make_pair (stored.getWidth(), stored.getHeight()), std::make_pair (c.picture.width, c.picture.height)) << c.what;
        EXPECT_EQ (PictureCodec::declaredSize (gif.getData(), gif.getSize()), std::make_pair (c.picture.width, c.picture.height)) << c.what;
    }
}

TEST (GifDecoding, ScalingWhileReadingGivesWhatScalingTheDecodedPictureGives)
{
    for (const bool interlaced : { false, true })
        for (const int transparent : { -1, 3 })
        {
            const auto gif = encodedGif ({ 90, 61, 8, 0, transparent, interlaced });
            const auto what = std::string (interlaced ? "interlaced" : "in order") + (transparent >= 0 ? ", transparent" : "");
            const auto full = decodeGif (gif.getData(), gif.getSize(), DecodeRequest::whole()).image;
            const auto scaled = decodeGif (gif.getData(), gif.getSize(), DecodeRequest::fitted (30));
            expectSamePixels (scaled.image, PictureScaler::scaled (full, 30, 20), what);
            EXPECT_EQ (std::make_pair (scaled.fullWidth, scaled.fullHeight), std::make_pair (90, 61)) << what;

            const auto picture = PictureIntake::fromBytes (gif, 30);
            ASSERT_TRUE (picture.isValid()) << what;
            EXPECT_EQ (std::make_pair (picture.stored.getWidth(), picture.stored.getHeight()), std::make_pair (30, 20)) << what;
            EXPECT_EQ (std::make_pair (picture.received.getWidth(), picture.received.getHeight()), std::make_pair (90, 61)) << what;
        }
}

TEST (GifDecoding, MadeUpFilesAreRefusedOrReadWithinTheirBytes)
{
    // Indices 2 and 3 lie beyond the 2-colour table: black, never a read past it.
    {
        const auto gif = handMadeGif (2, 2, 2, 2, { 0, 1, 2, 3 });
        const auto decoded = decodeGif (gif.data(), gif.size(), DecodeRequest::whole());
        ASSERT_TRUE (decoded.isValid());
        EXPECT_EQ (decoded.image.getPixelAt (0, 0), juce::Colour (0xff102030));
        EXPECT_EQ (decoded.image.getPixelAt (1, 0), juce::Colour (0xfff0e0d0));
        EXPECT_EQ (decoded.image.getPixelAt (0, 1), juce::Colours::black);
        EXPECT_EQ (decoded.image.getPixelAt (1, 1), juce::Colours::black);
    }

    // A descriptor far larger than the logical screen and the data: the size checked and
    // recorded is the descriptor's, the one decoded; the few rows present are kept.
    {
        const auto gif = handMadeGif (1, 1, 16384, 16384, std::vector<int> (20000, 1));
        EXPECT_EQ (PictureCodec::declaredSize (gif.data(), gif.size()), std::make_pair (16384, 16384));
        const auto picture = PictureIntake::fromBytes (juce::MemoryBlock (gif.data(), gif.size()), 2268);
        ASSERT_TRUE (picture.isValid());
        EXPECT_EQ (std::make_pair (picture.received.getWidth(), picture.received.getHeight()), std::make_pair (16384, 16384));
        EXPECT_EQ (std::make_pair (picture.stored.getWidth(), picture.stored.getHeight()), std::make_pair (2268, 2268));

        // Whole, it would be 805 MB: the viewer gets it as large as the budget allows.
        EXPECT_EQ (decodeGif (gif.data(), gif.size(), DecodeRequest::whole()).refusal, PictureRefusal::beyondBudget);
        const auto shown = decodeGif (gif.data(), gif.size(), DecodeRequest::withinBudget());
        ASSERT_TRUE (shown.isValid());
        EXPECT_LE (DecodeBudget::imageBytes (shown.image.getWidth(), shown.image.getHeight(), 3), DecodeBudget::maxBytes);
    }

    const struct { const char* what; Bytes gif; PictureRefusal refusal; } refused[] = {
        { "no pixel data at all", handMadeGif (4, 4, 4, 4, {}, false), PictureRefusal::damaged },
        { "more pixels than a decode reads", handMadeGif (1, 1, 65535, 65535, std::vector<int> (70000, 1)), PictureRefusal::tooManyPixels },
        { "a descriptor without a size", handMadeGif (4, 4, 0, 4, { 1 }), PictureRefusal::damaged },
        { "no image descriptor", { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';' }, PictureRefusal::damaged },
        { "a logical screen without a size", handMadeGif (0, 0, 2, 2, { 1, 1, 1, 1 }), PictureRefusal::damaged },
        { "another signature", { 'G', 'I', 'F', '9', '0', 'a', 1, 0, 1, 0, 0, 0, 0, ';' }, PictureRefusal::notPicture },
    };

    for (const auto& c : refused)
    {
        const auto decoded = decodeGif (c.gif.data(), c.gif.size(), DecodeRequest::whole());
        EXPECT_FALSE (decoded.isValid()) << c.what;
        EXPECT_EQ (decoded.refusal, c.refusal) << c.what;
        EXPECT_FALSE (StoredPicture::ofBytes (juce::MemoryBlock (c.gif.data(), c.gif.size())).isValid()) << c.what;
    }

    // Cut anywhere: never a read past the bytes (the sanitizer builds watch), and a picture that
    // decodes keeps its descriptor's size.
    const auto good = encodedGif ({ 40, 30, 16, 0, 3, true });
    PictureFixtures::forEachDamagedCopy (good, 300, 13, [] (const std::vector<juce::uint8>& bytes, bool, int round)
    {
        const auto decoded = decodeGif (bytes.data(), bytes.size(), DecodeRequest::fitted (16));

        if (decoded.isValid())
            EXPECT_EQ (PictureCodec::declaredSize (bytes.data(), bytes.size()), std::make_pair (decoded.fullWidth, decoded.fullHeight)) << round;
    });
}
