/*
 * Answers from the leading bytes alone, leaving sizes to PictureCodec::declaredSize, the same
 * reading that decode checks against its pixel limit.
 */
#include "core/PictureHeader.h"

#include "core/PictureCodec.h"

namespace PictureHeader
{

bool isJpeg (const void* data, size_t size)
{
    const auto* b = static_cast<const unsigned char*> (data);
    return size >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff;
}

std::optional<std::pair<int, int>> decodedSize (const void* data, size_t size)
{
    return PictureCodec::declaredSize (data, size);
}

} // namespace PictureHeader
