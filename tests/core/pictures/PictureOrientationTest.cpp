// Camera pictures whose pixels are stored turned or mirrored, with an Exif orientation that
// says how they stand upright: every decode gives upright pixels, and no Exif block, however
// damaged, is read past its end.
#include "core/pictures/JpegDecoder.h"
#include "core/pictures/JpegHeader.h"
#include "core/pictures/PictureCodec.h"
#include "core/pictures/PictureIntake.h"
#include "tests/support/PictureFixtures.h"
#include "tests/support/ProcessorFixture.h"

#include <array>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

void put16 (Bytes& b, unsigned int v, bool little)
{
    b.push_back ((unsigned char) (little ? v : v >> 8));
    b.push_back ((unsigned char) (little ? v >> 8 : v));
}

void put32 (Bytes& b, juce::uint32 v, bool little)
{
    put16 (b, little ? v & 0xffff : v >> 16, little);
    put16 (b, little ? v >> 16 : v & 0xffff, little);
}

// An Exif block (the APP1 payload) whose first directory holds a make entry and then the
// orientation, in either byte order.
Bytes exifBlock (int orientation, bool little)
{
    Bytes b { 'E', 'x', 'i', 'f', 0, 0 };
    b.insert (b.end(), { (unsigned char) (little ? 'I' : 'M'), (unsigned char) (little ? 'I' : 'M') });
    put16 (b, 42, little);
    put32 (b, 8, little);
    put16 (b, 2, little);
    put16 (b, 0x010f, little); put16 (b, 2, little); put32 (b, 1, little); put32 (b, 0, little);
    put16 (b, 0x0112, little); put16 (b, 3, little); put32 (b, 1, little); put16 (b, (unsigned int) orientation, little); put16 (b, 0, little);
    put32 (b, 0, little);
    return b;
}

// The JPEG with an APP1 segment of that payload right after its start marker. The length field
// is the payload's own unless one is given.
Bytes withApp1 (const juce::MemoryBlock& jpeg, const Bytes& payload, int lengthField = -1)
{
    const auto* j = static_cast<const unsigned char*> (jpeg.getData());
    Bytes b (j, j + 2);
    b.push_back (0xff);
    b.push_back (0xe1);
    put16 (b, lengthField >= 0 ? (unsigned int) lengthField : (unsigned int) payload.size() + 2, false);
    b.insert (b.end(), payload.begin(), payload.end());
    b.insert (b.end(), j + 2, j + jpeg.getSize());
    return Bytes (b.begin(), b.end());   // exactly sized: a read past the end is a sanitizer error
}

// A stored picture with four solid quarters, so that every turn and mirror is told apart.
const juce::Colour quarterColours[4] = { juce::Colours::red, juce::Colours::lime, juce::Colours::blue, juce::Colours::white };
enum Quarter { topLeft, topRight, bottomLeft, bottomRight };

juce::MemoryBlock quartersJpeg (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    {
        juce::Graphics g (image);
        const auto w = (float) width / 2, h = (float) height / 2;
        const juce::Rectangle<float> areas[4] = { { 0, 0, w, h }, { w, 0, w, h }, { 0, h, w, h }, { w, h, w, h } };

        for (int q = 0; q < 4; ++q)
        {
            g.setColour (quarterColours[q]);
            g.fillRect (areas[q]);
        }
    }
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat format;
    format.setQuality (0.95f);
    format.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) < 48 && std::abs (a.getGreen() - b.getGreen()) < 48
        && std::abs (a.getBlue() - b.getBlue()) < 48;
}

// Which stored quarter shows in each upright quarter (top left, top right, bottom left,
// bottom right).
using Layout = std::array<Quarter, 4>;

void expectUpright (const juce::Image& image, int width, int height, const Layout& layout, const std::string& what)
{
    ASSERT_TRUE (image.isValid()) << what;
    ASSERT_EQ (image.getWidth(), width) << what;
    ASSERT_EQ (image.getHeight(), height) << what;
    const int xs[2] = { width / 4, width * 3 / 4 }, ys[2] = { height / 4, height * 3 / 4 };

    for (int q = 0; q < 4; ++q)
        EXPECT_TRUE (near (image.getPixelAt (xs[q % 2], ys[q / 2]), quarterColours[layout[(size_t) q]]))
            << what << ": upright quarter " << q << " is " << image.getPixelAt (xs[q % 2], ys[q / 2]).toDisplayString (false);
}

juce::MemoryBlock toBlock (const Bytes& bytes) { return { bytes.data(), bytes.size() }; }

juce::File fixture (const char* name)
{
    return juce::File (KELVORO_TEST_FIXTURES_DIR).getChildFile (name);
}

struct PortraitPicture : ProcessorTest
{
    void SetUp() override
    {
        ProcessorTest::SetUp();
        processor = makeProcessor();
        auto* settings = processor->appProperties.getUserSettings();
        settings->setValue ("localSave", "0");
        ASSERT_TRUE (fixture ("portrait-orientation-6.jpg").loadFileAsData (bytes));
    }

    void TearDown() override { processor.reset(); }

