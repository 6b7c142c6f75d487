#pragma once

#include "core/pictures/DecodedImage.h"

#include <cstddef>

// Decodes PNG bytes with libspng into the picture JUCE's own PNG reader would make: RGB, or
// premultiplied ARGB when the picture has an alpha channel or a transparency chunk; 16-bit
// samples cut to 8, no gamma applied. Damaged or cut-short pictures are refused.
//
// The size is libspng's own, from its header; everything the decode holds is checked against
// the decode budget before the first row. Rows are scaled while they are read, so full-size
// pixels are only held for an interlaced picture (decoded whole first) or an unscaled one.
// Ancillary chunks that nothing here reads (text, ICC profiles, Exif and the like) never reach
// libspng, so none is inflated; libspng's chunk and image limits are set besides.
DecodedImage decodePng (const void* data, size_t size, DecodeRequest request);
