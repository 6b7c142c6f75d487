// PNG pictures read with libspng and scaled down while they are read: the same pixels JUCE's
// reader gives, damaged files refused, and a scaling filter that averages instead of picking.
#include "core/pictures/PictureCodec.h"
#include "core/pictures/PictureIntake.h"
#include "core/pictures/PictureScaler.h"
#include "core/pictures/PngDecoder.h"
#include "tests/support/PictureFixtures.h"
#include "tests/support/SamePixels.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <vector>

namespace
{
// A PNG of another colour type than JUCE writes, from raw samples.
juce::MemoryBlock encodedPng (int width, int height, juce::uint8 colourType, juce::uint8 bitDepth, bool interlaced,
                              const std::vector<juce::uint8>& samples, const std::vector<spng_plte_entry>& palette = {},
                              const std::vector<juce::uint8>& paletteAlpha = {})
{
    // SPNG_ENCODE_TO_BUFFER makes the encoder collect its output in memory it allocates itself,
    // which spng_get_png_buffer hands over at the end. It has to be set before encoding starts.
    spng_ctx* context = spng_ctx_new (SPNG_CTX_ENCODER);
    spng_set_option (context, SPNG_ENCODE_TO_BUFFER, 1);
    // The header takes the bit depth before the colour type, the reverse of this function's
    // parameters. The two zeros are the compression and filter methods, for which PNG defines no
    // other value.
    spng_ihdr header { (juce::uint32) width, (juce::uint32) height, bitDepth, colourType, 0, 0, (juce::uint8) (interlaced ? 1 : 0) };
    spng_set_ihdr (context, &header);

    if (! palette.empty())
    {
        spng_plte plte {};
        plte.n_entries = (juce::uint32) palette.size();
        // plte.entries is a fixed array of 256 entries and the copy does not check its length, so
        // a palette must not be longer than that.
        std::copy (palette.begin(), palette.end(), plte.entries);
        spng_set_plte (context, &plte);
    }

    if (! paletteAlpha.empty())
    {
        spng_trns trns {};
        // The alpha list may be shorter than the palette; entries past its end are opaque. With
        // four colours and the alphas 0, 128 and 255, the fourth colour is drawn solid.
        trns.n_type3_entries = (juce::uint32) paletteAlpha.size();
        std::copy (paletteAlpha.begin(), paletteAlpha.end(), trns.type3_alpha);
        spng_set_trns (context, &trns);
    }

    // SPNG_FMT_PNG means the samples are already laid out as the header says, so their number must
    // match exactly: 19 x 7 grey and alpha pixels of 16 bits take 19 * 7 * 4 = 532 bytes.
    // SPNG_ENCODE_FINALIZE also writes the closing chunk.
    const int result = spng_encode_image (context, samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t size = 0;
    int error = 0;
    // A failed encoding gives an empty block instead of an error; the caller has to check the
    // size.
    void* png = result == 0 ? spng_get_png_buffer (context, &size, &error) : nullptr;
    juce::MemoryBlock block (png, png != nullptr ? size : 0);
    // The buffer belongs to the caller once fetched and comes from malloc. The block holds its own
    // copy by now, and freeing a null pointer does nothing.
    std::free (png);
    spng_ctx_free (context);
    return block;
}

std::vector<juce::uint8> pattern (size_t count)
{
    std::vector<juce::uint8> samples (count);

    // The cast keeps the value modulo 256: sample 7 is 259, stored as 3. The i / 11 term keeps the
    // sequence from simply repeating every 256 samples, so rows or passes put in the wrong place
    // show up as different pixels.
    for (size_t i = 0; i < count; ++i)
        samples[i] = (juce::uint8) (i * 37 + i / 11);

    return samples;
}


juce::Image solid (juce::Image::PixelFormat format, int width, int height, juce::Colour colour)
{
    // The pixels start uninitialised (the false), which is fine only because clear overwrites all
    // of them on the next line.
    juce::Image image (format, width, height, false);
    image.clear (image.getBounds(), colour);
    return image;
}
} // namespace

TEST (PngDecoding, GivesThePixelsJuceReaderGives)
{
    // The sample counts follow the layout: 23 * 9 * 6 is three channels of two bytes each. In the
    // palette case each sample is an index into the four colours, and the three alphas make them
    // transparent, half transparent, opaque and, by default, opaque.
    const struct { const char* what; juce::MemoryBlock png; } cases[] = {
        { "RGB", PictureFixtures::png (37, 21) },
        { "RGBA", PictureFixtures::png (37, 21, true) },
        { "grey", encodedPng (19, 7, SPNG_COLOR_TYPE_GRAYSCALE, 8, false, pattern (19 * 7)) },
        { "grey and alpha, 16 bits, interlaced", encodedPng (19, 7, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 16, true, pattern (19 * 7 * 4)) },
        { "RGB, 16 bits, interlaced", encodedPng (23, 9, SPNG_COLOR_TYPE_TRUECOLOR, 16, true, pattern (23 * 9 * 6)) },
        { "palette with transparency", encodedPng (8, 2, SPNG_COLOR_TYPE_INDEXED, 8, false, { 0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2, 0, 0, 3, 3 },
                                                   { { 255, 0, 0, 255 }, { 0, 255, 0, 255 }, { 0, 0, 255, 255 }, { 9, 99, 199, 255 } },
                                                   { 0, 128, 255 }) },
    };

    for (const auto& c : cases)
    {
        // Catches a picture that encodedPng failed to encode, before it can look like a decoding
        // failure.
        ASSERT_GT (c.png.getSize(), 0u) << c.what;
        const auto expected = juce::ImageFileFormat::loadFrom (c.png.getData(), c.png.getSize());
        ASSERT_TRUE (expected.isValid()) << c.what;
        // The decoder is compared directly and then through PictureCodec, so a difference between
        // the two results points at the layer that causes it.
        expectSamePixels (decodePng (c.png.getData(), c.png.getSize(), DecodeRequest::whole()).image, expected, c.what);
        expectSamePixels (PictureCodec::decode (c.png.getData(), c.png.getSize()), expected, c.what);
    }
}

TEST (PngDecoding, DamagedPngsAreRefusedNotReadPast)
{
    const auto good = PictureFixtures::png (64, 48, true);

    PictureFixtures::forEachDamagedCopy (good, 300, 7, [&] (const std::vector<juce::uint8>& bytes, bool cutShort, int)
    {
        // A copy that was altered but not cut may still decode to something, so validity is
        // asserted for the cut copies alone. For the others, and for the fitted decode below, the
        // result is not examined: the calls just have to return.
        const auto image = decodePng (bytes.data(), bytes.size(), DecodeRequest::whole()).image;

        // Cut before the last data chunk's checksum and the closing IEND chunk (16 bytes in
        // all), pixel data is missing.
        if (cutShort && bytes.size() < good.getSize() - 16)
        {
            EXPECT_FALSE (image.isValid()) << bytes.size();
        }

        (void) decodePng (bytes.data(), bytes.size(), DecodeRequest::fitted (20));
    });
}

TEST (PictureScaling, ScalingWhileReadingGivesWhatScalingTheDecodedPictureGives)
{
    for (const bool alpha : { false, true })
    {
        const auto png = PictureFixtures::png (300, 200, alpha);
        const auto what = alpha ? "RGBA" : "RGB";
        const auto full = decodePng (png.getData(), png.getSize(), DecodeRequest::whole()).image;
        // Fitting 300 x 200 into 120 keeps the proportions: 200 * 120 / 300 = 80, hence the 120 x
        // 80 expected here.
        expectSamePixels (decodePng (png.getData(), png.getSize(), DecodeRequest::fitted (120)).image, PictureScaler::scaled (full, 120, 80), what);

        // The intake scales while reading, and still knows the whole picture's size.
        const auto decoded = PictureIntake::decodeScaled (png, 120);
        expectSamePixels (decoded.image, PictureScaler::scaled (full, 120, 80), what);
        EXPECT_EQ (decoded.fullSize, std::make_pair (300, 200));
    }
}

TEST (PictureScaling, AveragesFineDetailAndKeepsFlatColours)
{
    // One-pixel stripes: a filter that picks pixels shows stripes or flat black or white; one
    // that averages every pixel it covers shows an even grey.
    juce::Image stripes (juce::Image::RGB, 301, 200, false);

    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 301; ++x)
            stripes.setPixelAt (x, y, (x + y) % 2 == 0 ? juce::Colours::black : juce::Colours::white);

