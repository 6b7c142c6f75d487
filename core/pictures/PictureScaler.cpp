/*
 * Shrinks a picture in two passes with integer weights worked out once per side. Each source row
 * is first scaled across into a slot of a ring of rows; each target row is then summed down the
 * ring as soon as the rows it spans are there. The ring is just as long as the vertical filter, so
 * adding a row and emitting the target rows it completes must alternate strictly. Between the
 * passes the values keep 6 fraction bits, so rounding to 8 bits happens once, at the end.
 */
#include "core/pictures/PictureScaler.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int weightBits = 14, fractionBits = 6;
constexpr int acrossShift = weightBits - fractionBits;   // 8-bit pixels times weights, to 8.6
constexpr int downShift = weightBits + fractionBits;     // 8.6 rows times weights, to 8 bits

// Every target pixel reads the same number of source pixels (weights past its own reach are
// zero), so the loops have fixed lengths the compiler can unroll and vectorise.
template <size_t channels, int taps>
void scaleAcross (const juce::uint8* source, std::int16_t* out, int targetWidth, const int* first,
                  const std::int32_t* weights, int tapCount)
{
    // With taps above 0 the count is a compile-time constant; 0 selects the count given at run
    // time.
    const int n = taps > 0 ? taps : tapCount;

    for (int x = 0; x < targetWidth; ++x)
    {
        const auto* p = source + (size_t) first[x] * channels;
        const auto* w = weights + (size_t) x * (size_t) n;
        std::int32_t sum[channels] {};

        for (int t = 0; t < n; ++t)
            for (size_t c = 0; c < channels; ++c)
                sum[c] += w[t] * p[(size_t) t * channels + c];

        // Adding half a unit before the shift rounds to nearest. A white run sums to 255 * 16384 =
        // 4177920, and (4177920 + 128) >> 8 gives 16320, which is 255 * 64 and fits 16 bits.
        for (size_t c = 0; c < channels; ++c)
            out[(size_t) x * channels + c] = (std::int16_t) ((sum[c] + (1 << (acrossShift - 1))) >> acrossShift);
    }
}

template <size_t channels>
void scaleAcross (const juce::uint8* source, std::int16_t* out, int targetWidth, const int* first,
                  const std::int32_t* weights, int tapCount)
{
    // Counts 2 to 6 cover reductions down to a third of the side; larger reductions, and a source
    // one pixel long (1 tap), take the run-time loop.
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

// One target row from the rows of the ring it spans. The row pointers and weights are copied
// into locals so that the compiler knows the output row overlaps none of them; 16-bit products
// vectorise on every x86-64.
template <int taps>
void scaleDown (const std::int16_t* ring, size_t rowLength, int firstRow, int count,
                const std::int32_t* weights, juce::uint8* out)
{
    constexpr size_t maxLocal = taps > 0 ? (size_t) taps : 1;
    const int n = taps > 0 ? taps : count;
    // Half of the final unit, put into the sum first so that the shift rounds. White gives 16320 *
    // 16384 + 524288, and shifted by 20 that is 255.
    constexpr std::int32_t half = 1 << (downShift - 1);

    if constexpr (taps > 0)
    {
        const std::int16_t* rows[maxLocal];
        std::int16_t w[maxLocal];

        for (size_t t = 0; t < maxLocal; ++t)
        {
            // Source row r lies in slot r % count. With 4 taps and firstRow 6, rows 6, 7, 8 and 9
            // are read from slots 2, 3, 0 and 1.
            rows[t] = ring + (size_t) ((firstRow + (int) t) % count) * rowLength;
            // One weight is at most 1 << 14 = 16384, so the narrowing loses nothing.
            w[t] = (std::int16_t) weights[t];
        }

        for (size_t e = 0; e < rowLength; ++e)
        {
            std::int32_t sum = half;

            for (size_t t = 0; t < maxLocal; ++t)
                sum += w[t] * rows[t][e];

            out[e] = (juce::uint8) (sum >> downShift);   // weights >= 0 summing to one: never above 255
        }
    }
    else
    {
        for (size_t e = 0; e < rowLength; ++e)
        {
            std::int32_t sum = half;

            for (int t = 0; t < n; ++t)
                sum += weights[t] * ring[(size_t) ((firstRow + t) % count) * rowLength + e];

            out[e] = (juce::uint8) (sum >> downShift);
        }
    }
}
} // namespace

