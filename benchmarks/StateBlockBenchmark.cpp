// Saving and restoring the host state of an instance holding 50 local pictures at 2268 px.
// Saving copies the stored JPEG bytes; restoring decodes every picture.
#include "core/KelvoroAudioProcessor.h"
#include "core/PictureIntake.h"

#include <benchmark/benchmark.h>
#include <cstdlib>

namespace
{
std::unique_ptr<KelvoroAudioProcessor> processorWithPictures()
{
    juce::MemoryBlock bytes;
    const auto file = juce::File (KELVORO_FIXTURES_DIR).getChildFile ("phone-4032x3024.jpg");

    if (! file.loadFileAsData (bytes))
        throw std::runtime_error ("missing fixture " + file.getFullPathName().toStdString());

    const auto picture = PictureIntake::fromPayload (juce::Base64::toBase64 (bytes.getData(), bytes.getSize()).toStdString(), 2268, false);
    auto processor = std::make_unique<KelvoroAudioProcessor>();
    const juce::ScopedLock sl (processor->stateLock);

    for (int i = 0; i < 50; ++i)
    {
        const auto id = "picture-" + juce::String (i).paddedLeft ('0', 2);
        processor->pictureImages[id] = picture.stored;
        processor->pictureDataUrls[id] = picture.storedDataUrl;
        processor->localPictureInfos[id] = LocalPictureInfo { "2024-05-01T10:00:00Z", "picture", std::nullopt, i };
    }

    return processor;
}

void saveState (benchmark::State& state)
{
    auto processor = processorWithPictures();
    juce::MemoryBlock block;

    for (auto _ : state)
    {
        processor->getStateInformation (block);
        benchmark::DoNotOptimize (block.getData());
    }

    state.counters["block_bytes"] = (double) block.getSize();
}

void restoreState (benchmark::State& state)
{
    auto source = processorWithPictures();
    juce::MemoryBlock block;
    source->getStateInformation (block);
    auto processor = std::make_unique<KelvoroAudioProcessor>();

    for (auto _ : state)
        processor->setStateInformation (block.getData(), (int) block.getSize());

    state.counters["pictures"] = (double) processor->pictureImages.size();
}
} // namespace

BENCHMARK (saveState)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (restoreState)->Unit (benchmark::kMillisecond)->UseRealTime();

int main (int argc, char** argv)
{
    // The processor writes its settings file; keep it out of the user's home.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kelvoro-bench", "");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    home.deleteRecursively();
    return 0;
}
