// The open editor at scale: an instance in local mode with saving to a folder on, holding N
// phone pictures (12 MP JPEG, 1.5 MB; the stored copy at 2268 px and the full-size copy as
// received), an editor open on it. Timed on the message thread, from the trigger to the last
// event handed to the web view: one post (the receiver's two triggers), one description save
// (the native function and its trigger) and one 30 s tick (the internet check's refresh).
//
// Without a display there is no web view: what the editor hands over is taken by the benchmark,
// which also does what JUCE 8.0.6 does with it on Linux before its pipe write (the script
// written into a JSON command; before, also the event call's own escaping). Counters per
// operation: bytes_to_web_view (the scripts), pipe_bytes (the commands), juce_ms (the part of
// the time spent in JUCE's work).
//
//   editor_events_benchmark [--benchmark_filter=...]
#include "benchmarks/PhonePicture.h"
#include "core/KelvoroAudioProcessor.h"
#include "core/PictureFiles.h"
#include "core/pictures/PictureIntake.h"
#include "editor/KelvoroAudioProcessorEditor.h"

#if __has_include("editor/PageEventScript.h")
 #define KELVORO_EVENTS_AS_SCRIPTS 1
#else
 #define KELVORO_EVENTS_AS_SCRIPTS 0
#endif

#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

void onMessageThread (std::function<void()> work)
{
    juce::WaitableEvent done;
    juce::MessageManager::callAsync ([&] { work(); done.signal(); });
    done.wait();
}

// The phone picture as the store keeps it after a POST with saving on: made once.
const PictureIntake::Picture& received()
{
    static const auto picture = [] {
        const auto bytes = phonePicture();
        return PictureIntake::fromPayload (juce::Base64::toBase64 (bytes.getData(), bytes.getSize()).toStdString(), 2268);
    }();
    return picture;
}

// What the editor hands to the web view, taken here: counted, and written into the command
// JUCE's Linux web view writes to its pipe.
class MeasuringEditor : public KelvoroAudioProcessorEditor
{
public:
    using KelvoroAudioProcessorEditor::KelvoroAudioProcessorEditor;

    size_t scriptBytes = 0, pipeBytes = 0;
    double juceSeconds = 0;

    void reset() { scriptBytes = pipeBytes = 0; juceSeconds = 0; }

protected:
   #if KELVORO_EVENTS_AS_SCRIPTS
    bool deliverScript (const juce::String& script, std::function<void (bool)> whenRun) override
    {
        hand (script, whenRun != nullptr);
        return true;
    }
   #else
    // JUCE's emitEventIfBrowserIsVisible for a var holding the text, step by step.
    void sendEvent (const juce::Identifier& event, const juce::String& json) override
    {
        const auto start = Clock::now();
        const auto objectAsString = juce::JSON::toString (juce::var (json), true);
        const auto escaped = objectAsString.replace ("\\", "\\\\").replace ("'", "\\'");
        const auto script = "window.__JUCE__.backend.emitByBackend(" + event.toString().quoted() + ", "
                            + escaped.quoted ('\'') + ");";
        juceSeconds += std::chrono::duration<double> (Clock::now() - start).count();
        hand (script, true);
    }
   #endif

private:
    void hand (const juce::String& script, bool withCallback)
    {
        scriptBytes += (size_t) script.getNumBytesAsUTF8();

        // CommandReceiver::sendCommand of the Linux web view: the command as JSON text, copied
        // into the buffer that is written to the pipe.
        const auto start = Clock::now();
        auto params = juce::DynamicObject::Ptr (new juce::DynamicObject());
        params->setProperty ("script", script);
        params->setProperty ("requireCallback", withCallback);
        auto command = juce::DynamicObject::Ptr (new juce::DynamicObject());
        command->setProperty ("cmd", "evaluateJavascript");
        command->setProperty ("params", juce::var (params.get()));
        const auto json = juce::JSON::toString (juce::var (command.get()));
        juce::HeapBlock<char> buffer ((size_t) json.getNumBytesAsUTF8() + sizeof (size_t));
        memcpy (buffer.getData() + sizeof (size_t), json.toRawUTF8(), (size_t) json.getNumBytesAsUTF8());
        benchmark::DoNotOptimize (buffer.getData());
        juceSeconds += std::chrono::duration<double> (Clock::now() - start).count();
        pipeBytes += (size_t) json.getNumBytesAsUTF8() + sizeof (size_t);
    }
};

juce::String pictureId (int i)
{
    return "phone-" + juce::String (i).paddedLeft ('0', 3);
}

struct OpenEditor
{
    explicit OpenEditor (int pictures)
    {
        onMessageThread ([&] {
            processor = std::make_unique<KelvoroAudioProcessor>();
            auto* settings = processor->appProperties.getUserSettings();
            settings->setValue ("localSave", "1");
            settings->setValue ("localSaveFolder", folder.getFullPathName());
            {
                const juce::ScopedLock sl (processor->stateLock);
                processor->valueTreeState.state.setProperty ("mode", 2, nullptr);
            }

            for (int i = 0; i < pictures; ++i)
                store (pictureId (i));

            editor = std::make_unique<MeasuringEditor> (*processor);
            editor->sendLocalPictures();   // what the page asks for once it has loaded
        });
    }