    juce::MemoryBlock bytes;
    ProcessorPtr processor;
};

// The fixture: a 32 x 64 portrait (red square top left, blue square bottom right on white)
// stored as 64 x 32 landscape pixels with orientation 6, as phone cameras store it.
void expectPortrait (const juce::Image& image, const std::string& what)
{
    ASSERT_TRUE (image.isValid()) << what;
    EXPECT_EQ (image.getWidth(), 32) << what;
    EXPECT_EQ (image.getHeight(), 64) << what;
    EXPECT_TRUE (near (image.getPixelAt (4, 4), juce::Colours::red)) << what;
    EXPECT_TRUE (near (image.getPixelAt (27, 4), juce::Colours::white)) << what;
    EXPECT_TRUE (near (image.getPixelAt (4, 59), juce::Colours::white)) << what;
    EXPECT_TRUE (near (image.getPixelAt (27, 59), juce::Colours::blue)) << what;
}
} // namespace

TEST (PictureOrientation, EveryOrientationDecodesUpright)
{
    const struct { int orientation; Layout layout; } cases[] = {
        { 1, { topLeft, topRight, bottomLeft, bottomRight } },
        { 2, { topRight, topLeft, bottomRight, bottomLeft } },   // mirrored
        { 3, { bottomRight, bottomLeft, topRight, topLeft } },   // half turn
        { 4, { bottomLeft, bottomRight, topLeft, topRight } },   // mirrored top to bottom
        { 5, { topLeft, bottomLeft, topRight, bottomRight } },   // along the diagonal
        { 6, { bottomLeft, topLeft, bottomRight, topRight } },   // quarter turn clockwise
        { 7, { bottomRight, topRight, bottomLeft, topLeft } },   // along the other diagonal
        { 8, { topRight, bottomRight, topLeft, bottomLeft } },   // quarter turn anticlockwise
    };
    const auto stored = quartersJpeg (256, 128);

    for (const auto& c : cases)
        for (const bool little : { true, false })
        {
            const auto jpeg = toBlock (withApp1 (stored, exifBlock (c.orientation, little)));
            const bool turned = c.orientation >= 5;
            const int width = turned ? 128 : 256, height = turned ? 256 : 128;
            const auto what = "orientation " + std::to_string (c.orientation) + (little ? " II" : " MM");

            EXPECT_EQ (readJpegOrientation (jpeg.getData(), jpeg.getSize()), c.orientation) << what;
            EXPECT_EQ (PictureCodec::uprightSize (jpeg.getData(), jpeg.getSize()), std::make_pair (width, height)) << what;
            expectUpright (PictureCodec::decode (jpeg.getData(), jpeg.getSize()), width, height, c.layout, what + " full");
            expectUpright (decodeJpeg (jpeg.getData(), jpeg.getSize(), DecodeRequest::fitted (64)).image,
                           width / 4, height / 4, c.layout, what + " reduced");

            expectUpright (PictureIntake::decodeScaled (jpeg, 100).image, width * 100 / 256, height * 100 / 256,
                           c.layout, what + " intake");
        }
}

TEST_F (PortraitPicture, IsStoredUprightThroughTheIntake)
{
    const auto url = PictureFixtures::dataUrl ("image/jpeg", bytes);
    ASSERT_TRUE (processor->addPicture ("portrait", url, nullptr));

    juce::String storedUrl;
    {
        const juce::ScopedLock sl (processor->stateLock);
        expectPortrait (processor->pictureImages.at ("portrait").decode(), "stored picture");
        storedUrl = processor->pictureDataUrls.at ("portrait");
    }

    // The stored JPEG carries no orientation: its pixels themselves stand upright.
    juce::MemoryOutputStream storedJpeg;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (storedJpeg, storedUrl.fromFirstOccurrenceOf (",", false, false)));
    EXPECT_EQ (readJpegOrientation (storedJpeg.getData(), storedJpeg.getDataSize()), 1);
    expectPortrait (juce::ImageFileFormat::loadFrom (storedJpeg.getData(), storedJpeg.getDataSize()), "stored data URL");
}

TEST_F (PortraitPicture, FullSizeCopyAndViewerDecodeStandUpright)
{
    const auto folder = TestEnvironment::home().getChildFile ("pictures").getNonexistentChildFile ("save", "");
    auto* settings = processor->appProperties.getUserSettings();
    settings->setValue ("localSave", "1");
    settings->setValue ("localSaveFolder", folder.getFullPathName());
    const auto url = PictureFixtures::dataUrl ("image/jpeg", bytes);
    ASSERT_TRUE (processor->addPicture ("portrait", url, nullptr));

    {
        const juce::ScopedLock sl (processor->stateLock);
        expectPortrait (processor->pictureImagesHD.at ("portrait").decode(), "full-size copy");
        // Sized as it stands, without a decode.
        EXPECT_EQ (processor->pictureImagesHD.at ("portrait").getWidth(), 32);
        EXPECT_EQ (processor->pictureImagesHD.at ("portrait").getHeight(), 64);
        expectPortrait (processor->pictureImages.at ("portrait").decode(), "stored picture");
        // The received bytes, tag and all: the page turns them upright itself.
        EXPECT_EQ (processor->pictureDataUrlsHD.at ("portrait"), url);
    }

    // Full-size copies reloaded from their files and downloaded pictures go through this decode.
    expectPortrait (PictureCodec::decode (bytes.getData(), bytes.getSize()), "decode");
    EXPECT_EQ (PictureCodec::uprightSize (bytes.getData(), bytes.getSize()), std::make_pair (32, 64));
    EXPECT_EQ (PictureCodec::declaredSize (bytes.getData(), bytes.getSize()), std::make_pair (64, 32));
}

