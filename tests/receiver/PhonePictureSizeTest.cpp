// Phone pictures of the largest sizes phones make, posted through curl to a listening processor:
// kept whatever their pixel count, since a JPEG is decoded reduced within the decode budget.
// The memory each decode added to the process's peak is printed for the record.
#include "tests/receiver/ReceiverTestSupport.h"

#include "core/pictures/PictureCodec.h"
#include "tests/support/JpegWriter.h"
#include "tests/support/ResidentMemory.h"

using namespace receivertest;

namespace
{
// A baseline JPEG of a smooth gradient.
juce::MemoryBlock gradientJpeg (int width, int height)
{
    return writeJpegRows (width, height, false, [&] (int y, juce::uint8* row)
    {
        for (int x = 0; x < width; ++x)
        {
            row[(size_t) x * 3] = (juce::uint8) (x * 255 / width);
            row[(size_t) x * 3 + 1] = (juce::uint8) (y * 255 / height);
            row[(size_t) x * 3 + 2] = 128;
        }
    });
}
} // namespace

TEST (PhonePictureSizes, AreKeptWhateverTheirPixelCount)
{
    const auto folder = juce::File::createTempFile ("phone-pictures");
    ASSERT_TRUE (folder.createDirectory());
    auto processor = makeListeningProcessor();
    ASSERT_NE (processor->localPort, 0);
    processor->appProperties.getUserSettings()->setValue ("localSave", "1");
    processor->appProperties.getUserSettings()->setValue ("localSaveFolder", folder.getFullPathName());

    for (const auto& [width, height] : { std::pair { 12000, 9000 }, { 16320, 12240 } })
    {
        const auto id = std::to_string (width) + "x" + std::to_string (height);
        const auto body = pictureBody (id, dataUrlOf ("image/jpeg", gradientJpeg (width, height)));

        const bool peakReset = resetPeak();
        const long before = statusKiB ("VmRSS:");
        const auto result = post (urlOf ("127.0.0.1", processor->localPort), body);
        TestEnvironment::drainMessageThread();
        const long peak = statusKiB ("VmHWM:");

        EXPECT_EQ (result.output, okReply()) << id;
        const juce::ScopedLock sl (processor->stateLock);
        const auto stored = processor->pictureImages.find (juce::String (id));
        const auto full = processor->pictureImagesHD.find (juce::String (id));
        ASSERT_NE (stored, processor->pictureImages.end()) << id;
        ASSERT_NE (full, processor->pictureImagesHD.end()) << id;
        EXPECT_EQ (std::make_pair (full->second.getWidth(), full->second.getHeight()), std::make_pair (width, height)) << id;
        EXPECT_EQ (std::make_pair (stored->second.getWidth(), stored->second.getHeight()),
                   PictureCodec::fittedSize (width, height, 2268)) << id;

        if (peakReset && before > 0 && peak > 0)
            std::printf ("%s JPEG of %zu bytes: stored, peak resident memory +%ld MB over %ld MB while it was taken\n",
                         id.c_str(), body.size(), (peak - before) / 1024, before / 1024);
    }

    processor.reset();
    folder.deleteRecursively();
}
