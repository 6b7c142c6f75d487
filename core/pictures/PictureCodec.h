#pragma once

#include "core/pictures/DecodedImage.h"

#include <juce_graphics/juce_graphics.h>
#include <optional>
#include <string>

// The picture forms the store works with: data URLs, decoded images, the stored JPEG form.

// The text after the first ","; empty when there is none.
std::string dataUrlPayload (const std::string& dataUrl);

// The current UTC time in whole seconds, "%Y-%m-%dT%H:%M:%SZ".
std::string nowIso8601();

// The image scaled down so that neither side exceeds the limit (aspect kept, high-quality
// resampling); the same image when it already fits or the limit is 0 or below.
juce::Image downscaleToMaxDimension (const juce::Image& image, int maxDimension);

namespace PictureCodec
{
    // The size downscaleToMaxDimension gives a picture of this size: single precision and
    // truncation, so the longer side can come out one pixel under the limit.
    std::pair<int, int> fittedSize (int width, int height, int maxDimension);

    // Data URLs from the network are refused beyond this length before they are decoded; what
    // a picture's decode may hold is the decode budget (DecodeBudget.h).
    constexpr size_t maxDataUrlLength = 64 * 1024 * 1024;

    // Standard base64 as juce::Base64::convertFromBase64 reads it (the same texts accepted and
    // the same bytes out), at the speed that multi-megabyte pictures need.
    bool decodeBase64 (const std::string& text, juce::MemoryBlock& bytes);

    // Standard base64 with "=" padding, the text juce::Base64::toBase64 writes.
    std::string encodeBase64 (const void* data, size_t size);

    // "data:image/jpeg;base64," and the JPEG encoding at the default quality; empty for an image
    // no JPEG can hold (invalid, or a side beyond StoredPicture::maxJpegSide).
    juce::String toStoredDataUrl (const juce::Image& image);

    // Whether the bytes start as a JPEG, a PNG or a GIF does.
    bool isJpeg (const void* data, size_t size);
    bool isPng (const void* data, size_t size);
    bool isGif (const void* data, size_t size);

    // The width and height a PNG or JPEG declares in its header, or a GIF in the first image
    // descriptor, which is the size its decoder reads; none when the bytes are none of these or
    // the header is cut short.
    std::optional<std::pair<int, int>> declaredSize (const void* data, size_t size);

    // The width and height the picture shows upright, from its header alone: the declared size,
    // with a JPEG's sides swapped when its Exif orientation turns it a quarter.
    std::optional<std::pair<int, int>> uprightSize (const void* data, size_t size);

    // Decodes PNG, JPEG or GIF bytes (told apart by their first bytes) as far as the request
    // asks, into upright pixels (a JPEG's Exif orientation applied), within the decode budget.
    DecodedImage decodePicture (const void* data, size_t size, DecodeRequest request);

    // The picture for showing it: whole, or as large as the decode budget allows; an invalid
    // image for bytes that do not decode.
    juce::Image decode (const void* data, size_t size);
}
