#pragma once

#include "core/KelvoroAudioProcessor.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>

// Processors are made and deleted on the message thread, as hosts do; every test starts
// without a settings file.
struct DeleteOnMessageThread
{
    void operator() (KelvoroAudioProcessor* processor) const
    {
        TestEnvironment::runOnMessageThread ([processor] { delete processor; });
    }
};

using ProcessorPtr = std::unique_ptr<KelvoroAudioProcessor, DeleteOnMessageThread>;

inline ProcessorPtr makeProcessor()
{
    // Capturing the pointer by reference works because the call returns only after the lambda has
    // run.
    KelvoroAudioProcessor* processor = nullptr;
    TestEnvironment::runOnMessageThread ([&] { processor = new KelvoroAudioProcessor(); });
    return ProcessorPtr (processor);
}

inline juce::File settingsFile()
{
    return TestEnvironment::home().getChildFile (".Kelvoro").getChildFile ("Kelvoro.ini");
}

// The settings as another program would read them from disk.
inline juce::StringPairArray settingsOnDisk()
{
    return SharedSettings::readFile (settingsFile(), false).value_or (juce::StringPairArray());
}

struct ProcessorTest : ::testing::Test
{
    void SetUp() override
    {
        // Work already posted runs first, since it could otherwise write settings back after the
        // folder is gone.
        TestEnvironment::drainMessageThread();
        settingsFile().getParentDirectory().deleteRecursively();
    }
};

// Records every value the tree property "trigger" takes, in order, with the app state's status
// object as the page would read it then.
class TriggerRecorder : private juce::ValueTree::Listener
{
public:
    explicit TriggerRecorder (KelvoroAudioProcessor& p) : processor (p)
    {
        TestEnvironment::runOnMessageThread ([this] { processor.valueTreeState.state.addListener (this); });
    }

    ~TriggerRecorder() override
    {
        TestEnvironment::runOnMessageThread ([this] { processor.valueTreeState.state.removeListener (this); });
    }

    std::vector<juce::var> values()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return seen;
    }

    std::vector<juce::Thread::ThreadID> threads()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return seenOn;
    }

    std::vector<nlohmann::json> statuses()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return statusAtEach;
    }

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
    {
        if (property.toString() != "trigger")
            return;

        // The trigger is set with stateLock held, so the status is read as it was set.
        const juce::ScopedLock sl (processor.stateLock);
        const std::lock_guard<std::mutex> lock (mutex);
        seen.push_back (tree.getProperty (property));
        seenOn.push_back (juce::Thread::getCurrentThreadId());
        statusAtEach.push_back (std::as_const (processor.appState).contains ("status") ? processor.appState["status"] : nlohmann::json());
    }

    KelvoroAudioProcessor& processor;
    std::mutex mutex;
    std::vector<juce::var> seen;
    std::vector<juce::Thread::ThreadID> seenOn;
    std::vector<nlohmann::json> statusAtEach;
};
