#pragma once

#include <juce_graphics/juce_graphics.h>
#include <cstdint>
#include <vector>

// Scales a picture down with a tent filter as wide as the reduction, so every source pixel
// counts and fine detail does not alias. It streams: source rows go in one at a time, in order,
// and only the few rows the filter spans are held, so a decoder can feed it without the
// full-size picture ever being kept.
class PictureScaler
{
public:
    // Into `target` (RGB or ARGB, of the smaller size) from a source of the given size whose
    // rows come in the target's pixel format.
    PictureScaler (int sourceWidth, int sourceHeight, juce::Image& target);

    // The next source row: sourceWidth pixels, 3 bytes each for RGB, 4 for ARGB.
    void addRow (const juce::uint8* pixels);

    // The same row `count` times: scaled across once (a picture whose data breaks off is blank
    // the rest of the way down, which must not cost a pass over every missing row).
    void addRepeatedRow (const juce::uint8* pixels, int count);

    // A scaled copy of an RGB or ARGB picture (other formats are taken as ARGB).
    static juce::Image scaled (const juce::Image& source, int width, int height);

    // What a scaler between these sizes holds (its weights and rows), for the decode budget.
    static size_t bytesNeeded (int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, int channels) noexcept;

private:
    // For each target pixel along one side: the first of the `count` source pixels it reads and
    // their weights (14-bit fixed point, summing to 1 << 14; zero past the filter's reach).
    struct Taps
    {
        std::vector<int> first;
        std::vector<std::int32_t> weights;
        int count = 1;
    };

    static Taps tapsFor (int sourceLength, int targetLength);
    void emitReadyRows();
    static int tapCount (int sourceLength, int targetLength) noexcept;
    void emitRow (int targetRow);

    const int channels, sourceWidth, sourceHeight;
    juce::Image::BitmapData target;
    const Taps across, down;

    // Rows scaled across, kept in 8.6 fixed point (at most 255 * 64, so 16 bits with sign):
    // the last down.count of them.
    std::vector<std::int16_t> ring;
    int rowsAdded = 0, nextTargetRow = 0;

    JUCE_DECLARE_NON_COPYABLE (PictureScaler)
};