// The radius is the reduction factor, but at least one pixel. 1000 to 400 gives radius 2.5 and 5
// taps; equal lengths give radius 1 and 2 taps. The cap at sourceLength keeps the window inside
// the source.
int PictureScaler::tapCount (int sourceLength, int targetLength) noexcept
{
    const double radius = std::max (1.0, 1.0 / ((double) targetLength / (double) sourceLength));
    // The tent reaches less than radius either side, so an open span of 2 * radius: it covers
    // at most ceil (2 * radius) source pixels.
    return std::min (sourceLength, (int) std::ceil (2.0 * radius));
}

// Mirrors the allocations of tapsFor and the ring, and has to change with them. For 1000 x 1000 to
// 400 x 400 in RGB both sides have 5 taps: 19200 bytes of weights and first indices, 40 for the
// temporary doubles and 12000 for the ring, 31240 in all.
size_t PictureScaler::bytesNeeded (int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, int channels) noexcept
{
    if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0)
        return 0;

    const auto across = (size_t) tapCount (sourceWidth, targetWidth), down = (size_t) tapCount (sourceHeight, targetHeight);
    const auto taps = ((size_t) targetWidth * (across + 1) + (size_t) targetHeight * (down + 1)) * sizeof (std::int32_t)
                    + std::max (across, down) * sizeof (double);
    const auto ring = down * (size_t) targetWidth * (size_t) channels * sizeof (std::int16_t);
    return taps + ring;
}

