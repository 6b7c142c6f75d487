#pragma once

#include <cstddef>
#include <optional>
#include <utility>

// What a picture's first bytes tell without decoding it.
namespace PictureHeader
{
    // The bytes start like a JPEG, as the framework's JPEG reader recognises one.
    bool isJpeg (const void* data, size_t size);

    // The width and height PictureCodec::decode gives these bytes, read from the header alone;
    // none when the bytes are no PNG, JPEG or GIF or the header is cut short. Every size the
    // store records without decoding comes from here, so it matches the decoded picture.
    std::optional<std::pair<int, int>> decodedSize (const void* data, size_t size);
}
