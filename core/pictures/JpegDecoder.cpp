#include "core/pictures/JpegDecoder.h"

#include "core/pictures/DecodeBudget.h"
#include "core/pictures/JpegHeader.h"
#include "core/pictures/PictureCodec.h"
#include "core/pictures/PictureScaler.h"

#include <algorithm>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace
{
constexpr ptrdiff_t bytesPerPixel = 3;
constexpr int bandRows = 16;

// libjpeg-turbo can write juce::PixelRGB's byte order itself; plain libjpeg writes RGB, which
// is swapped while the rows are placed.
#ifdef JCS_EXTENSIONS
constexpr J_COLOR_SPACE decodedColourSpace = JCS_EXT_BGR;
constexpr bool decodedAsRgb = false;
#else
constexpr J_COLOR_SPACE decodedColourSpace = JCS_RGB;
constexpr bool decodedAsRgb = true;
#endif

// Reads straight from the caller's bytes; past their end it reads an end-of-image marker, so
// a cut-short picture ends instead of reading on. (jpeg_mem_src is missing from older libjpeg.)
void readFromMemory (j_decompress_ptr info, const void* data, size_t size)
{
    static const JOCTET endOfImage[] = { 0xff, JPEG_EOI };

    auto* source = static_cast<jpeg_source_mgr*> ((*info->mem->alloc_small) (reinterpret_cast<j_common_ptr> (info),
                                                                               JPOOL_PERMANENT, sizeof (jpeg_source_mgr)));
    source->init_source = [] (j_decompress_ptr) {};
    source->term_source = [] (j_decompress_ptr) {};
    source->resync_to_restart = jpeg_resync_to_restart;
    source->fill_input_buffer = [] (j_decompress_ptr d) -> boolean
    {
        d->src->next_input_byte = endOfImage;
        d->src->bytes_in_buffer = sizeof (endOfImage);
        return TRUE;
    };
    source->skip_input_data = [] (j_decompress_ptr d, long count)
    {
        if (count <= 0)
            return;

        if ((size_t) count > d->src->bytes_in_buffer)
        {
            d->src->fill_input_buffer (d);
            return;
        }

        d->src->next_input_byte += count;
        d->src->bytes_in_buffer -= (size_t) count;
    };
    source->next_input_byte = static_cast<const JOCTET*> (data);
    source->bytes_in_buffer = size;
    info->src = source;
}

// Where the decoded pixels go in the upright picture: pixel (0, y) of the stored picture lands
// at byte rowOrigin + y * rowStep, and each further pixel of its row pixelStep on.
struct Placement
{
    ptrdiff_t rowOrigin, rowStep, pixelStep;
    bool makesColumns = false;   // orientations 5 to 8: stored rows become upright columns
};

// For a stored picture of w x h pixels and the upright picture's line stride.
Placement placementFor (int orientation, int w, int h, ptrdiff_t stride)
{
    const ptrdiff_t px = bytesPerPixel;
    const ptrdiff_t lastColumn = (ptrdiff_t) (w - 1) * px, lastRow = (ptrdiff_t) (h - 1) * stride;
    const ptrdiff_t lastUprightColumn = (ptrdiff_t) (h - 1) * px, lastUprightRow = (ptrdiff_t) (w - 1) * stride;

    switch (orientation)
    {
        case 2:  return { lastColumn, stride, -px };                                // mirrored left to right
        case 3:  return { lastRow + lastColumn, -stride, -px };                     // turned half round
        case 4:  return { lastRow, -stride, px };                                   // mirrored top to bottom
        case 5:  return { 0, px, stride, true };                                    // mirrored along the diagonal
        case 6:  return { lastUprightColumn, -px, stride, true };                   // turned a quarter clockwise
        case 7:  return { lastUprightColumn + lastUprightRow, -px, -stride, true }; // the other diagonal
        case 8:  return { lastUprightRow, px, -stride, true };                      // turned a quarter anticlockwise
        default: return { 0, stride, px };
    }
}

inline void copyPixel (juce::uint8* target, const juce::uint8* source) noexcept
{
    if constexpr (decodedAsRgb)
    {
        target[0] = source[2];
        target[1] = source[1];
        target[2] = source[0];
    }
    else
    {
        target[0] = source[0];
        target[1] = source[1];
        target[2] = source[2];
    }
}

// Places a band of decoded rows. Stored rows that become upright columns are placed a column
// at a time, so consecutive writes stay within one upright row.
void placeBand (const juce::uint8* band, int firstRow, int rows, int width, juce::uint8* upright, Placement placement)
{
    const auto rowBytes = (size_t) width * bytesPerPixel;

    if (placement.makesColumns)
    {
        for (int x = 0; x < width; ++x)
            for (int r = 0; r < rows; ++r)
                copyPixel (upright + placement.rowOrigin + (ptrdiff_t) (firstRow + r) * placement.rowStep + (ptrdiff_t) x * placement.pixelStep,
                           band + (size_t) r * rowBytes + (size_t) x * bytesPerPixel);
        return;
    }

    for (int r = 0; r < rows; ++r)
    {
        auto* target = upright + placement.rowOrigin + (ptrdiff_t) (firstRow + r) * placement.rowStep;
        const auto* source = band + (size_t) r * rowBytes;

        for (int x = 0; x < width; ++x)
            copyPixel (target + (ptrdiff_t) x * placement.pixelStep, source + (size_t) x * bytesPerPixel);
    }
}

// libjpeg's own buffers at the chosen output size: the coefficients of the whole picture when it
// comes in several scans (progressive, or components in separate scans), which libjpeg keeps
// at full size whatever the reduction, and a few row groups of samples per component.
size_t libjpegBytes (const jpeg_decompress_struct& info)
{
    const auto roundUp = [] (size_t n, int multiple) { return (n + (size_t) multiple - 1) / (size_t) multiple * (size_t) multiple; };
    const bool wholePicture = info.progressive_mode || info.comps_in_scan < info.num_components;
    size_t bytes = 1024 * 1024;   // tables, entropy decoders, pools

    for (int c = 0; c < info.num_components; ++c)
    {
        const auto& component = info.comp_info[c];

        if (wholePicture)
            bytes += roundUp (component.width_in_blocks, component.h_samp_factor)
                   * roundUp (component.height_in_blocks, component.v_samp_factor) * sizeof (JBLOCK);
    }

    // Sample rows: up to three row groups of the tallest MCU per component for upsampling with
    // context, and the colour converter's rows, all at most the picture's own width.
    bytes += (size_t) info.num_components * ((size_t) info.image_width + 64)
           * (size_t) std::max (1, info.max_v_samp_factor) * DCTSIZE * 6;
    return bytes;
}

// libjpeg reports errors by a jump back to the call that started the work: each step sets its
// own jump point, and no object with a destructor lives inside a step. Nothing libjpeg does
// happens before the first jump point is set, jpeg_create_decompress included.
class JpegReader
{
public:
    JpegReader()
    {
        info.err = jpeg_std_error (&error.manager);
        error.manager.error_exit = [] (j_common_ptr common) { std::longjmp (reinterpret_cast<Error*> (common->err)->jump, 1); };
        error.manager.output_message = [] (j_common_ptr) {};
    }

    // Safe whether or not jpeg_create_decompress ran or finished.
    ~JpegReader() { jpeg_destroy_decompress (&info); }

    // Reads the header. The frame libjpeg reads must be the one readJpegHeader found.
    PictureRefusal open (const void* data, size_t size, const JpegHeader& header)
    {
        if (setjmp (error.jump) != 0)
            return PictureRefusal::damaged;

        jpeg_create_decompress (&info);
        readFromMemory (&info, data, size);
        jpeg_read_header (&info, TRUE);

        if ((int) info.image_width != header.width || (int) info.image_height != header.height)
            return PictureRefusal::damaged;

        if (! DecodeBudget::sidesWithin (info.image_width, info.image_height))
            return PictureRefusal::sideTooLong;

        if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
            return PictureRefusal::notPicture;

        return PictureRefusal::none;
    }

    // Picks the reduction n/8: the smallest that keeps at least the given size, or with
    // largestWithinBudget the largest whose decode fits the budget. alsoNeeded gives what the
    // caller holds beside the decode at a given output size. Starts the decompression.
    template <typename AlsoNeeded>
    PictureRefusal start (int minWidth, int minHeight, bool largestWithinBudget, AlsoNeeded&& alsoNeeded)
    {
        if (setjmp (error.jump) != 0)
            return PictureRefusal::damaged;

        info.scale_denom = 8;
        unsigned int n = 8;

        if (largestWithinBudget)
        {
            for (; n > 1; --n)
            {
                setScale (n);

                if (bytesNeeded() + alsoNeeded (width(), height()) <= DecodeBudget::maxBytes)
                    break;
            }
        }
        else
        {
            for (unsigned int smaller = 1; smaller < 8; ++smaller)
            {
                setScale (smaller);

                if ((int) info.output_width >= minWidth && (int) info.output_height >= minHeight)
                {
                    n = smaller;
                    break;
                }
            }
        }

        setScale (n);
        const auto needed = bytesNeeded() + alsoNeeded (width(), height());

        if (needed > DecodeBudget::maxBytes)
            return PictureRefusal::beyondBudget;

        // What libjpeg may allocate for its large buffers, should the estimate fall short.
        info.mem->max_memory_to_use = (long) (DecodeBudget::maxBytes - (needed - libjpegBytes (info)));
        info.out_color_space = decodedColourSpace;
        info.dct_method = JDCT_ISLOW;
        jpeg_start_decompress (&info);
        return PictureRefusal::none;
    }

    // Stored (not upright) output size.
    int width() const  { return (int) info.output_width; }
    int height() const { return (int) info.output_height; }

    // Rows as stored, straight into an upright picture of the same orientation.
    bool readRows (juce::uint8* firstRow, size_t lineStride)
    {
        if (setjmp (error.jump) != 0)
            return false;

        while (info.output_scanline < info.output_height)
        {
            JSAMPROW row = firstRow + lineStride * info.output_scanline;
            jpeg_read_scanlines (&info, &row, 1);
        }

        jpeg_finish_decompress (&info);
        return true;
    }

    // Rows through a band buffer of bandRows rows, placed into the upright picture.
    bool readRowsPlaced (juce::uint8* upright, Placement placement, juce::uint8* band)
    {
        if (setjmp (error.jump) != 0)
            return false;

        const auto rowBytes = (size_t) info.output_width * bytesPerPixel;

        while (info.output_scanline < info.output_height)
        {
            const auto first = info.output_scanline;
            const auto rows = std::min ((JDIMENSION) bandRows, info.output_height - first);
            JSAMPROW pointers[bandRows];

            for (JDIMENSION r = 0; r < rows; ++r)
                pointers[r] = band + rowBytes * r;

            JDIMENSION read = 0;

            while (read < rows)
                read += jpeg_read_scanlines (&info, pointers + read, rows - read);

            placeBand (band, (int) first, (int) rows, (int) info.output_width, upright, placement);
        }

        jpeg_finish_decompress (&info);
        return true;
    }

private:
    // Inside a step only: libjpeg checks its state here.
    void setScale (unsigned int n)
    {
        info.scale_num = n;
        jpeg_calc_output_dimensions (&info);
    }

    // The upright picture, the band the rows are placed through and libjpeg's own buffers.
    size_t bytesNeeded() const
    {
        return DecodeBudget::imageBytes (width(), height(), (int) bytesPerPixel)
             + (size_t) width() * bytesPerPixel * bandRows + libjpegBytes (info);
    }

    struct Error
    {
        jpeg_error_mgr manager {};
        std::jmp_buf jump {};
    };

    jpeg_decompress_struct info {};
    Error error;
};

} // namespace

