#pragma once

#include "core/pictures/DecodedImage.h"

#include <cstddef>

// Decodes JPEG bytes with libjpeg under an error handler that stops at the first fatal error,
// so damaged pictures from the network or a project file are refused instead of read past.
// The picture comes out upright: the Exif orientation of a camera picture (mirrored, turned,
// sides swapped for 5 to 8) is applied to its pixels, since the stored form carries no tag.
//
// The size is libjpeg's own, read before any pixel buffer exists; a picture whose frame
// readJpegHeader sees otherwise is refused, so a size taken from the header is the decoded one.
// Everything the decode holds (pixels, libjpeg's buffers, the scaler) is checked against the
// decode budget first. A fitted picture is decoded straight at the smallest of libjpeg's
// reduced sizes (n/8) that covers it, then scaled the rest of the way; a check reads through
// at the smallest size, which meets the same damage as a full decode. A JPEG cut short is
// decoded as far as it goes.
DecodedImage decodeJpeg (const void* data, size_t size, DecodeRequest request);
