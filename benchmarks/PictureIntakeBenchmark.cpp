// Intake of a phone picture and of a screenshot as the store runs it: base64 decode, picture
// decode, scaling to the local limit, JPEG encode, data URL; then the whole of addPicture with
// saving to a folder off and on (the file write and the full-size copy included), and one POST
// to the receiver on loopback.
#include "core/KelvoroAudioProcessor.h"
#include "core/pictures/PictureIntake.h"

#include <benchmark/benchmark.h>
#include <cstdlib>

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

juce::String fixturePayload (const char* name)
{
    const auto bytes = fixtureBytes (name);
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

juce::File scratchFolder()
{
    return juce::File (juce::String (std::getenv ("HOME"))).getChildFile ("pictures");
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
        auto picture = PictureIntake::fromPayload (payload, 2268);
        storedBytes = (size_t) picture.storedDataUrl.getNumBytesAsUTF8();
        benchmark::DoNotOptimize (picture);
    }

    state.counters["stored_data_url_bytes"] = (double) storedBytes;
}

// addPicture as the receiver calls it, one id over and over, so the store holds one picture.
void addPicture (benchmark::State& state, const char* fixture, bool saving)
{
    const auto mime = juce::String (fixture).endsWith (".png") ? "image/png" : "image/jpeg";
    const auto dataUrl = "data:" + juce::String (mime) + ";base64," + fixturePayload (fixture);
    KelvoroAudioProcessor processor;
    auto* settings = processor.appProperties.getUserSettings();
    settings->setValue ("localSave", saving ? "1" : "0");
    settings->setValue ("localSaveFolder", scratchFolder().getFullPathName());

    for (auto _ : state)
        if (! processor.addPicture ("picture", dataUrl, nullptr))
            state.SkipWithError ("picture refused");

    scratchFolder().deleteRecursively();
}

// One POST of the picture to the receiver on loopback, as the phone app sends it, answered "OK".
void postPicture (benchmark::State& state, const char* fixture, bool saving)
{
    const auto body = juce::String (R"({"id":"picture","picture":{"dataUrl":"data:image/jpeg;base64,)")
                          + fixturePayload (fixture) + "\"}}";
    const auto request = "POST /picture HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                             + juce::String (body.getNumBytesAsUTF8()) + "\r\nConnection: close\r\n\r\n" + body;
    KelvoroAudioProcessor processor;
    auto* settings = processor.appProperties.getUserSettings();
    settings->setValue ("localSave", saving ? "1" : "0");
    settings->setValue ("localSaveFolder", scratchFolder().getFullPathName());
    processor.prepareToPlay (48000.0, 512);   // draws the instance number and starts the receiver

    for (auto _ : state)
    {
        juce::StreamingSocket socket;
        juce::MemoryOutputStream reply;
        char buffer[256];

        if (! socket.connect ("127.0.0.1", processor.localPort, 5000)
            || socket.write (request.toRawUTF8(), (int) request.getNumBytesAsUTF8()) < 0)
            return state.SkipWithError ("cannot post to the receiver");

        for (int n; (n = socket.read (buffer, sizeof (buffer), true)) > 0;)
            reply.write (buffer, (size_t) n);

        if (! reply.toString().startsWith ("HTTP/1.1 200 OK"))
            return state.SkipWithError ("the receiver did not answer OK");
    }

    processor.disableLocal();
    scratchFolder().deleteRecursively();
}
} // namespace

BENCHMARK_CAPTURE (intake, phone_jpeg_4032x3024, "phone-4032x3024.jpg", false)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (intake, phone_jpeg_4032x3024_held_upright, "phone-4032x3024.jpg", true)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (intake, screenshot_png_2400x1600, "screenshot-2400x1600.png", false)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (addPicture, phone_jpeg_saving_off, "phone-4032x3024.jpg", false)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (addPicture, phone_jpeg_saving_on, "phone-4032x3024.jpg", true)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (addPicture, screenshot_png_saving_off, "screenshot-2400x1600.png", false)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (addPicture, screenshot_png_saving_on, "screenshot-2400x1600.png", true)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (postPicture, phone_jpeg_saving_off, "phone-4032x3024.jpg", false)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (postPicture, phone_jpeg_saving_on, "phone-4032x3024.jpg", true)->Unit (benchmark::kMillisecond)->UseRealTime();