DecodedImage decodeJpeg (const void* data, size_t size, DecodeRequest request)
{
    const auto header = readJpegHeader (data, size);

    if (! header.has_value())
        return DecodedImage::refused (PictureRefusal::damaged);

    const int orientation = header->orientation;
    const bool turned = header->swapsSides();
    JpegReader reader;

    if (const auto refusal = reader.open (data, size, *header); refusal != PictureRefusal::none)
        return DecodedImage::refused (refusal);

    // Upright sizes from here on; the reader works in stored ones.
    const int fullWidth = header->uprightWidth(), fullHeight = header->uprightHeight();
    const auto target = request.kind == DecodeRequest::Kind::fitted
                            ? PictureCodec::fittedSize (fullWidth, fullHeight, request.maxDimension)
                            : std::pair<int, int> { 1, 1 };
    const int targetWidth = target.first, targetHeight = target.second;
    const bool fitted = request.kind == DecodeRequest::Kind::fitted;

    // Beside the reduced picture, when it is not yet the size asked for: the scaled copy and
    // the scaler.
    const auto alsoNeeded = [&] (int storedWidth, int storedHeight)
    {
        const int w = turned ? storedHeight : storedWidth, h = turned ? storedWidth : storedHeight;

        if (! fitted || (w == targetWidth && h == targetHeight))
            return (size_t) 0;

        return DecodeBudget::scaledImageBytes (w, h, targetWidth, targetHeight, (int) bytesPerPixel);
    };

    const auto refusal = reader.start (turned ? targetHeight : targetWidth, turned ? targetWidth : targetHeight,
                                       request.kind == DecodeRequest::Kind::withinBudget, alsoNeeded);

    if (refusal != PictureRefusal::none)
        return DecodedImage::refused (refusal);

    const int width = reader.width(), height = reader.height();
    juce::Image image (juce::Image::RGB, turned ? height : width, turned ? width : height, false);
    bool complete = false;

    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        if (orientation == 1 && ! decodedAsRgb)
        {
            complete = reader.readRows (pixels.getLinePointer (0), (size_t) pixels.lineStride);
        }
        else
        {
            juce::HeapBlock<juce::uint8> band ((size_t) width * bytesPerPixel * bandRows);
            complete = reader.readRowsPlaced (pixels.getLinePointer (0),
                                              placementFor (orientation, width, height, pixels.lineStride), band.get());
        }
    }

    if (! complete)
        return DecodedImage::refused (PictureRefusal::damaged);

    DecodedImage decoded { {}, fullWidth, fullHeight, PictureRefusal::none };

    if (request.kind == DecodeRequest::Kind::check)
        return decoded;

    decoded.image = fitted && (image.getWidth() != targetWidth || image.getHeight() != targetHeight)
                        ? PictureScaler::scaled (image, targetWidth, targetHeight)
                        : image;
    return decoded;
}
