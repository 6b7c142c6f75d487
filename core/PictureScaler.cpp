/*
 * Resamples an image in two fixed-point passes while its rows arrive from top to bottom. Each
 * source row is first scaled across into a ring of rows, and a target row is summed down from that
 * ring once its window is complete. The ring holds just as many rows as one window, so the order
 * of addRow calls matters and the source is never needed as a whole. Both passes take their
 * windows and weights from tapsFor.
 */
#include "core/PictureScaler.h"

#include <algorithm>
#include <cmath>

namespace
{
// The weights of one target pixel add up to 1 << 14 = 16384. White gives 255 * 16384 >> 8 = 16320
// after the first pass, which fits 16 bits, and 16320 * 16384 = 267386880 in the second, which
// fits a signed 32-bit sum. More bits in either constant must keep both limits.
constexpr int weightBits = 14, fractionBits = 6;
constexpr int acrossShift = weightBits - fractionBits;   // 8-bit pixels times weights, to 8.6
constexpr int downShift = weightBits + fractionBits;     // 8.6 rows times weights, to 8 bits

// Every target pixel reads the same number of source pixels (weights past its own reach are
// zero), so the loops have fixed lengths the compiler can unroll and vectorise.
template <size_t channels, int taps>
void scaleAcross (const juce::uint8* source, std::uint16_t* out, int targetWidth, const int* first,
                  const std::int32_t* weights, int tapCount)
{
    // A taps argument of 0 means the count is known only at run time.
    const int n = taps > 0 ? taps : tapCount;

    for (int x = 0; x < targetWidth; ++x)
    {
        const auto* p = source + (size_t) first[x] * channels;
        const auto* w = weights + (size_t) x * (size_t) n;
        std::int32_t sum[channels] {};

        for (int t = 0; t < n; ++t)
            for (size_t c = 0; c < channels; ++c)
                sum[c] += w[t] * p[(size_t) t * channels + c];

        // Adding half of the divisor, here 128, before the shift rounds to nearest instead of
        // down.
        for (size_t c = 0; c < channels; ++c)
            out[(size_t) x * channels + c] = (std::uint16_t) ((sum[c] + (1 << (acrossShift - 1))) >> acrossShift);
    }
}

template <size_t channels>
void scaleAcross (const juce::uint8* source, std::uint16_t* out, int targetWidth, const int* first,
                  const std::int32_t* weights, int tapCount)
{
    // tapsFor gives at least 3 unless the source is shorter than that, so 2 comes from a source
    // two pixels wide. One pixel, or 7 and more taps, take the general loop.
    switch (tapCount)
    {
        case 2:  scaleAcross<channels, 2> (source, out, targetWidth, first, weights, tapCount); break;
        case 3:  scaleAcross<channels, 3> (source, out, targetWidth, first, weights, tapCount); break;
        case 4:  scaleAcross<channels, 4> (source, out, targetWidth, first, weights, tapCount); break;
        case 5:  scaleAcross<channels, 5> (source, out, targetWidth, first, weights, tapCount); break;
        case 6:  scaleAcross<channels, 6> (source, out, targetWidth, first, weights, tapCount); break;
        default: scaleAcross<channels, 0> (source, out, targetWidth, first, weights, tapCount); break;
    }
}
} // namespace

PictureScaler::Taps PictureScaler::tapsFor (int sourceLength, int targetLength)
{
    Taps taps;
    const double scale = (double) targetLength / (double) sourceLength;
    // When shrinking, the tent widens to cover the source pixels that fall on one target pixel;
    // when enlarging it stays at 1, which is linear interpolation.
    const double radius = std::max (1.0, 1.0 / scale);
    const int n = std::min (sourceLength, (int) std::ceil (2.0 * radius) + 1);
    taps.count = n;
    taps.first.resize ((size_t) targetLength);
    taps.weights.assign ((size_t) targetLength * (size_t) n, 0);
    std::vector<double> raw ((size_t) n);

    for (int i = 0; i < targetLength; ++i)
    {
        // The window of n source pixels around the centre, kept inside the source.
        const double centre = ((double) i + 0.5) / scale - 0.5;
        // Example, 8 pixels to 4: radius 2, n 5. Target 1 has its centre at 2.5 and reads from
        // source 1, with weights 2048, 6144, 6144, 2048, 0. Target 0 would start at -1 and is
        // clamped to 0.
        const int first = std::clamp ((int) std::floor (centre - radius) + 1, 0, sourceLength - n);
        auto* w = taps.weights.data() + (size_t) i * (size_t) n;
        double total = 0.0;

        for (int t = 0; t < n; ++t)
            total += raw[(size_t) t] = std::max (0.0, 1.0 - std::abs ((double) (first + t) - centre) / radius);

        // Dividing by the total makes up for taps cut off at an edge, but rounding can still miss
        // 16384. In the example, target 0 gets 7022, 7022, 2341, 0, 0, which is 16385, so its
        // largest weight drops to 7021.
        std::int32_t given = 0;
        int largest = 0;

        for (int t = 0; t < n; ++t)
        {
            w[t] = total > 0.0 ? (std::int32_t) std::lround (raw[(size_t) t] / total * (1 << weightBits)) : 0;
            given += w[t];
            largest = w[t] > w[largest] ? t : largest;
        }

        // Rounding must not brighten or darken the picture.
        w[largest] += (1 << weightBits) - given;
        taps.first[(size_t) i] = first;
    }

    return taps;
}