PictureScaler::Taps PictureScaler::tapsFor (int sourceLength, int targetLength)
{
    Taps taps;
    const double scale = (double) targetLength / (double) sourceLength;
    const double radius = std::max (1.0, 1.0 / scale);
    const int n = tapCount (sourceLength, targetLength);
    taps.count = n;
    taps.first.resize ((size_t) targetLength);
    taps.weights.assign ((size_t) targetLength * (size_t) n, 0);
    std::vector<double> raw ((size_t) n);

    for (int i = 0; i < targetLength; ++i)
    {
        // The window of n source pixels around the centre, kept inside the source.
        const double centre = ((double) i + 0.5) / scale - 0.5;
        // Clamping to sourceLength - n keeps first + n within the source, so the last target row
        // is complete once the last source row is in. Near an edge the window slides inward, and
        // pixels beyond the tent's reach get weight 0.
        const int first = std::clamp ((int) std::floor (centre - radius) + 1, 0, sourceLength - n);
        auto* w = taps.weights.data() + (size_t) i * (size_t) n;
        double total = 0.0;

        for (int t = 0; t < n; ++t)
            total += raw[(size_t) t] = std::max (0.0, 1.0 - std::abs ((double) (first + t) - centre) / radius);

        // Scaling 4 pixels to 2, target pixel 0 has centre 0.5 and radius 2, so raw is 0.75, 0.75,
        // 0.25, 0. Rounded, that is 7022, 7022, 2341, 0, one more than 16384; the first of the
        // largest weights gives it back and becomes 7021.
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

// The initialisers follow the order of the members: the ring's size needs channels and down.count,
// so those must stay declared before it. The target's pixels stay open for writing as long as the
// scaler lives.
PictureScaler::PictureScaler (int sourceWidth_, int sourceHeight_, juce::Image& image)
    : channels (image.isARGB() ? 4 : 3),
      sourceWidth (sourceWidth_),
      sourceHeight (sourceHeight_),
      target (image, juce::Image::BitmapData::writeOnly),
      across (tapsFor (sourceWidth_, image.getWidth())),
      down (tapsFor (sourceHeight_, image.getHeight())),
      ring ((size_t) down.count * (size_t) image.getWidth() * (size_t) channels)
{
    jassert (image.isRGB() || image.isARGB());
}

void PictureScaler::addRow (const juce::uint8* pixels)
{
    // Surplus rows are ignored; by then every target row has been written.
    if (rowsAdded >= sourceHeight)
        return;

    const auto rowLength = (size_t) target.width * (size_t) channels;
    auto* slot = ring.data() + (size_t) (rowsAdded % down.count) * rowLength;

    if (channels == 4)
        scaleAcross<4> (pixels, slot, target.width, across.first.data(), across.weights.data(), across.count);
    else
        scaleAcross<3> (pixels, slot, target.width, across.first.data(), across.weights.data(), across.count);

    ++rowsAdded;
    emitReadyRows();
}

void PictureScaler::addRepeatedRow (const juce::uint8* pixels, int count)
{
    if (count <= 0 || rowsAdded >= sourceHeight)
        return;

    addRow (pixels);
    const auto rowLength = (size_t) target.width * (size_t) channels;
    // The slot addRow has just filled. It keeps its contents through the loop, as the other slots
    // only receive copies of it.
    const auto* scaled = ring.data() + (size_t) ((rowsAdded - 1) % down.count) * rowLength;

    for (int i = 1; i < count && rowsAdded < sourceHeight; ++i)
    {
        auto* slot = ring.data() + (size_t) (rowsAdded % down.count) * rowLength;

        // After down.count rows the ring comes round to this same slot, which already holds the
        // row.
        if (slot != scaled)
            std::copy (scaled, scaled + rowLength, slot);

        ++rowsAdded;
        // Emitting after each copy, not once at the end, matters: later copies would overwrite
        // earlier rows that a waiting target row still reads.
        emitReadyRows();
    }
}

// More than one row can become ready at once. Scaling 4 rows to 4 with 2 taps, target rows 2 and 3
// both start at source row 2, so both come out after the fourth source row.
void PictureScaler::emitReadyRows()
{
    // A target row is made once the last source row it reads has come.
    while (nextTargetRow < target.height
           && down.first[(size_t) nextTargetRow] + down.count <= rowsAdded)
        emitRow (nextTargetRow++);
}

void PictureScaler::emitRow (int targetRow)
{
    const auto rowLength = (size_t) target.width * (size_t) channels;
    const auto* w = down.weights.data() + (size_t) targetRow * (size_t) down.count;
    const auto first = down.first[(size_t) targetRow];
    auto* out = target.getLinePointer (targetRow);

    switch (down.count)
    {
        case 2:  scaleDown<2> (ring.data(), rowLength, first, down.count, w, out); break;
        case 3:  scaleDown<3> (ring.data(), rowLength, first, down.count, w, out); break;
        case 4:  scaleDown<4> (ring.data(), rowLength, first, down.count, w, out); break;
        case 5:  scaleDown<5> (ring.data(), rowLength, first, down.count, w, out); break;
        case 6:  scaleDown<6> (ring.data(), rowLength, first, down.count, w, out); break;
        default: scaleDown<0> (ring.data(), rowLength, first, down.count, w, out); break;
    }
}

juce::Image PictureScaler::scaled (const juce::Image& source, int width, int height)
{
    const auto from = source.isRGB() || source.isARGB() ? source : source.convertedToFormat (juce::Image::ARGB);
    // Left uncleared, as the loop below feeds all source rows and so every target row gets
    // written.
    juce::Image result (from.getFormat(), width, height, false);
    const juce::Image::BitmapData pixels (from, juce::Image::BitmapData::readOnly);
    PictureScaler scaler (from.getWidth(), from.getHeight(), result);

    for (int y = 0; y < from.getHeight(); ++y)
        scaler.addRow (pixels.getLinePointer (y));

    return result;
}