TEST (PictureOrientation, DamagedExifBlocksGiveNoOrientationAndAreNotReadPast)
{
    const auto valid = exifBlock (6, true);
    auto patched = [&] (size_t at, std::initializer_list<unsigned char> values)
    {
        auto b = valid;
        std::copy (values.begin(), values.end(), b.begin() + (std::ptrdiff_t) at);
        return b;
    };
    // Offsets in the block: 6 TIFF header, 10 first directory offset, 14 entry count,
    // 16 make entry, 28 orientation entry (30 type, 32 count, 36 value).
    const struct { const char* what; Bytes block; int orientation; } cases[] = {
        { "valid", valid, 6 },
        { "no Exif name", patched (0, { 'E', 'x', 'i', 'g' }), 1 },
        { "unknown byte order", patched (6, { 'I', 'M' }), 1 },
        { "not TIFF", patched (8, { 43, 0 }), 1 },
        { "directory beyond the block", patched (10, { 0xf0, 0xff, 0xff, 0xff }), 1 },
        { "directory inside the TIFF header", patched (10, { 4, 0, 0, 0 }), 1 },
        { "directory at the last byte", patched (10, { (unsigned char) (valid.size() - 7), 0, 0, 0 }), 1 },
        { "huge entry count", patched (14, { 0xff, 0xff }), 6 },
        { "entry count short of the orientation", patched (14, { 1, 0 }), 1 },
        { "orientation as a long", patched (30, { 4, 0 }), 1 },
        { "huge value count", patched (32, { 0xff, 0xff, 0xff, 0xff }), 1 },
        { "orientation 0", patched (36, { 0, 0 }), 1 },
        { "orientation 9", patched (36, { 9, 0 }), 1 },
        { "orientation 0xffff", patched (36, { 0xff, 0xff }), 1 },
        { "cut inside the directory", Bytes (valid.begin(), valid.begin() + 30), 1 },
        { "only the name", Bytes (valid.begin(), valid.begin() + 6), 1 },
        { "empty", Bytes(), 1 },
    };
    const auto stored = quartersJpeg (64, 32);

    for (const auto& c : cases)
    {
        const auto jpeg = withApp1 (stored, c.block);
        EXPECT_EQ (readJpegOrientation (jpeg.data(), jpeg.size()), c.orientation) << c.what;

        const auto image = PictureCodec::decode (jpeg.data(), jpeg.size());
        ASSERT_TRUE (image.isValid()) << c.what;
        EXPECT_EQ (image.getWidth(), c.orientation >= 5 ? 32 : 64) << c.what;
    }

    // Every cut of the block, on its own and as a segment whose length field still claims the
    // whole block (a segment running past the end of the file). The orientation entry ends at
    // byte 40; the next-directory offset after it is not needed.
    for (size_t length = 0; length <= valid.size(); ++length)
    {
        const Bytes cut (valid.begin(), valid.begin() + (std::ptrdiff_t) length);
        EXPECT_EQ (exifOrientation (cut.data(), cut.size()), length >= 40 ? 6 : 0) << length;

        const auto segmentOnly = withApp1 (juce::MemoryBlock ("\xff\xd8", 2), cut, (int) valid.size() + 2);
        EXPECT_EQ (readJpegOrientation (segmentOnly.data(), segmentOnly.size()), 1) << length;
        EXPECT_FALSE (PictureCodec::decode (segmentOnly.data(), segmentOnly.size()).isValid()) << length;
    }

    // Segment lengths that lie: below the length field itself (libjpeg then reads on after the
    // field, through the segment's bytes), and beyond the file. Whatever size the header gives
    // is the one libjpeg decodes.
    for (const int lengthField : { 0, 1, 0xffff })
    {
        const auto jpeg = withApp1 (stored, valid, lengthField);
        EXPECT_EQ (readJpegOrientation (jpeg.data(), jpeg.size()), 1) << lengthField;
        const auto decoded = PictureCodec::decodePicture (jpeg.data(), jpeg.size(), DecodeRequest::whole());

        if (decoded.isValid())
            EXPECT_EQ (PictureCodec::uprightSize (jpeg.data(), jpeg.size()), std::make_pair (decoded.fullWidth, decoded.fullHeight)) << lengthField;

        if (lengthField == 0xffff)
            EXPECT_FALSE (PictureCodec::uprightSize (jpeg.data(), jpeg.size()).has_value());
    }
}
