/*
 * Plain arithmetic on widths and heights, with no allocation and no state, so a decoder can settle
 * a picture's size and cost before it makes a buffer.
 */
#include "core/pictures/DecodeBudget.h"

#include "core/pictures/PictureCodec.h"
#include "core/pictures/PictureScaler.h"

#include <algorithm>

namespace DecodeBudget
{

std::size_t imageBytes (int width, int height, int bytesPerPixel) noexcept
{
    if (width <= 0 || height <= 0)
        return 0;

    // Adding 3 and clearing the two low bits rounds up to a multiple of four: 5 pixels of 3 bytes
    // are 15, counted as 16.
    const auto lineStride = ((std::size_t) width * (std::size_t) bytesPerPixel + 3) & ~(std::size_t) 3;
    return lineStride * (std::size_t) height;
}

std::size_t scaledImageBytes (int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                              int bytesPerPixel) noexcept
{
    const auto target = imageBytes (targetWidth, targetHeight, bytesPerPixel);

    if (targetWidth == sourceWidth && targetHeight == sourceHeight)
        return target;

    return target + PictureScaler::bytesNeeded (sourceWidth, sourceHeight, targetWidth, targetHeight, bytesPerPixel);
}

PictureRefusal refusalOfFullSize (int width, int height) noexcept
{
    if (! sidesWithin (width, height))
        return width <= 0 || height <= 0 ? PictureRefusal::damaged : PictureRefusal::sideTooLong;

    // Widened before multiplying, as two allowed sides can overflow an int; 65535 x 4096 passes,
    // 65535 x 4097 does not.
    if ((long long) width * height > maxFullSizePixels)
        return PictureRefusal::tooManyPixels;

    return PictureRefusal::none;
}

std::pair<int, int> largestFittedWithin (int width, int height, const std::function<std::size_t (int, int)>& bytesFor)
{
    for (int limit = std::max (width, height);; limit /= 2)
    {
        const auto size = PictureCodec::fittedSize (width, height, limit);

        // Limit 1 ends the loop even when over budget, so the caller must still compare the result
        // with maxBytes.
        if (limit <= 1 || bytesFor (size.first, size.second) <= maxBytes)
            return size;
    }
}

} // namespace DecodeBudget
