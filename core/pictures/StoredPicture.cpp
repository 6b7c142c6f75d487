/*
 * Wraps encoded bytes in a shared, constant block and makes pixels or a data URL from them on
 * demand. Byte input goes through a PictureCodec check first, and the size comes from that check,
 * not from the caller. A null pointer means no picture, which both getBytes and decode handle.
 */
#include "core/pictures/StoredPicture.h"

#include "core/DataUrlText.h"
#include "core/pictures/PictureCodec.h"

StoredPicture::StoredPicture (juce::MemoryBlock encodedBytes, int w, int h)
    : bytes (std::make_shared<const juce::MemoryBlock> (std::move (encodedBytes))), width (w), height (h)
{
}

StoredPicture::StoredPicture (std::shared_ptr<const juce::MemoryBlock> sharedBytes, int w, int h)
    : bytes (std::move (sharedBytes)), width (w), height (h)
{
}

StoredPicture StoredPicture::ofBytes (juce::MemoryBlock encoded, PictureRefusal* refusal)
{
    const auto checked = PictureCodec::decodePicture (encoded.getData(), encoded.getSize(), DecodeRequest::check());

    // Written on success too, so a caller's old value never survives.
    if (refusal != nullptr)
        *refusal = checked.refusal;

    if (! checked.decodes())
        return {};

    return { std::move (encoded), checked.fullWidth, checked.fullHeight };
}

StoredPicture StoredPicture::ofSavedBytes (juce::MemoryBlock encoded)
{
    // Shared before the try, so the catch branch still owns the bytes it may keep.
    const auto shared = std::make_shared<const juce::MemoryBlock> (std::move (encoded));
    const auto* data = shared->getData();
    const auto size = shared->getSize();

    try
    {
        const auto checked = PictureCodec::decodePicture (data, size, DecodeRequest::check());

        if (! checked.decodes())
            return {};

        return { shared, checked.fullWidth, checked.fullHeight };
    }
    catch (const std::exception&)
    {
        // Only an exception leads here; a completed check that refuses the bytes has already
        // returned no picture.
        if (const auto declared = PictureCodec::uprightSize (data, size))
            return { shared, declared->first, declared->second };

        return {};
    }
}

StoredPicture StoredPicture::ofImage (const juce::Image& image)
{
    // JUCE's JPEG writer does not survive libjpeg's refusal of a longer side.
    if (! image.isValid() || image.getWidth() > maxJpegSide || image.getHeight() > maxJpegSide)
        return {};

    juce::MemoryBlock jpeg;
    {
        // The stream's destructor trims the block to the length written, so it must end before
        // jpeg is moved.
        juce::MemoryOutputStream out (jpeg, false);
        juce::JPEGImageFormat format;
        format.setQuality (-1.0f);
        format.writeImageToStream (image, out);
    }

    return { std::move (jpeg), image.getWidth(), image.getHeight() };
}

const juce::MemoryBlock& StoredPicture::getBytes() const noexcept
{
    // Static, so the returned reference outlives the call.
    static const juce::MemoryBlock none;
    return bytes != nullptr ? *bytes : none;
}

juce::String StoredPicture::toJpegDataUrl() const
{
    const auto& b = getBytes();
    return makeDataUrl ("image/jpeg", PictureCodec::encodeBase64 (b.getData(), b.getSize()));
}

juce::Image StoredPicture::decode() const
{
    if (bytes == nullptr)
        return {};

    return PictureCodec::decode (bytes->getData(), bytes->getSize());
}
