// Saving and restoring the host state of an instance holding 50 local pictures at 2268 px, and
// reloading a session whose pictures were also saved to a folder (their full-size copies come
// back from the picture files).
#include "benchmarks/PhonePicture.h"
#include "core/KelvoroAudioProcessor.h"
#include "core/pictures/PictureIntake.h"

#include <benchmark/benchmark.h>
#include <cstdlib>

namespace
{
// The number is padded to two digits: 7 gives "picture-07" and 49 gives "picture-49", so for the
// counts used here the ids sort as text in the same order as by number.
juce::String pictureId (int i)
{
    return "picture-" + juce::String (i).paddedLeft ('0', 2);
}

std::unique_ptr<KelvoroAudioProcessor> processorWithPictures()
{
    const auto bytes = phonePicture();
    // The picture goes through the intake once, and the loop below puts that one result under 50
    // ids, so the setup does not pay for 50 decodes.
    const auto picture = PictureIntake::fromPayload (juce::Base64::toBase64 (bytes.getData(), bytes.getSize()).toStdString(), 2268);
    auto processor = std::make_unique<KelvoroAudioProcessor>();
    // Held until the function returns, since the loop writes the processor's picture maps
    // directly. It is declared after the processor and is therefore released before that pointer
    // goes.
    const juce::ScopedLock sl (processor->stateLock);

    for (int i = 0; i < 50; ++i)
    {
        const auto id = pictureId (i);
        processor->pictureImages[id] = picture.stored;
        processor->pictureDataUrls[id] = picture.storedDataUrl;
        processor->localPictureInfos[id] = LocalPictureInfo { "2024-05-01T10:00:00Z", "picture", std::nullopt, i };
    }

    return processor;
}

// The setup stays outside the timed loop, and each pass writes into the same block, so block_bytes
// shows the size after the last pass.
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

    // One processor takes all the passes, so from the second pass on the block is restored over an
    // earlier restore of the same block.
    for (auto _ : state)
        processor->setStateInformation (block.getData(), (int) block.getSize());

    state.counters["pictures"] = (double) processor->pictureImages.size();
}

// A local session of phone pictures received with saving on, restored into a new instance
// that finds their files: the restore reloads every full-size copy.
void restoreSavedSession (benchmark::State& state)
{
    const auto folder = juce::File (juce::String (std::getenv ("HOME"))).getChildFile ("pictures");
    const auto bytes = phonePicture();
    const auto dataUrl = "data:image/jpeg;base64," + juce::Base64::toBase64 (bytes.getData(), bytes.getSize());

    // Called on each instance before its first use here: on the source before pictures are added,
    // and on the restoring one before it reads the block.
    const auto saveToFolder = [&folder] (KelvoroAudioProcessor& p)
    {
        p.appProperties.getUserSettings()->setValue ("localSave", "1");
        p.appProperties.getUserSettings()->setValue ("localSaveFolder", folder.getFullPathName());
    };

    auto source = std::make_unique<KelvoroAudioProcessor>();
    saveToFolder (*source);

    for (int i = 0; i < (int) state.range (0); ++i)
        source->addPicture (pictureId (i), dataUrl, nullptr);

    // The block is all that is carried over in memory; the source is destroyed before the
    // restoring processor exists.
    juce::MemoryBlock block;
    source->getStateInformation (block);
    source.reset();

    auto processor = std::make_unique<KelvoroAudioProcessor>();
    saveToFolder (*processor);

    for (auto _ : state)
        processor->setStateInformation (block.getData(), (int) block.getSize());

    // The lock covers reading the map's size. With Arg (20), a restore that brings back every
    // full-size copy reports 20.
    const juce::ScopedLock sl (processor->stateLock);
    state.counters["full_size_copies"] = (double) processor->pictureDataUrlsHD.size();
    folder.deleteRecursively();
}
} // namespace

BENCHMARK (saveState)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (restoreState)->Unit (benchmark::kMillisecond)->UseRealTime();
// Registered with 1 and 20 pictures, which lets the cost per picture be told apart from the fixed
// cost. Real time also counts waiting on files, which CPU time would leave out.
BENCHMARK (restoreSavedSession)->Arg (1)->Arg (20)->Unit (benchmark::kMillisecond)->UseRealTime();
