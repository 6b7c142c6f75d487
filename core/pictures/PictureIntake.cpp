#include "core/pictures/PictureIntake.h"

#include "core/pictures/JpegDecoder.h"
#include "core/pictures/PictureCodec.h"
#include "core/pictures/PictureScaler.h"
#include "core/pictures/PngDecoder.h"

namespace PictureIntake
{

Decoded decodeScaled (const juce::MemoryBlock& bytes, int maxDimension)
{
    const auto* data = bytes.getData();
    const auto size = bytes.getSize();

    // Upright, as the decoders give the pixels.
    const auto declared = PictureCodec::uprightSize (data, size);

    if (! declared.has_value() || (juce::int64) declared->first * declared->second > PictureCodec::maxPixels)
        return {};

    const auto [width, height] = PictureCodec::fittedSize (declared->first, declared->second, maxDimension);
    const bool scaled = width != declared->first || height != declared->second;

    // Kept scaled down: a JPEG is decoded straight at the smallest of libjpeg's sizes that
    // covers the target, a PNG is scaled while its rows are read.
    if (scaled && PictureCodec::isJpeg (data, size))
    {
        const auto reduced = decodeJpegAtLeast (data, size, width, height);

        if (reduced.isValid())
            return { reduced.getWidth() == width && reduced.getHeight() == height
                         ? reduced : PictureScaler::scaled (reduced, width, height),
                     *declared };
    }
    else if (scaled && PictureCodec::isPng (data, size))
    {
        if (auto reduced = decodePngScaled (data, size, width, height); reduced.isValid())
            return { std::move (reduced), *declared };
    }

    const auto full = PictureCodec::decode (data, size);

    if (! full.isValid())
        return {};

    const auto [fullWidth, fullHeight] = PictureCodec::fittedSize (full.getWidth(), full.getHeight(), maxDimension);
    return { fullWidth != full.getWidth() || fullHeight != full.getHeight()
                 ? PictureScaler::scaled (full, fullWidth, fullHeight) : full,
             { full.getWidth(), full.getHeight() } };
}

Picture fromBytes (juce::MemoryBlock bytes, int maxDimension)
{
    Picture picture;
    const auto decoded = decodeScaled (bytes, maxDimension);

    if (! decoded.image.isValid())
    {
        picture.refusal = "not a PNG, JPEG or GIF picture that can be read within the size limits";
        return picture;
    }

    picture.stored = StoredPicture::ofImage (decoded.image);
    picture.storedDataUrl = picture.stored.toJpegDataUrl();
    picture.received = StoredPicture (std::move (bytes), decoded.fullSize.first, decoded.fullSize.second);
    return picture;
}

Picture fromPayload (const std::string& payload, int maxDimension)
{
    juce::MemoryBlock bytes;

    if (! PictureCodec::decodeBase64 (payload, bytes))
    {
        Picture picture;
        picture.refusal = "the data URL's payload is not base64";
        return picture;
    }

    return fromBytes (std::move (bytes), maxDimension);
}

} // namespace PictureIntake
