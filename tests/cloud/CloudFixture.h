#pragma once

#include "tests/support/FakeServiceAddress.h"
#include "tests/support/FakeWebService.h"
#include "tests/support/ProcessorFixture.h"

#include <nlohmann/json.hpp>

// The fake web service that the cloud tests' service address names: it listens on a free port
// and the address follows it. It outlives every processor a test makes.
struct TheFakeService : FakeWebService
{
    TheFakeService() { useFakeServicePort (port()); }
};

struct CloudTest : ProcessorTest
{
    void TearDown() override
    {
        processor.reset();
        service.release();
    }

    // Runs on the message thread, as the page's native functions and the timer do.
    void onMessageThread (std::function<void (KelvoroAudioProcessor&)> work)
    {
        TestEnvironment::runOnMessageThread ([&] { work (*processor); });
    }

    // Until the sync pool is empty and what its jobs posted to the message thread has run.
    bool waitForSyncIdle (int timeoutMs = testDeadlineMs)
    {
        const bool idle = TestEnvironment::waitUntil ([this] { return processor->syncPool.getNumJobs() == 0; }, timeoutMs);
        TestEnvironment::drainMessageThread();
        return idle;
    }

    nlohmann::json status()
    {
        const juce::ScopedLock sl (processor->stateLock);
        return processor->appState["status"];
    }

    juce::String templateAuthorization()
    {
        const juce::ScopedLock sl (processor->stateLock);
        return processor->baseRequest.headers["Authorization"];
    }

    juce::String storedToken()
    {
        juce::String token;
        onMessageThread ([&] (auto& p) { token = p.getUserToken(); });
        return token;
    }

    void setStateProperty (const char* key, const juce::var& value)
    {
        const juce::ScopedLock sl (processor->stateLock);
        processor->valueTreeState.state.setProperty (key, value, nullptr);
    }

    juce::StringArray syncJobNames()
    {
        return processor->syncPool.getNamesOfAllJobs (false);
    }

    TheFakeService service;
    ProcessorPtr processor;
};
