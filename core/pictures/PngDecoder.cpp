/*
 * Decodes a PNG through libspng row by row, either straight into a JUCE image or through
 * PictureScaler, so a non-interlaced picture is never held at full size just to be reduced.
 * PngReader strips chunks, reads the header and reports what a decode would hold; decodePng uses
 * that to refuse or choose a size before it allocates pixels. Only then does it pull the rows,
 * once per reader. Damage may show up after rows have been handed on, so an image counts only when
 * readRows returns true.
 */
#include "core/pictures/PngDecoder.h"

#include "core/pictures/DecodeBudget.h"
#include "core/pictures/PictureCodec.h"
#include "core/pictures/PictureScaler.h"

#include <algorithm>
#include <cstring>
#include <spng.h>
#include <vector>

namespace
{
constexpr size_t signatureLength = 8, chunkOverhead = 12;   // length, type, CRC

juce::uint32 bigEndian32 (const juce::uint8* p)
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | p[3];
}

// The chunks the decode reads; every other ancillary chunk is left out. Unknown critical
// chunks stay, so that libspng refuses them as before.
bool isReadChunk (const juce::uint8* type)
{
    const bool ancillary = (type[0] & 0x20) != 0;
    return ! ancillary || std::memcmp (type, "tRNS", 4) == 0;
}

// The PNG without the ancillary chunks nothing reads; empty when it has none (the bytes are
// used as they are). A chunk that runs past the end is kept, so libspng meets the damage.
std::vector<juce::uint8> withoutUnreadChunks (const juce::uint8* bytes, size_t size)
{
    std::vector<std::pair<size_t, size_t>> kept { { 0, signatureLength } };
    bool dropped = false;
    size_t offset = signatureLength;

    while (offset < size)
    {
        if (size - offset < chunkOverhead)
        {
            kept.emplace_back (offset, size - offset);
            break;
        }

        const auto length = (size_t) bigEndian32 (bytes + offset);
        const auto* type = bytes + offset + 4;

        // The subtraction cannot wrap, since at least chunkOverhead bytes are left here. A length
        // field counts the data alone: a "tEXt" of 30 bytes takes 42 in the file.
        if (length > size - offset - chunkOverhead)
        {
            kept.emplace_back (offset, size - offset);
            break;
        }

        const auto whole = length + chunkOverhead;

        if (isReadChunk (type))
            kept.emplace_back (offset, whole);
        else
            dropped = true;

        offset += whole;

        // Bytes after IEND do not count as dropped: a picture with nothing else to leave out is
        // used as it is, without a copy.
        if (std::memcmp (type, "IEND", 4) == 0)
            break;
    }

    if (! dropped)
        return {};

    std::vector<juce::uint8> filtered;
    size_t total = 0;

    for (const auto& span : kept)
        total += span.second;

    filtered.reserve (total);

    for (const auto& span : kept)
        filtered.insert (filtered.end(), bytes + span.first, bytes + span.first + span.second);

    return filtered;
}

class PngReader
{
public:
    // Every early return leaves valid false. The caller's data must outlive the reader, because
    // libspng reads from the buffer it is given and takes no copy.
    PngReader (const void* data, size_t size) : context (spng_ctx_new (0))
    {
        if (context == nullptr || size < signatureLength)
            return;

        // Kept as a member for the same reason: the context reads from it until the last row is
        // decoded.
        filtered = withoutUnreadChunks (static_cast<const juce::uint8*> (data), size);
        const void* bytes = filtered.empty() ? data : filtered.data();
        const size_t length = filtered.empty() ? size : filtered.size();

        // No image side beyond what the decoders read, no chunk longer than the bytes, and
        // nothing cached beyond a palette and a transparency chunk.
        spng_set_image_limits (context, DecodeBudget::maxSide, DecodeBudget::maxSide);
        spng_set_chunk_limits (context, length, 1024 * 1024);

        if (spng_set_png_buffer (context, bytes, length) != 0)
            return;

        spng_ihdr header {};

        if (const int error = spng_get_ihdr (context, &header); error != 0)
        {
            // Told apart from other header errors so that the sender hears about the size and not
            // about damage.
            sideTooLong = error == SPNG_EUSER_WIDTH || error == SPNG_EUSER_HEIGHT;
            return;
        }

        spng_trns transparency {};
        width = (int) header.width;
        height = (int) header.height;
        interlaced = header.interlace_method != SPNG_INTERLACE_NONE;
        // Palette, grey and RGB pictures have alpha only through a tRNS chunk; asking for it makes
        // libspng read on up to the image data.
        hasAlpha = header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA
                || spng_get_trns (context, &transparency) == 0;
        valid = width > 0 && height > 0;
    }

    // The context is freed before the members go, so the filtered bytes are still there when it
    // ends. libspng accepts null here.
    ~PngReader() { spng_ctx_free (context); }

    bool isValid() const { return valid; }
    bool isSideTooLong() const { return sideTooLong; }
    juce::Image::PixelFormat format() const { return hasAlpha ? juce::Image::ARGB : juce::Image::RGB; }
    int bytesPerPixel() const { return hasAlpha ? 4 : 3; }

    // What the decode itself holds: the filtered copy of the bytes, libspng's rows (at most 8
    // bytes a pixel for 16-bit RGBA, this row and the one before) and inflate state, the rows
    // handed on, and for an interlaced picture the whole picture.
    size_t bytesNeeded() const
    {
        // Four bytes a pixel also for RGB, so the estimate is on the high side. A 1000-pixel-wide
        // picture counts 24000 + 262144 + 8000 bytes besides the filtered copy; interlaced and
        // 1000 rows high, it counts another 4000000.
        const auto row = (size_t) width * 4;
        return filtered.size() + (size_t) width * 8 * 3 + 256 * 1024 + row * 2
             + (interlaced ? row * (size_t) height : 0);
    }

