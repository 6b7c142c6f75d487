#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <vector>

// Writes a JPEG with libjpeg row by row (so that no test holds the pixels of a huge picture):
// fillRow (y, row) gives row y as width RGB triples. Progressive or baseline, at quality 85.
template <typename FillRow>
juce::MemoryBlock writeJpegRows (int width, int height, bool progressive, FillRow&& fillRow)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr error {};
    info.err = jpeg_std_error (&error);
    jpeg_create_compress (&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest (&info, &out, &size);
    info.image_width = (JDIMENSION) width;
    info.image_height = (JDIMENSION) height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults (&info);
    jpeg_set_quality (&info, 85, TRUE);

    if (progressive)
        jpeg_simple_progression (&info);

    jpeg_start_compress (&info, TRUE);
    std::vector<JSAMPLE> row ((size_t) width * 3);

    while (info.next_scanline < info.image_height)
    {
        fillRow ((int) info.next_scanline, row.data());
        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines (&info, rows, 1);
    }

    jpeg_finish_compress (&info);
    jpeg_destroy_compress (&info);
    juce::MemoryBlock block (out, size);
    std::free (out);
    return block;
}
