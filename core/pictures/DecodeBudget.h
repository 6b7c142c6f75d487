#pragma once

#include "core/pictures/PictureRefusal.h"

#include <cstddef>
#include <functional>
#include <utility>

// What one decode of an outside picture may take, checked before any pixel buffer exists: the
// host's memory must survive any picture a sender makes up, while phone pictures of every size
// still decode (a JPEG straight at a reduced size, a PNG or GIF row by row into the scaler).
// Each decoder adds up what it will allocate from the size its own header reader gives.
namespace DecodeBudget
{
    // The longest side any decoder reads (libjpeg stops at 65500 anyway).
    constexpr int maxSide = 65535;

    // All the memory one decode holds at once: its pixels, the library's own buffers
    // (libjpeg's coefficients of a progressive JPEG, an interlaced PNG's whole picture), the
    // scaler's weights and rows.
    constexpr std::size_t maxBytes = (std::size_t) 256 * 1024 * 1024;

    // The pixels a PNG or GIF decode reads at full size (a JPEG is read reduced). Each costs its
    // inflate or LZW step and the scaler's, so this bounds how long one decode takes (about 3 s
    // for a PNG this size here) while the largest phone pictures (16384 x 12288) still decode.
    constexpr long long maxFullSizePixels = 16384LL * 16384LL;

    // The bytes of a juce::Image of this size in JUCE's software pixel layout (rows rounded up
    // to four bytes).
    std::size_t imageBytes (int width, int height, int bytesPerPixel) noexcept;

    // A target image of the given size and, when it is smaller than the source, the scaler that
    // fills it from the source's rows.
    std::size_t scaledImageBytes (int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                                  int bytesPerPixel) noexcept;

    // The largest size, fitted to a halving limit from the whole picture down, for which
    // bytesFor (width, height) is within the budget; 1 pixel on the long side at the least.
    std::pair<int, int> largestFittedWithin (int width, int height, const std::function<std::size_t (int, int)>& bytesFor);

    // Why a PNG or GIF of this size is not decoded at all (too long a side, too many pixels);
    // none when it may be.
    PictureRefusal refusalOfFullSize (int width, int height) noexcept;

    // Whether a size is one the decoders read at all.
    constexpr bool sidesWithin (long long width, long long height) noexcept
    {
        return width > 0 && height > 0 && width <= maxSide && height <= maxSide;
    }
}