    // Calls rowRead with each row in JUCE's pixel layout, top to bottom; false on damage.
    template <typename RowRead>
    bool readRows (RowRead&& rowRead)
    {
        const int decodedFormat = hasAlpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
        const size_t decodedPixel = hasAlpha ? 4 : 3;
        const size_t rowBytes = (size_t) width * decodedPixel;
        std::vector<juce::uint8> row ((size_t) width * decodedPixel);

        if (interlaced)
        {
            // The passes fill every row several times: the whole picture is decoded first.
            std::vector<juce::uint8> whole (rowBytes * (size_t) height);

            if (spng_decode_image (context, whole.data(), whole.size(), decodedFormat, SPNG_DECODE_TRNS) != 0)
                return false;

            for (int y = 0; y < height; ++y)
                rowRead (toJuceLayout (whole.data() + rowBytes * (size_t) y, row.data()));

            return true;
        }

        // With the progressive flag and no output buffer this call only sets up the decode; the
        // rows come from spng_decode_row.
        if (spng_decode_image (context, nullptr, 0, decodedFormat, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0)
            return false;

        std::vector<juce::uint8> decoded (rowBytes);

        for (int y = 0; y < height; ++y)
        {
            const int result = spng_decode_row (context, decoded.data(), decoded.size());

            // libspng reports SPNG_EOI together with the last row, whose pixels are good. The same
            // code on an earlier row means the picture ended too soon.
            if (result != 0 && ! (result == SPNG_EOI && y == height - 1))
                return false;

            rowRead (toJuceLayout (decoded.data(), row.data()));
        }

        return true;
    }

    int width = 0, height = 0;

private:
    // As JUCE's PNG reader stores the pixels.
    const juce::uint8* toJuceLayout (const juce::uint8* decoded, juce::uint8* out) const
    {
        if (hasAlpha)
        {
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (out);

            for (int x = 0; x < width; ++x, decoded += 4, ++pixel)
            {
                pixel->setARGB (decoded[3], decoded[0], decoded[1], decoded[2]);
                pixel->premultiply();
            }
        }
        else
        {
            auto* pixel = reinterpret_cast<juce::PixelRGB*> (out);

            for (int x = 0; x < width; ++x, decoded += 3, ++pixel)
                pixel->setARGB (0xff, decoded[0], decoded[1], decoded[2]);
        }

        return out;
    }

    spng_ctx* context;
    std::vector<juce::uint8> filtered;
    bool valid = false, interlaced = false, hasAlpha = false, sideTooLong = false;

    JUCE_DECLARE_NON_COPYABLE (PngReader)
};

} // namespace

DecodedImage decodePng (const void* data, size_t size, DecodeRequest request)
{
    PngReader reader (data, size);

    // A reader that failed for another reason than a long side falls back on the signature: bytes
    // that start as a PNG are damaged, others are no picture of this kind.
    if (! reader.isValid())
        return DecodedImage::refused (reader.isSideTooLong() ? PictureRefusal::sideTooLong
                                      : PictureCodec::isPng (data, size) ? PictureRefusal::damaged : PictureRefusal::notPicture);

    if (const auto refusal = DecodeBudget::refusalOfFullSize (reader.width, reader.height); refusal != PictureRefusal::none)
        return DecodedImage::refused (refusal);

    DecodedImage decoded { {}, reader.width, reader.height, PictureRefusal::none };

    // A check decodes every row and throws it away, which proves the data readable without an
    // image. Its success has the size set, an invalid image and no refusal.
    if (request.kind == DecodeRequest::Kind::check)
    {
        if (reader.bytesNeeded() > DecodeBudget::maxBytes)
            return DecodedImage::refused (PictureRefusal::beyondBudget);

        if (! reader.readRows ([] (const juce::uint8*) {}))
            return DecodedImage::refused (PictureRefusal::damaged);

        return decoded;
    }

    // What the decode holds plus what the scaled image of w x h takes; the same sum guides the
    // search for a size and the final test.
    const auto bytesFor = [&] (int w, int h)
    {
        return reader.bytesNeeded() + DecodeBudget::scaledImageBytes (reader.width, reader.height, w, h, reader.bytesPerPixel());
    };
    const auto [width, height] = request.kind == DecodeRequest::Kind::withinBudget
                                     ? DecodeBudget::largestFittedWithin (reader.width, reader.height, bytesFor)
                                     : PictureCodec::fittedSize (reader.width, reader.height, request.maxDimension);

    // Sizes from both branches pass this test before anything is allocated for the image.
    if (bytesFor (width, height) > DecodeBudget::maxBytes)
        return DecodedImage::refused (PictureRefusal::beyondBudget);

    juce::Image image (reader.format(), width, height, false);
    bool complete = false;

    // At full size the rows are copied unchanged, so no filter touches the pixels.
    if (width == reader.width && height == reader.height)
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        const auto rowBytes = (size_t) reader.width * (size_t) pixels.pixelStride;
        int y = 0;
        complete = reader.readRows ([&] (const juce::uint8* row) { std::memcpy (pixels.getLinePointer (y++), row, rowBytes); });
    }
    else
    {
        // Rows must arrive top to bottom, as readRows gives them. The scaler ends with this block,
        // and its write access to the image with it.
        PictureScaler scaler (reader.width, reader.height, image);
        complete = reader.readRows ([&] (const juce::uint8* row) { scaler.addRow (row); });
    }

    // The image was created uncleared, so after a break its remaining rows are undefined; it is
    // dropped as a whole.
    if (! complete)
        return DecodedImage::refused (PictureRefusal::damaged);

    decoded.image = image;
    return decoded;
}
