#include "core/JpegDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace
{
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
        jpeg_mem_src (&info, static_cast<const unsigned char*> (data), (unsigned long) size);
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

        info.out_color_space = JCS_EXT_BGR; // the byte order of juce::PixelRGB
        info.dct_method = JDCT_ISLOW;
        jpeg_start_decompress (&info);
        return true;
    }

    int width() const  { return (int) info.output_width; }
    int height() const { return (int) info.output_height; }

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
    JpegReader reader (data, size);

    if (! reader.start (minWidth, minHeight))
        return {};

    juce::Image image (juce::Image::RGB, reader.width(), reader.height(), false);
    bool complete = false;

    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        complete = reader.readRows (pixels.getLinePointer (0), (size_t) pixels.lineStride);
    }

    return complete ? image : juce::Image();
}

