// Closing a project while the web service stalls: the processor goes in bounded time.
#include "tests/cloud/CloudFixture.h"

namespace
{
using CloudShutdown = CloudTest;
} // namespace

TEST_F (CloudShutdown, DestructionWithAHeldRequestReturnsWellWithinTheTimeOut)
{
    const LongRequestLimits limits;
    const auto held = FakeWebService::Reply (200, FakeWebService::defaultUserAnswer()).held();

    const std::pair<const char*, const char*> cases[] = {
        { "internet check", "/" },
        { "user sync", "/api/v1/me" },
    };

    for (const auto& [name, path] : cases)
    {
        SCOPED_TRACE (name);
        service.clearRequests();
        service.on ("GET", path, held, 1);

        processor = makeProcessor();
        setStateProperty ("mode", 1);
        onMessageThread ([] (auto& p) { p.setUserToken ("token-1"); p.timerCallback(); });
        ASSERT_TRUE (service.waitForHeld (1));
        const auto heldRequests = service.requests().size();

        const auto started = juce::Time::getMillisecondCounter();
        processor.reset();
        const auto elapsed = (int) (juce::Time::getMillisecondCounter() - started);
        EXPECT_LT (elapsed, getRequestTimeoutMs() / 2);

        // The jobs still queued never ran, and nothing posted before the end runs after it.
        service.release();
        juce::Thread::sleep (200);
        TestEnvironment::drainMessageThread();
        EXPECT_EQ (service.requests().size(), heldRequests);
    }
}
