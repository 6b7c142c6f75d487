#pragma once

#include <juce_graphics/juce_graphics.h>
#include <limits>

// Decodes JPEG bytes with libjpeg under an error handler that stops at the first fatal error,
// so damaged pictures from the network or a project file are refused instead of read past.
// The picture comes out upright: the Exif orientation of a camera picture (mirrored, turned,
// sides swapped for 5 to 8) is applied to its pixels, since the stored form carries no tag.
// Decodes at the smallest of libjpeg's reduced sizes (n/8) that still covers the requested
// upright size; the default asks for the full size. An invalid image when the bytes cannot be
// decoded.
juce::Image decodeJpegAtLeast (const void* data, size_t size,
                               int minWidth = std::numeric_limits<int>::max(),
                               int minHeight = std::numeric_limits<int>::max());
