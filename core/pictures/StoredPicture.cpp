#include "core/pictures/StoredPicture.h"

#include "core/DataUrlText.h"
#include "core/pictures/JpegDecoder.h"
#include "core/pictures/PictureCodec.h"

StoredPicture::StoredPicture (juce::MemoryBlock encodedBytes, int w, int h)
    : bytes (std::make_shared<const juce::MemoryBlock> (std::move (encodedBytes))), width (w), height (h)
{
}

StoredPicture StoredPicture::ofBytes (juce::MemoryBlock encoded)
{
    const auto* data = encoded.getData();
    const auto size = encoded.getSize();
    const auto declared = PictureCodec::declaredSize (data, size);

    if (! declared.has_value() || (juce::int64) declared->first * declared->second > PictureCodec::maxPixels)
        return {};

    if (PictureCodec::isJpeg (data, size))
    {
        const auto dimensions = PictureCodec::uprightSize (data, size);

        if (! dimensions.has_value() || ! decodeJpegAtLeast (data, size, 1, 1).isValid())
            return {};

        return { std::move (encoded), dimensions->first, dimensions->second };
    }

    const auto image = PictureCodec::decode (data, size);

    if (! image.isValid())
        return {};

    return { std::move (encoded), image.getWidth(), image.getHeight() };
}

StoredPicture StoredPicture::ofImage (const juce::Image& image)
{
    if (! image.isValid())
        return {};

    juce::MemoryBlock jpeg;
    {
        juce::MemoryOutputStream out (jpeg, false);
        juce::JPEGImageFormat format;
        format.setQuality (-1.0f);
        format.writeImageToStream (image, out);
    }

    return { std::move (jpeg), image.getWidth(), image.getHeight() };
}

const juce::MemoryBlock& StoredPicture::getBytes() const noexcept
{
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