// The ring is sized from the vertical taps, so that member has to be declared before it.
PictureScaler::PictureScaler (int sourceWidth_, int sourceHeight_, juce::Image& image)
    : channels (image.isARGB() ? 4 : 3),
      sourceWidth (sourceWidth_),
      sourceHeight (sourceHeight_),
      target (image, juce::Image::BitmapData::writeOnly),
      across (tapsFor (sourceWidth_, image.getWidth())),
      down (tapsFor (sourceHeight_, image.getHeight())),
      ring ((size_t) down.count * (size_t) image.getWidth() * (size_t) channels),
      sums ((size_t) image.getWidth() * (size_t) channels)
{
    jassert (image.isRGB() || image.isARGB());
}

// Expects sourceWidth packed pixels in the target's channel order. Rows beyond the source height
// are ignored.
void PictureScaler::addRow (const juce::uint8* pixels)
{
    if (rowsAdded >= sourceHeight)
        return;

    const auto rowLength = (size_t) target.width * (size_t) channels;
    // With 5 taps, row 7 overwrites row 2. That is fine because a window starting at row 2 ends at
    // row 6 and was emitted when that row came.
    auto* slot = ring.data() + (size_t) (rowsAdded % down.count) * rowLength;

    if (channels == 4)
        scaleAcross<4> (pixels, slot, target.width, across.first.data(), across.weights.data(), across.count);
    else
        scaleAcross<3> (pixels, slot, target.width, across.first.data(), across.weights.data(), across.count);

    // Counted before the test below, which needs the number of rows present. When enlarging, one
    // source row can complete several target rows.
    ++rowsAdded;

    // A target row is made once the last source row it reads has come.
    while (nextTargetRow < target.height
           && down.first[(size_t) nextTargetRow] + down.count <= rowsAdded)
        emitRow (nextTargetRow++);
}

void PictureScaler::emitRow (int targetRow)
{
    const auto rowLength = sums.size();
    std::fill (sums.begin(), sums.end(), 0);
    const auto* w = down.weights.data() + (size_t) targetRow * (size_t) down.count;

    for (int t = 0; t < down.count; ++t)
    {
        // A zero weight adds nothing, so a whole row's pass is saved.
        if (w[t] == 0)
            continue;

        // Must use the same modulo as addRow to find the row again.
        const auto* row = ring.data() + (size_t) ((down.first[(size_t) targetRow] + t) % down.count) * rowLength;
        const std::int32_t weight = w[t];

        for (size_t e = 0; e < rowLength; ++e)
            sums[e] += weight * row[e];
    }

    auto* out = target.getLinePointer (targetRow);
    constexpr std::int32_t half = 1 << (downShift - 1);

    for (size_t e = 0; e < rowLength; ++e)
        out[e] = (juce::uint8) std::min<std::int32_t> (255, (sums[e] + half) >> downShift);
}

juce::Image PictureScaler::scaled (const juce::Image& source, int width, int height)
{
    const auto from = source.isRGB() || source.isARGB() ? source : source.convertedToFormat (juce::Image::ARGB);
    // Not cleared first: by the last source row, every target row has been written.
    juce::Image result (from.getFormat(), width, height, false);
    const juce::Image::BitmapData pixels (from, juce::Image::BitmapData::readOnly);
    PictureScaler scaler (from.getWidth(), from.getHeight(), result);

    for (int y = 0; y < from.getHeight(); ++y)
        scaler.addRow (pixels.getLinePointer (y));

    return result;
}
