/*
 * Decodes the first image of a GIF held in memory, through giflib, into a juce::Image. GifReader's
 * constructor walks the records up to the first image descriptor and builds the palette; decodeGif
 * then settles refusal, target size and memory cost from those numbers alone, and only afterwards
 * has readRows unpack pixels. Rows go straight into the image at full size, or through
 * PictureScaler when reduced. giflib reads forward only, so one reader serves one pass of
 * readRows. Data that ends early still gives a picture as long as its first row was read.
 */
#include "core/pictures/GifDecoder.h"

#include "core/pictures/DecodeBudget.h"
#include "core/pictures/PictureCodec.h"
#include "core/pictures/PictureScaler.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <gif_lib.h>
#include <vector>

namespace
{
struct MemorySource
{
    // Not owned: the caller's data has to outlive the reader, because rows are still pulled from
    // it after construction.
    const GifByteType* bytes;
    size_t size, offset = 0;

    static int read (GifFileType* gif, GifByteType* out, int length)
    {
        auto& source = *static_cast<MemorySource*> (gif->UserData);
        // A negative length counts as zero, and a request past the end gets only what is left;
        // giflib takes the short count as a read error.
        const auto count = std::min ((size_t) std::max (0, length), source.size - source.offset);
        std::memcpy (out, source.bytes + source.offset, count);
        source.offset += count;
        return (int) count;
    }
};

// Holds the giflib handle and what was learned from the headers. The size and readRows mean
// something only once isDescribed is true; every early return in the constructor leaves it false,
// and the destructor still closes a handle that was opened.
class GifReader
{
public:
    GifReader (const void* data, size_t size) : source { static_cast<const GifByteType*> (data), size }
    {
        if (! PictureCodec::isGif (data, size))
            return;

        int error = 0;
        // giflib keeps the address of source as its UserData, so the reader must stay where it is;
        // that is why it cannot be copied.
        gif = DGifOpen (&source, &MemorySource::read, &error);

        if (gif == nullptr || gif->SWidth <= 0 || gif->SHeight <= 0)
            return;

        // Up to the first image descriptor: a graphic control extension on the way may name the
        // transparent colour.
        for (;;)
        {
            GifRecordType record = UNDEFINED_RECORD_TYPE;

            if (DGifGetRecordType (gif, &record) == GIF_ERROR || record == TERMINATE_RECORD_TYPE)
                return;

            if (record == EXTENSION_RECORD_TYPE)
            {
                int code = 0;
                GifByteType* block = nullptr;

                if (DGifGetExtension (gif, &code, &block) == GIF_ERROR)
                    return;

                // block[0] is the length of the data after it, so at least 4 means block[4]
                // exists. Bit 0 of block[1] says whether block[4] names a transparent colour
                // index.
                if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4)
                    transparent = (block[1] & 1) != 0 ? block[4] : transparent;

                // An extension's remaining sub-blocks have to be read to their end, where block
                // becomes null, before the next record type can be read.
                while (block != nullptr)
                    if (DGifGetExtensionNext (gif, &block) == GIF_ERROR)
                        return;

                continue;
            }

            // Reading the descriptor also loads the local colour table and leaves giflib at the
            // first row of pixels, where readRows starts.
            if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc (gif) == GIF_ERROR)
                return;

            break;
        }