    // The sizes cover uneven ratios (301 / 100), nearly exact halving, a height that stays at 200
    // while the width shrinks about eightfold, and a strong reduction to 7 x 3.
    for (const auto& [width, height] : { std::pair { 100, 66 }, std::pair { 150, 100 }, std::pair { 37, 200 }, std::pair { 7, 3 } })
    {
        const auto scaled = PictureScaler::scaled (stripes, width, height);
        ASSERT_EQ (scaled.getWidth(), width);
        ASSERT_EQ (scaled.getHeight(), height);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // Black and white mix to a neutral grey, so one channel is enough. A plain average
                // of 3 x 3 alternating pixels has four or five white ones, giving about 113 or
                // 142, both within the limits; a picked pixel would be 0 or 255.
                const int grey = scaled.getPixelAt (x, y).getGreen();
                ASSERT_TRUE (grey > 100 && grey < 156) << width << "x" << height << " at " << x << "," << y << ": " << grey;
            }
    }

    // Weights that add up exactly: a flat picture keeps its colour at any size.
    const auto colour = juce::Colour (200, 17, 99);
    const auto translucent = juce::Colour (200, 17, 99).withAlpha ((juce::uint8) 90);

    // 999 x 1 hardly changes the width but folds 1000 rows into one, and 1 x 1 sums a million
    // pixels, where small errors in the weights would add up.
    for (const auto& [width, height] : { std::pair { 999, 1 }, std::pair { 1, 1 }, std::pair { 333, 444 } })
    {
        const auto rgb = PictureScaler::scaled (solid (juce::Image::RGB, 1000, 1000, colour), width, height);
        const auto argb = PictureScaler::scaled (solid (juce::Image::ARGB, 1000, 1000, translucent), width, height);
        EXPECT_EQ (rgb.getPixelAt (width / 2, height / 2), colour);
        // The last pixel is checked as well because its weights end at the picture's edge.
        EXPECT_EQ (rgb.getPixelAt (width - 1, height - 1), colour);
        // ARGB pixels are stored premultiplied, which rounds the channels: 200 * 90 / 255 is about
        // 70.6. Reading the colour back need not give 200 again, so the expected value comes from
        // a one-pixel image that went through the same rounding.
        EXPECT_EQ (argb.getPixelAt (0, 0).getPixelARGB().getNativeARGB(),
                   solid (juce::Image::ARGB, 1, 1, translucent).getPixelAt (0, 0).getPixelARGB().getNativeARGB());
    }
}
