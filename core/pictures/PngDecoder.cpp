#include "core/pictures/PngDecoder.h"

#include "core/pictures/PictureScaler.h"

#include <cstring>
#include <spng.h>
#include <vector>

namespace
{
class PngReader
{
public:
    PngReader (const void* data, size_t size) : context (spng_ctx_new (0))
    {
        if (context == nullptr || spng_set_png_buffer (context, data, size) != 0)
            return;

        spng_ihdr header {};

        if (spng_get_ihdr (context, &header) != 0)
            return;

        spng_trns transparency {};
        width = (int) header.width;
        height = (int) header.height;
        interlaced = header.interlace_method != SPNG_INTERLACE_NONE;
        hasAlpha = header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA
                || spng_get_trns (context, &transparency) == 0;
        valid = width > 0 && height > 0;
    }

    ~PngReader() { spng_ctx_free (context); }

    bool isValid() const { return valid; }
    juce::Image::PixelFormat format() const { return hasAlpha ? juce::Image::ARGB : juce::Image::RGB; }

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

        if (spng_decode_image (context, nullptr, 0, decodedFormat, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0)
            return false;

        std::vector<juce::uint8> decoded (rowBytes);

        for (int y = 0; y < height; ++y)
        {
            const int result = spng_decode_row (context, decoded.data(), decoded.size());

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
    bool valid = false, interlaced = false, hasAlpha = false;

    JUCE_DECLARE_NON_COPYABLE (PngReader)
};
} // namespace

juce::Image decodePng (const void* data, size_t size)
{
    PngReader reader (data, size);

    if (! reader.isValid())
        return {};

    juce::Image image (reader.format(), reader.width, reader.height, false);
    bool complete = false;

    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        const auto rowBytes = (size_t) reader.width * (size_t) pixels.pixelStride;
        int y = 0;
        complete = reader.readRows ([&] (const juce::uint8* row) { std::memcpy (pixels.getLinePointer (y++), row, rowBytes); });
    }

    return complete ? image : juce::Image();
}

juce::Image decodePngScaled (const void* data, size_t size, int width, int height)
{
    PngReader reader (data, size);

    if (! reader.isValid() || width <= 0 || height <= 0)
        return {};

    juce::Image image (reader.format(), width, height, false);
    bool complete = false;

    {
        PictureScaler scaler (reader.width, reader.height, image);
        complete = reader.readRows ([&] (const juce::uint8* row) { scaler.addRow (row); });
    }

    return complete ? image : juce::Image();
}