        // The image's own size, which may differ from the logical screen checked above.
        width = gif->Image.Width;
        height = gif->Image.Height;
        interlaced = gif->Image.Interlace;
        described = true;
        makePalette();
    }

    ~GifReader()
    {
        if (gif != nullptr)
            DGifCloseFile (gif, nullptr);
    }

    bool isDescribed() const { return described; }
    bool hasAlpha() const { return transparent >= 0; }
    int bytesPerPixel() const { return hasAlpha() ? 4 : 3; }

    // giflib's decoder state, the row of indices and the row handed on; for an interlaced
    // picture read in order, every index of it.
    size_t bytesNeeded (bool inOrder) const
    {
        // Five bytes per column: one for the index, up to four for the converted pixel. An
        // interlaced 1000 x 800 picture read in order needs 65536 + 5000 + 800000 bytes. Keep this
        // in step with the buffers readRows makes.
        return 64 * 1024 + (size_t) width * 5 + (inOrder && interlaced ? (size_t) width * (size_t) height : 0);
    }

    // Calls rowRead (y, row) with rows in JUCE's pixel layout: top to bottom when inOrder, else
    // in the file's order (the interlace passes). Rows the data does not reach are left out.
    // False when not even the first row could be read.
    template <typename RowRead>
    bool readRows (bool inOrder, RowRead&& rowRead)
    {
        std::vector<GifByteType> indices ((size_t) width);
        std::vector<juce::uint8> row ((size_t) width * (size_t) bytesPerPixel());
        std::vector<GifByteType> whole (inOrder && interlaced ? (size_t) width * (size_t) height : 0);
        int read = 0;

        for (const auto y : fileOrder())
        {
            // With the whole picture kept, each row is unpacked directly into its final place;
            // otherwise one row buffer is reused, so rowRead must not hold on to its pointer.
            auto* target = whole.empty() ? indices.data() : whole.data() + (size_t) y * (size_t) width;

            // A row that fails part way is not counted, so it comes out as missing rather than
            // half filled.
            if (DGifGetLine (gif, target, width) == GIF_ERROR)
                break;

            ++read;

            if (whole.empty())
                rowRead (y, toJuceLayout (target, row.data()));
        }

        if (read == 0)
            return false;

        // The interlaced picture in order; rows the data did not reach come blank.
        if (! whole.empty())
        {
            std::vector<bool> present ((size_t) height, false);
            int count = 0;

            // The rows read are the first ones in file order. At height 10 that order is 0, 8, 4,
            // 2, 6, 1, 3, 5, 7, 9, so after three reads rows 0, 8 and 4 are present.
            for (const auto y : fileOrder())
                if (count++ < read)
                    present[(size_t) y] = true;

            std::vector<juce::uint8> blank (row.size(), 0);

            for (int y = 0; y < height; ++y)
                rowRead (y, present[(size_t) y] ? toJuceLayout (whole.data() + (size_t) y * (size_t) width, row.data())
                                                : blank.data());
        }

        return true;
    }

    int width = 0, height = 0;

private:
    // The row numbers in the order the file holds them.
    std::vector<int> fileOrder() const
    {
        std::vector<int> order;
        order.reserve ((size_t) height);

        if (! interlaced)
        {
            for (int y = 0; y < height; ++y)
                order.push_back (y);

            return order;
        }

        static constexpr int starts[] = { 0, 4, 2, 1 }, steps[] = { 8, 8, 4, 2 };

        for (int pass = 0; pass < 4; ++pass)
            for (int y = starts[pass]; y < height; y += steps[pass])
                order.push_back (y);

        return order;
    }

    // 256 entries whatever the tables hold, so any index reads a colour: the global table, the
    // local one over its first entries, the transparent colour cleared; the rest black.
    void makePalette()
    {
        palette.fill (juce::PixelARGB (0, 0, 0, 0));

        // Global table first, so that the local one overwrites it where both have an entry.
        for (const auto* map : { gif->SColorMap, gif->Image.ColorMap })
            if (map != nullptr)
                for (int i = 0; i < std::min (map->ColorCount, 256); ++i)
                    palette[(size_t) i] = juce::PixelARGB (0xff, map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);

        if (transparent >= 0)
            palette[(size_t) transparent] = juce::PixelARGB (0, 0, 0, 0);
    }

    const juce::uint8* toJuceLayout (const GifByteType* indices, juce::uint8* out) const
    {
        if (hasAlpha())
        {
            // Palette entries are either opaque or all zero, so they are already valid as JUCE's
            // premultiplied pixels.
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (out);

            for (int x = 0; x < width; ++x)
                pixel[x] = palette[indices[x]];
        }
        else
        {
            auto* pixel = reinterpret_cast<juce::PixelRGB*> (out);

            for (int x = 0; x < width; ++x)
                pixel[x].set (palette[indices[x]]);
        }

        return out;
    }

    MemorySource source;
    GifFileType* gif = nullptr;
    std::array<juce::PixelARGB, 256> palette {};
    // Index of the transparent colour, 0 to 255, or -1 for none. It also decides between ARGB and
    // RGB rows, so it must be settled before bytesPerPixel is used.
    int transparent = -1;
    bool described = false, interlaced = false;

    JUCE_DECLARE_NON_COPYABLE (GifReader)
};

} // namespace

