#include "core/PictureIntake.h"

#include "core/JpegDecoder.h"
#include "core/PictureCodec.h"


namespace PictureIntake
{

namespace
{
bool isJpeg (const juce::MemoryBlock& bytes)
{
    const auto* b = static_cast<const juce::uint8*> (bytes.getData());
    return bytes.getSize() > 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff;
}
} // namespace

Picture fromPayload (const std::string& payload, int maxDimension, bool keepFullSize)
{
    Picture picture;
    if (! PictureCodec::decodeBase64 (payload, picture.bytes))
        return picture;

    // Upright, as the decoders give the pixels.
    const auto declared = PictureCodec::uprightSize (picture.bytes.getData(), picture.bytes.getSize());

    if (! declared.has_value() || (juce::int64) declared->first * declared->second > PictureCodec::maxPixels)
        return picture;

    const auto [width, height] = PictureCodec::fittedSize (declared->first, declared->second, maxDimension);
    const bool scaled = width != declared->first || height != declared->second;

    if (scaled && ! keepFullSize && isJpeg (picture.bytes))
    {
        const auto reduced = decodeJpegAtLeast (picture.bytes.getData(), picture.bytes.getSize(), width, height);

        if (reduced.isValid())
            picture.stored = reduced.getWidth() == width && reduced.getHeight() == height
                                 ? reduced : reduced.rescaled (width, height, juce::Graphics::highResamplingQuality);
    }

    if (! picture.stored.isValid())
    {
        picture.full = PictureCodec::decode (picture.bytes.getData(), picture.bytes.getSize());

        if (! picture.full.isValid())
            return picture;

        picture.stored = downscaleToMaxDimension (picture.full, maxDimension);

        if (! keepFullSize)
            picture.full = {};
    }

    picture.storedDataUrl = PictureCodec::toStoredDataUrl (picture.stored);
    return picture;
}

} // namespace PictureIntake
