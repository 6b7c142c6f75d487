/*
 * Decodes received bytes once at the wanted size, then builds from that image the stored picture,
 * its data URL and the record of the original. fromPayload only removes the base64 and passes the
 * bytes to fromBytes, which gets its pixels from decodeScaled. Failure travels as a PictureRefusal
 * in the result, so callers look at that and not for an exception.
 */
#include "core/pictures/PictureIntake.h"

#include "core/pictures/PictureCodec.h"

#include <algorithm>

namespace PictureIntake
{

Decoded decodeScaled (const juce::MemoryBlock& bytes, int maxDimension)
{
    // The stored form is a JPEG, whose sides libjpeg bounds: a picture kept unscaled (no limit)
    // is still brought within them.
    const int limit = maxDimension > 0 ? std::min (maxDimension, StoredPicture::maxJpegSide) : StoredPicture::maxJpegSide;
    auto decoded = PictureCodec::decodePicture (bytes.getData(), bytes.getSize(), DecodeRequest::fitted (limit));
    return { std::move (decoded.image), { decoded.fullWidth, decoded.fullHeight }, decoded.refusal };
}

Picture fromBytes (juce::MemoryBlock bytes, int maxDimension)
{
    Picture picture;
    const auto decoded = decodeScaled (bytes, maxDimension);

    if (! decoded.image.isValid())
    {
        // A refused picture must carry a reason: when the decoder gives no image and names none,
        // it counts as damaged.
        picture.refusal = decoded.refusal != PictureRefusal::none ? decoded.refusal : PictureRefusal::damaged;
        return picture;
    }

    picture.stored = StoredPicture::ofImage (decoded.image);
    picture.storedDataUrl = picture.stored.toJpegDataUrl();
    // The bytes are moved last, as the decode above reads them.
    picture.received = StoredPicture (std::move (bytes), decoded.fullSize.first, decoded.fullSize.second);
    return picture;
}

Picture fromPayload (const std::string& payload, int maxDimension)
{
    juce::MemoryBlock bytes;

    if (! PictureCodec::decodeBase64 (payload, bytes))
    {
        Picture none;
        none.refusal = PictureRefusal::notBase64;
        return none;
    }

    return fromBytes (std::move (bytes), maxDimension);
}

} // namespace PictureIntake