DecodedImage decodeGif (const void* data, size_t size, DecodeRequest request)
{
    GifReader reader (data, size);

    if (! reader.isDescribed())
        return DecodedImage::refused (PictureCodec::isGif (data, size) ? PictureRefusal::damaged : PictureRefusal::notPicture);

    // Comes before any buffer sized by the picture; a zero width or height is refused here as
    // damaged.
    if (const auto refusal = DecodeBudget::refusalOfFullSize (reader.width, reader.height); refusal != PictureRefusal::none)
        return DecodedImage::refused (refusal);

    DecodedImage decoded { {}, reader.width, reader.height, PictureRefusal::none };

    // File order is enough for a check and spares the interlaced picture's full index buffer. The
    // result carries the size but no image, so decodes() is true and isValid() false.
    if (request.kind == DecodeRequest::Kind::check)
        return reader.readRows (false, [] (int, const juce::uint8*) {}) ? decoded : DecodedImage::refused (PictureRefusal::damaged);

    const auto bytesFor = [&] (int w, int h)
    {
        // The same condition chooses the in-order read below, so the estimate covers the index
        // buffer exactly when readRows will make it.
        const bool scaledDown = w != reader.width || h != reader.height;
        return reader.bytesNeeded (scaledDown) + DecodeBudget::scaledImageBytes (reader.width, reader.height, w, h, reader.bytesPerPixel());
    };
    const auto [width, height] = request.kind == DecodeRequest::Kind::withinBudget
                                     ? DecodeBudget::largestFittedWithin (reader.width, reader.height, bytesFor)
                                     : PictureCodec::fittedSize (reader.width, reader.height, request.maxDimension);
    const bool scaled = width != reader.width || height != reader.height;

    // A fitted size has not been measured against the budget yet, and even the search can end
    // above it: an interlaced 16384 x 16384 picture needs 268435456 bytes for its indices alone,
    // which is the whole budget, at every reduced size.
    if (bytesFor (width, height) > DecodeBudget::maxBytes)
        return DecodedImage::refused (PictureRefusal::beyondBudget);

    // Rows the data does not reach stay blank: transparent, or black.
    juce::Image image (reader.hasAlpha() ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
    bool complete = false;

    if (! scaled)
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        const auto rowBytes = (size_t) width * (size_t) pixels.pixelStride;
        // Each row carries its own y, so interlaced rows land in their places without being
        // reordered first.
        complete = reader.readRows (false, [&] (int y, const juce::uint8* row) { std::memcpy (pixels.getLinePointer (y), row, rowBytes); });
    }
    else
    {
        // The scaler takes every row in order; rows past the data come blank.
        PictureScaler scaler (reader.width, reader.height, image);
        std::vector<juce::uint8> blank ((size_t) reader.width * (size_t) reader.bytesPerPixel(), 0);
        int next = 0;
        complete = reader.readRows (true, [&] (int, const juce::uint8* row) { scaler.addRow (row); ++next; });

        // With 60 of 100 rows read, 40 blank ones follow. An interlaced picture has already handed
        // over every row, blanks included, which leaves 0 here.
        if (complete)
            scaler.addRepeatedRow (blank.data(), reader.height - next);
    }

    if (! complete)
        return DecodedImage::refused (PictureRefusal::damaged);

    decoded.image = image;
    return decoded;
}
