// Intake of a phone picture and of a screenshot as the store runs it: base64 decode, picture
// decode, scaling to the local limit, JPEG encode, data URL.
#include "core/PictureIntake.h"

#include <benchmark/benchmark.h>

namespace
{
juce::MemoryBlock fixtureBytes (const char* name)
{
    juce::MemoryBlock bytes;
    const auto file = juce::File (KELVORO_FIXTURES_DIR).getChildFile (name);

    if (! file.loadFileAsData (bytes))
        throw std::runtime_error ("missing fixture " + file.getFullPathName().toStdString());

    return bytes;
}

// The picture as a phone held upright stores it: an Exif block with orientation 6 (turned a
// quarter clockwise) right after the start marker.
juce::MemoryBlock turnedQuarter (const juce::MemoryBlock& jpeg)
{
    static const unsigned char app1[] = { 0xff, 0xe1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                          1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0 };
    juce::MemoryBlock turned (jpeg.getData(), 2);
    turned.append (app1, sizeof (app1));
    turned.append (static_cast<const char*> (jpeg.getData()) + 2, jpeg.getSize() - 2);
    return turned;
}

void intake (benchmark::State& state, const char* fixture, bool turned)
{
    const auto bytes = turned ? turnedQuarter (fixtureBytes (fixture)) : fixtureBytes (fixture);
    const auto payload = juce::Base64::toBase64 (bytes.getData(), bytes.getSize()).toStdString();
    size_t storedBytes = 0;

    for (auto _ : state)
    {
        auto picture = PictureIntake::fromPayload (payload, 2268, false);
        storedBytes = (size_t) picture.storedDataUrl.getNumBytesAsUTF8();
        benchmark::DoNotOptimize (picture);
    }

    state.counters["stored_data_url_bytes"] = (double) storedBytes;
}
} // namespace

BENCHMARK_CAPTURE (intake, phone_jpeg_4032x3024, "phone-4032x3024.jpg", false)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (intake, phone_jpeg_4032x3024_held_upright, "phone-4032x3024.jpg", true)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (intake, screenshot_png_2400x1600, "screenshot-2400x1600.png", false)->Unit (benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
