#pragma once

#include "core/pictures/DecodedImage.h"

#include <cstddef>

// Decodes the first picture of GIF bytes with giflib into the picture JUCE's own GIF reader
// made of good files: the size of the first image descriptor, premultiplied ARGB when a
// graphic control extension before it names a transparent colour (that colour transparent),
// RGB otherwise; the local colour table over the global one.
//
// Every descriptor's size is checked before a pixel buffer exists, and the whole decode
// against the decode budget; every palette index reads a 256-entry table, colours the file
// leaves undefined being black. Rows are scaled while they are read; an interlaced picture
// scaled down keeps its palette indices (a byte a pixel) until its last pass. A picture cut
// short (or whose data breaks off) keeps the rows read, the rest left blank; one without any
// row is refused.
DecodedImage decodeGif (const void* data, size_t size, DecodeRequest request);
