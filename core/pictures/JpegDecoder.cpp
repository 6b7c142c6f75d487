#include "core/pictures/JpegDecoder.h"

#include "core/pictures/JpegHeader.h"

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

// libjpeg reports errors by a jump back to the call that started the work: each step sets its
// own jump point, and no object with a destructor lives inside a step.
class JpegReader
{
public:
    JpegReader (const void* data, size_t size)
    {
        info.err = jpeg_std_error (&error.manager);
        error.manager.error_exit = [] (j_common_ptr common) { std::longjmp (reinterpret_cast<Error*> (common->err)->jump, 1); };
        error.manager.output_message = [] (j_common_ptr) {};
        jpeg_create_decompress (&info);
        readFromMemory (&info, data, size);
    }

    ~JpegReader() { jpeg_destroy_decompress (&info); }

    // Reads the header and picks the smallest reduction n/8 that keeps at least the given size.
    bool start (int minWidth, int minHeight)
    {
        if (setjmp (error.jump) != 0)
            return false;

        jpeg_read_header (&info, TRUE);

        if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
            return false;

        info.scale_denom = 8;
        info.scale_num = 8;

        for (unsigned int n = 1; n < 8; ++n)
        {
            info.scale_num = n;
            jpeg_calc_output_dimensions (&info);

            if ((int) info.output_width >= minWidth && (int) info.output_height >= minHeight)
                break;

            info.scale_num = 8;
        }

        info.out_color_space = decodedColourSpace;
        info.dct_method = JDCT_ISLOW;
        jpeg_start_decompress (&info);
        return true;
    }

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
    struct Error
    {
        jpeg_error_mgr manager {};
        std::jmp_buf jump {};
    };

    jpeg_decompress_struct info {};
    Error error;
};
} // namespace

juce::Image decodeJpegAtLeast (const void* data, size_t size, int minWidth, int minHeight)
{
    const int orientation = readJpegOrientation (data, size);
    const bool turned = orientation >= 5;
    JpegReader reader (data, size);

    if (! reader.start (turned ? minHeight : minWidth, turned ? minWidth : minHeight))
        return {};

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

    return complete ? image : juce::Image();
}
