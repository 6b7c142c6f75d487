/*
 * Fills one picture in stages: payload to bytes, a check of the declared size before pixels are
 * decoded, then the stored image. A JPEG or PNG kept only scaled down takes a shortcut; whatever
 * leaves the stored image invalid falls through to the full decode.
 */
#include "core/PictureIntake.h"

#include "core/JpegDecoder.h"
#include "core/PictureCodec.h"
#include "core/PictureScaler.h"
#include "core/PngDecoder.h"

namespace PictureIntake
{

Picture fromPayload (const std::string& payload, int maxDimension, bool keepFullSize)
{
    Picture picture;
    if (! PictureCodec::decodeBase64 (payload, picture.bytes))
        return picture;

    // Upright, as the decoders give the pixels.
    const auto declared = PictureCodec::uprightSize (picture.bytes.getData(), picture.bytes.getSize());

    // The product is taken in 64 bits: 50000 by 50000 is 2.5 billion, past the range of an int.
    // Returning here leaves the bytes filled but the result invalid.
    if (! declared.has_value() || (juce::int64) declared->first * declared->second > PictureCodec::maxPixels)
        return picture;

    const auto [width, height] = PictureCodec::fittedSize (declared->first, declared->second, maxDimension);
    const bool scaled = width != declared->first || height != declared->second;

    // Only kept scaled down: decoded straight at (or near) the stored size.
    const auto* bytes = picture.bytes.getData();
    const auto size = picture.bytes.getSize();

    if (scaled && ! keepFullSize && PictureCodec::isJpeg (bytes, size))
    {
        // The reduced image may be larger than asked for, so it still needs a last scaling step
        // unless both sides match exactly.
        const auto reduced = decodeJpegAtLeast (bytes, size, width, height);

        if (reduced.isValid())
            picture.stored = reduced.getWidth() == width && reduced.getHeight() == height
                                 ? reduced : PictureScaler::scaled (reduced, width, height);
    }
    else if (scaled && ! keepFullSize && PictureCodec::isPng (bytes, size))
    {
        picture.stored = decodePngScaled (bytes, size, width, height);
    }

    if (! picture.stored.isValid())
    {
        picture.full = PictureCodec::decode (bytes, size);

        if (! picture.full.isValid())
            return picture;

        // Fitted again from the decoded image's real size, not the declared one.
        const auto [fullWidth, fullHeight] = PictureCodec::fittedSize (picture.full.getWidth(), picture.full.getHeight(), maxDimension);
        picture.stored = fullWidth != picture.full.getWidth() || fullHeight != picture.full.getHeight()
                             ? PictureScaler::scaled (picture.full, fullWidth, fullHeight) : picture.full;

        // An unscaled stored image shares its pixels with this one by reference count, so dropping
        // the handle leaves it intact.
        if (! keepFullSize)
            picture.full = {};
    }

    picture.storedDataUrl = PictureCodec::toStoredDataUrl (picture.stored);
    return picture;
}

} // namespace PictureIntake
