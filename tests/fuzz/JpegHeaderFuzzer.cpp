// The JPEG header reader walks markers of outside bytes before libjpeg does: it must never read
// past them, and the frame it finds must be the one libjpeg decodes (or the decode refuses).
#include "tests/fuzz/FuzzTarget.h"
#include "core/pictures/JpegHeader.h"
#include "core/pictures/PictureCodec.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto header = readJpegHeader (data, size);
    exifOrientation (data, size);

    if (header.has_value())
    {
        if (header->width <= 0 || header->height <= 0 || header->orientation < 1 || header->orientation > 8)
            std::abort();

        // What libjpeg reads, checked at its smallest scale: when it decodes, its size is the
        // header's.
        const auto checked = PictureCodec::decodePicture (data, size, DecodeRequest::check());

        if (checked.decodes() && (checked.fullWidth != header->uprightWidth() || checked.fullHeight != header->uprightHeight()))
            std::abort();
    }

    return 0;
}
