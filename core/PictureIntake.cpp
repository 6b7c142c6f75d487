#include "core/PictureIntake.h"

#include "core/JpegDecoder.h"
#include "core/PictureCodec.h"
#include "core/PictureHeader.h"

namespace PictureIntake
{

Decoded decodeScaled (const juce::MemoryBlock& bytes, int maxDimension)
{
    const auto* data = bytes.getData();
    const auto declared = PictureCodec::declaredSize (data, bytes.getSize());

    if (! declared.has_value() || (juce::int64) declared->first * declared->second > PictureCodec::maxPixels)
        return {};

    // A JPEG that is kept scaled down is decoded straight at the smallest of libjpeg's sizes
    // that covers the target; its own size then comes from its header.
    if (const auto jpegSize = PictureHeader::isJpeg (data, bytes.getSize()) ? PictureHeader::decodedSize (data, bytes.getSize()) : std::nullopt)
    {
        const auto [width, height] = PictureCodec::fittedSize (jpegSize->first, jpegSize->second, maxDimension);

        if (width != jpegSize->first || height != jpegSize->second)
        {
            const auto reduced = decodeJpegAtLeast (data, bytes.getSize(), width, height);

            if (reduced.isValid())
                return { reduced.getWidth() == width && reduced.getHeight() == height
                             ? reduced : reduced.rescaled (width, height, juce::Graphics::highResamplingQuality),
                         *jpegSize };
        }
    }

    const auto full = PictureCodec::decode (data, bytes.getSize());

    if (! full.isValid())
        return {};

    return { downscaleToMaxDimension (full, maxDimension), { full.getWidth(), full.getHeight() } };
}

Picture fromBytes (juce::MemoryBlock bytes, int maxDimension)
{
    Picture picture;
    const auto decoded = decodeScaled (bytes, maxDimension);

    if (! decoded.image.isValid())
        return picture;

    picture.stored = StoredPicture::ofImage (decoded.image);
    picture.storedDataUrl = picture.stored.toJpegDataUrl();
    picture.received = StoredPicture (std::move (bytes), decoded.fullSize.first, decoded.fullSize.second);
    return picture;
}

Picture fromPayload (const std::string& payload, int maxDimension)
{
    juce::MemoryBlock bytes;

    if (! PictureCodec::decodeBase64 (payload, bytes))
        return {};

    return fromBytes (std::move (bytes), maxDimension);
}

} // namespace PictureIntake
