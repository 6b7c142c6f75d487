#pragma once

#include <cstddef>
#include <optional>

// What a JPEG's markers say before its picture data: the frame size and the Exif orientation.
// Every read is bounds-checked, so cut-short or lying segments from the network or a project
// file give no size or orientation 1, never a read past the bytes.

struct JpegHeader
{
    int width = 0, height = 0;   // as the pixels are stored
    int orientation = 1;         // Exif 1-8: how the stored pixels turn upright; 1 = as stored

    // Orientations 5 to 8 turn the picture a quarter, so its upright sides are swapped.
    bool swapsSides() const noexcept { return orientation >= 5; }
    int uprightWidth() const noexcept  { return swapsSides() ? height : width; }
    int uprightHeight() const noexcept { return swapsSides() ? width : height; }
};

// The frame size and orientation of JPEG bytes; none when the bytes are no JPEG or end before
// the frame header. An Exif block that cannot be read leaves orientation 1.
std::optional<JpegHeader> readJpegHeader (const void* data, size_t size);

// The orientation of the first Exif APP1 segment before the picture data; 1 when there is none
// or its value is not 1 to 8.
int readJpegOrientation (const void* data, size_t size);

// The orientation an APP1 segment's payload (the bytes after its length field) gives, 0 when
// it is no Exif block or holds no valid orientation.
int exifOrientation (const unsigned char* payload, size_t size);
