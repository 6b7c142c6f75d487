// Intake of a phone picture and of a screenshot as the store runs it: base64 decode, picture
// decode, scaling to the local limit, JPEG encode, data URL.
#include "core/PictureIntake.h"

#include <benchmark/benchmark.h>

namespace
{
juce::String fixturePayload (const char* name)
{
    juce::MemoryBlock bytes;
    const auto file = juce::File (KELVORO_FIXTURES_DIR).getChildFile (name);

    if (! file.loadFileAsData (bytes))
        throw std::runtime_error ("missing fixture " + file.getFullPathName().toStdString());

    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

void intake (benchmark::State& state, const char* fixture)
{
    const auto payload = fixturePayload (fixture).toStdString();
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

BENCHMARK_CAPTURE (intake, phone_jpeg_4032x3024, "phone-4032x3024.jpg")->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (intake, screenshot_png_2400x1600, "screenshot-2400x1600.png")->Unit (benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
