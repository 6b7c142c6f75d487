#pragma once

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

    // Pictures from the network or a project are refused beyond these sizes before they are
    // decoded, so that no sender can exhaust the host's memory.
    constexpr size_t maxDataUrlLength = 64 * 1024 * 1024;
    constexpr juce::int64 maxPixels = 100'000'000;

    // Standard base64 as juce::Base64::convertFromBase64 reads it (the same texts accepted and
    // the same bytes out), at the speed that multi-megabyte pictures need.
    bool decodeBase64 (const std::string& text, juce::MemoryBlock& bytes);

    // Standard base64 with "=" padding, the text juce::Base64::toBase64 writes.
    std::string encodeBase64 (const void* data, size_t size);

    // "data:image/jpeg;base64," and the JPEG encoding at the default quality.
    juce::String toStoredDataUrl (const juce::Image& image);

    // Whether the bytes start as a JPEG or a PNG does.
    bool isJpeg (const void* data, size_t size);
    bool isPng (const void* data, size_t size);

    // The width and height a PNG, JPEG or GIF declares in its header; none when the bytes are
    // none of these or the header is cut short.
    std::optional<std::pair<int, int>> declaredSize (const void* data, size_t size);

    // The width and height the picture shows upright, from its header alone: the declared size,
    // with a JPEG's sides swapped when its Exif orientation turns it a quarter.
    std::optional<std::pair<int, int>> uprightSize (const void* data, size_t size);

    // Decodes PNG, JPEG or GIF bytes into upright pixels (a JPEG's Exif orientation applied),
    // refusing pictures whose declared size is beyond the limit and damaged JPEGs.
    juce::Image decode (const void* data, size_t size);
}
