// A host project's state block, restored the way a host does it: setStateInformation, then
// getStateInformation; that save restored into a second instance and saved again must give the
// same bytes, so that nothing changes or goes missing from one load of the project to the next.
#include "tests/fuzz/FuzzTarget.h"
#include "core/KelvoroAudioProcessor.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
// Lines the processor logs for skipped input would drown the fuzzer's own output.
struct SilentLogger : juce::Logger
{
    void logMessage (const juce::String&) override {}
};

// Made once: two processors on this thread, which is the message thread. Their settings live
// in a folder of their own, never in the user's.
struct Instances
{
    static Instances& get()
    {
        static Instances instances;
        return instances;
    }

    static bool isolateHome()
    {
        char pattern[] = "/tmp/kelvoro-fuzz-XXXXXX";

        if (::mkdtemp (pattern) == nullptr)
            std::abort();

        ::setenv ("HOME", pattern, 1);
        return true;
    }

    Instances()
    {
        juce::Logger::setCurrentLogger (&logger);
    }

    ~Instances()
    {
        first.reset();
        second.reset();
        juce::Logger::setCurrentLogger (nullptr);
    }

    bool homeIsolated = isolateHome();
    juce::ScopedJuceInitialiser_GUI juce;
    SilentLogger logger;
    std::unique_ptr<KelvoroAudioProcessor> first = std::make_unique<KelvoroAudioProcessor>();
    std::unique_ptr<KelvoroAudioProcessor> second = std::make_unique<KelvoroAudioProcessor>();
};

juce::MemoryBlock saveOf (KelvoroAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    auto& instances = Instances::get();
    instances.first->setStateInformation (data, (int) size);
    const auto firstSave = saveOf (*instances.first);

    // The second instance stands for a fresh one: a restore leaves the cloud document's other
    // projects as they were, which here would be an earlier input's.
    {
        const juce::ScopedLock sl (instances.second->stateLock);
        instances.second->projectsDocument = nlohmann::json();
    }

    instances.second->setStateInformation (firstSave.getData(), (int) firstSave.getSize());
    const auto secondSave = saveOf (*instances.second);

    if (! (secondSave == firstSave))
        std::abort();

    return 0;
}
