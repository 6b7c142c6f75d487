/*
 * Recognises JPEG, PNG and GIF bytes by their signatures, hands them to the matching decoder and
 * reads their sizes from the headers alone. It also turns bytes into base64 text and back, and
 * works out the size a picture takes under a side limit. decode() goes through decodePicture(),
 * which picks the decoder; uprightSize() adds the JPEG orientation to what declaredSize() finds.
 * The functions keep no state between calls beyond a constant lookup table, so they can be called
 * in any order.
 */
#include "core/pictures/PictureCodec.h"

#include "core/pictures/GifDecoder.h"
#include "core/pictures/JpegDecoder.h"
#include "core/pictures/JpegHeader.h"
#include "core/pictures/PngDecoder.h"
#include "core/pictures/StoredPicture.h"

#include <array>
#include <cmath>
#include <ctime>

// Without a comma the result is empty, not the whole text: "data:image/png;base64,AAAA" gives
// "AAAA", but "AAAA" alone gives "".
std::string dataUrlPayload (const std::string& dataUrl)
{
    const auto comma = dataUrl.find (',');
    return comma == std::string::npos ? std::string() : dataUrl.substr (comma + 1);
}

std::string nowIso8601()
{
    const std::time_t now = std::time (nullptr);
    std::tm utc {};
#if defined (_WIN32)
    // The Windows function takes its arguments in the opposite order to the POSIX one. Both fill
    // the caller's struct instead of a shared static one.
    gmtime_s (&utc, &now);
#else
    gmtime_r (&now, &utc);
#endif
    char text[32];
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

juce::Image downscaleToMaxDimension (const juce::Image& image, int maxDimension)
{
    const int w = image.getWidth(), h = image.getHeight();

    // A limit of zero or less means no limit, and a picture is never enlarged.
    if (maxDimension <= 0 || (w <= maxDimension && h <= maxDimension))
        return image;

    const auto [newWidth, newHeight] = PictureCodec::fittedSize (w, h, maxDimension);
    return image.rescaled (newWidth, newHeight, juce::Graphics::highResamplingQuality);
}

namespace PictureCodec
{

std::pair<int, int> fittedSize (int width, int height, int maxDimension)
{
    if (maxDimension <= 0 || (width <= maxDimension && height <= maxDimension))
        return { width, height };

    // 4000 x 3000 with a limit of 1000 gives the factor 0.25 and so 1000 x 750. Fractions are cut
    // off, so 5000 x 2 with a limit of 100 would get the height 0 without the lower bound of 1.
    const float factor = (float) maxDimension / (float) std::max (width, height);
    return { std::max (1, (int) ((float) width * factor)), std::max (1, (int) ((float) height * factor)) };
}

// Strict: line breaks, spaces and characters outside the alphabet make it return false, and bytes
// then holds unfinished output. Empty text succeeds with an empty block.
bool decodeBase64 (const std::string& text, juce::MemoryBlock& bytes)
{
    static const auto table = []
    {
        std::array<juce::uint8, 256> values {};
        values.fill (255);

        for (int i = 0; i < 64; ++i)
            values[(size_t) "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i]] = (juce::uint8) i;

        // Padding gets 64, one above the largest digit, so a test for below 64 means a real digit.
        values[(size_t) '='] = 64;
        return values;
    }();

    // Groups of four; a text whose length is no multiple of four ends in a short group, which
    // is invalid, as is padding in the first two places of a group.
    if (text.size() % 4 != 0)
        return false;

    bytes.setSize (text.size() / 4 * 3);
    auto* out = static_cast<juce::uint8*> (bytes.getData());
    const auto* in = reinterpret_cast<const juce::uint8*> (text.data());
    size_t written = 0;

    for (size_t i = 0; i < text.size(); i += 4)
    {
        const juce::uint8 a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];

        // Digits and padding leave the top bit clear, so their OR is at most 127; 255 appears only
        // when a character is outside the alphabet.
        if ((a | b | c | d) == 255 || a == 64 || b == 64)
            return false;

        // "TWFu" has the digits 19, 22, 5 and 46, which give the bytes 77, 97 and 110; the casts
        // drop the bits that belong to the byte before.
        out[written++] = (juce::uint8) ((a << 2) | (b >> 4));

        if (c < 64)
        {
            out[written++] = (juce::uint8) ((b << 4) | (c >> 2));

            if (d < 64)
                out[written++] = (juce::uint8) ((c << 6) | d);
        }
    }

    // Padding leaves fewer bytes than were reserved, so the block is cut to those written.
    bytes.setSize (written);
    return true;
}

std::string encodeBase64 (const void* data, size_t size)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = static_cast<const juce::uint8*> (data);
    // Filled with padding beforehand, so the tail below overwrites only the places that carry
    // data.
    std::string text ((size + 2) / 3 * 4, '=');
    size_t o = 0, i = 0;

    for (; i + 3 <= size; i += 3)
    {
        const juce::uint32 group = ((juce::uint32) in[i] << 16) | ((juce::uint32) in[i + 1] << 8) | in[i + 2];
        text[o++] = alphabet[(group >> 18) & 63];
        text[o++] = alphabet[(group >> 12) & 63];
        text[o++] = alphabet[(group >> 6) & 63];
        text[o++] = alphabet[group & 63];
    }

    if (i < size)
    {
        // A missing second byte counts as zero: the single byte 77 gives the digits 19 and 16,
        // hence "TQ==".
        const juce::uint32 group = ((juce::uint32) in[i] << 16) | (i + 1 < size ? (juce::uint32) in[i + 1] << 8 : 0u);
        text[o++] = alphabet[(group >> 18) & 63];
        text[o++] = alphabet[(group >> 12) & 63];

        if (i + 1 < size)
            text[o] = alphabet[(group >> 6) & 63];
    }

    return text;
}

juce::String toStoredDataUrl (const juce::Image& image)
{
    const auto stored = StoredPicture::ofImage (image);
    return stored.isValid() ? stored.toJpegDataUrl() : juce::String();
}

namespace
{
int littleEndian16 (const juce::uint8* p) { return p[0] | (p[1] << 8); }

// 64 bits wide, so a first byte of 0x80 or more does not make the value negative.
juce::int64 bigEndian32 (const juce::uint8* p)
{
    return ((juce::int64) p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
// Walks the blocks before the first image descriptor (screen, colour table, extensions).
std::optional<std::pair<int, int>> firstGifDescriptorSize (const juce::uint8* bytes, size_t size)
{
    constexpr size_t screenEnd = 13;

    if (size < screenEnd)
        return std::nullopt;

    // The low three bits give the global colour table's length: 0 means 2 colours (6 bytes), 7
    // means 256 (768 bytes).
    size_t offset = screenEnd + ((bytes[10] & 0x80) != 0 ? (size_t) 3 << ((bytes[10] & 7) + 1) : 0);

    while (offset < size)
    {
        if (bytes[offset] == ',')
        {
            // The comma, left, top, width and height take 1 + 2 + 2 + 2 + 2 bytes.
            if (offset + 9 > size)
                return std::nullopt;

            return std::pair<int, int> { littleEndian16 (bytes + offset + 5), littleEndian16 (bytes + offset + 7) };
        }

        if (bytes[offset] != '!' || offset + 2 > size)
            return std::nullopt;

        // An extension: its label, then sub-blocks up to an empty one.
        offset += 2;

        for (;;)
        {
            // A sub-block's length can carry the offset past the end, so it is tested before each
            // length byte is read.
            if (offset >= size)
                return std::nullopt;

            const size_t length = bytes[offset++];

            if (length == 0)
                break;

            offset += length;
        }
    }

    return std::nullopt;
}
} // namespace

bool isJpeg (const void* data, size_t size)
{
    const auto* b = static_cast<const juce::uint8*> (data);
    return size >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff;
}

bool isPng (const void* data, size_t size)
{
    return size >= 8 && std::memcmp (data, "\x89PNG\r\n\x1a\n", 8) == 0;
}

bool isGif (const void* data, size_t size)
{
    return size >= 6 && (std::memcmp (data, "GIF87a", 6) == 0 || std::memcmp (data, "GIF89a", 6) == 0);
}

// Sizes as stored, without the JPEG orientation and without decoding pixels.
std::optional<std::pair<int, int>> declaredSize (const void* data, size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (size >= 24 && isPng (data, size) && std::memcmp (bytes + 12, "IHDR", 4) == 0)
    {
        const auto w = bigEndian32 (bytes + 16), h = bigEndian32 (bytes + 20);

        // One side too large for an int sets both to the maximum, so the cast below cannot yield a
        // negative size.
        if (w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max())
            return std::pair<int, int> { std::numeric_limits<int>::max(), std::numeric_limits<int>::max() };

        return std::pair<int, int> { (int) w, (int) h };
    }

    if (isGif (data, size))
        return firstGifDescriptorSize (bytes, size);

    if (const auto jpeg = readJpegHeader (data, size))
        return std::pair<int, int> { jpeg->width, jpeg->height };

    return std::nullopt;
}

// A JPEG stored as 4000 x 3000 with orientation 6 gives 3000 x 4000.
std::optional<std::pair<int, int>> uprightSize (const void* data, size_t size)
{
    if (const auto jpeg = readJpegHeader (data, size))
        return std::pair<int, int> { jpeg->uprightWidth(), jpeg->uprightHeight() };

    return declaredSize (data, size);
}

DecodedImage decodePicture (const void* data, size_t size, DecodeRequest request)
{
    if (isJpeg (data, size))
        return decodeJpeg (data, size, request);

    if (isPng (data, size))
        return decodePng (data, size, request);

    if (isGif (data, size))
        return decodeGif (data, size, request);

    return DecodedImage::refused (PictureRefusal::notPicture);
}

// Drops the reason for a refusal, which decodePicture() reports. A large JPEG may come back
// reduced to fit the decode budget, so its size can differ from declaredSize().
juce::Image decode (const void* data, size_t size)
{
    return decodePicture (data, size, DecodeRequest::withinBudget()).image;
}

} // namespace PictureCodec
