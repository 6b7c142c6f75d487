#pragma once

#include <juce_core/juce_core.h>
#include <optional>

class KelvoroAudioProcessor;

// Download pool: fetches the full-size file of one picture of the selected track, keeps it as
// the full-size copy and makes the thumbnail when none is cached. The job name is the picture
// id, which is how the processor keeps one download per picture.
//
// The address comes from the service's document, so only https is fetched (and, in a test
// build, the service's own address), never with the login header, with a limit on the bytes
// and the picture store's limit on the pixels. A picture that arrives after the mode or the
// selected track changed is dropped.
class PictureDownloaderJob : public juce::ThreadPoolJob
{
public:
    PictureDownloaderJob (KelvoroAudioProcessor& processor, const juce::String& pictureId, int maxDimension);
    ~PictureDownloaderJob() override;

    JobStatus runJob() override;

    // Largest full-size file taken: its data URL must stay within the picture store's limit.
    static constexpr size_t maxDownloadBytes = 47 * 1024 * 1024;

    // Whether a picture may be fetched from that address.
    static bool isAllowedAddress (const juce::String& address);

private:
    void download();
    std::optional<juce::MemoryBlock> fetch (juce::String address);

    KelvoroAudioProcessor* const processor;
    const juce::String pictureId;
    const int maxDimension;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PictureDownloaderJob)
};