    ~OpenEditor()
    {
        onMessageThread ([&] { editor.reset(); processor.reset(); });
        folder.deleteRecursively();
    }

    // What addPicture leaves for a received phone picture with saving on (the intake, the same
    // for every picture, is made once).
    void store (const juce::String& id)
    {
        const auto& picture = received();
        const auto& bytes = picture.received.getBytes();
        juce::String instanceId;
        {
            const juce::ScopedLock sl (processor->stateLock);
            processor->pictureDataUrlsHD[id] = "data:image/jpeg;base64," + juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
            processor->pictureImagesHD[id] = picture.received;
            processor->pictureDataUrls[id] = picture.storedDataUrl;
            processor->pictureImages[id] = picture.stored;
            const auto position = (int) processor->localPictureInfos.size();
            processor->localPictureInfos[id] = LocalPictureInfo { "2026-01-01T10:00:00Z", "picture", std::nullopt, position };
            instanceId = processor->valueTreeState.state.getProperty ("instanceId").toString();
        }

        const auto instanceFolder = PictureFiles::instanceFolder (folder.getFullPathName(), instanceId);
        instanceFolder->createDirectory();
        instanceFolder->getChildFile (PictureFiles::fileName (juce::Time::getCurrentTime(), id, "jpeg"))
            .replaceWithData (bytes.getData(), bytes.getSize());
    }

    // Runs `work` on the message thread and then lets the editor answer the triggers it raised;
    // the message thread's time for both.
    double timed (const std::function<void()>& work)
    {
        editor->reset();
        Clock::time_point start, end;
        juce::WaitableEvent done;
        juce::MessageManager::callAsync ([&] {
            start = Clock::now();
            work();
            // After what the work posted: the editor answers its triggers from the message loop.
            juce::MessageManager::callAsync ([&] { end = Clock::now(); done.signal(); });
        });
        done.wait();
        return std::chrono::duration<double> (end - start).count();
    }

    void untimed (const std::function<void()>& work)
    {
        onMessageThread (work);
        onMessageThread ([] {});
    }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kelvoro-pictures", "");
    std::unique_ptr<KelvoroAudioProcessor> processor;
    std::unique_ptr<MeasuringEditor> editor;
};

void report (benchmark::State& state, const OpenEditor& open, double seconds)
{
    state.SetIterationTime (seconds);
    state.counters["bytes_to_web_view"] = (double) open.editor->scriptBytes;
    state.counters["pipe_bytes"] = (double) open.editor->pipeBytes;
    state.counters["juce_ms"] = open.editor->juceSeconds * 1000.0;
}

// A picture arrives: the receiver stores it on its own thread (not timed), queues a toast and
// raises a refresh and "toasts", which the message thread answers. Each iteration takes the
// picture away again, untimed.
void post (benchmark::State& state)
{
    OpenEditor open ((int) state.range (0));

    for (auto _ : state)
    {
        open.store ("arriving");
        open.processor->pushToast ("success", "A new picture has been added");
        const auto seconds = open.timed ([&] { open.processor->triggerChange(); open.processor->triggerChange ("toasts"); });
        report (state, open, seconds);
        open.untimed ([&] { open.processor->deleteLocalPicture ("arriving"); });
    }
}

// The page saves a description of five characters (the native function on the message thread).
void descriptionSave (benchmark::State& state)
{
    OpenEditor open ((int) state.range (0));
    int saves = 0;

    for (auto _ : state)
    {
        const juce::String text = (++saves % 2 == 0) ? "five!" : "five?";
        report (state, open, open.timed ([&] { open.processor->editLocalDescription (pictureId (0), text); }));
    }
}

// The 30 s tick: the internet check ends with a refresh posted to the message thread.
void tick (benchmark::State& state)
{
    OpenEditor open ((int) state.range (0));

    for (auto _ : state)
        report (state, open, open.timed ([&] { open.processor->triggerChange(); }));
}

void pictureCounts (benchmark::internal::Benchmark* b)
{
    for (const int n : { 1, 10, 20, 50 })
        b->Arg (n);

    b->ArgName ("pictures")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
}

BENCHMARK (post)->Apply (pictureCounts);
BENCHMARK (descriptionSave)->Apply (pictureCounts);
BENCHMARK (tick)->Apply (pictureCounts);
} // namespace

// The message thread runs on a thread of its own, as a host's does; the benchmark posts to it.
int main (int argc, char** argv)
{
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kelvoro-bench", "");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("DISPLAY", ":no-display", 1);   // no web view: the benchmark takes the scripts

    juce::WaitableEvent ready;
    std::thread messageThread ([&] {
        const juce::ScopedJuceInitialiser_GUI juce;
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        ready.signal();
        juce::MessageManager::getInstance()->runDispatchLoop();
    });
    ready.wait();

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    messageThread.join();
    home.deleteRecursively();
    return 0;
}
