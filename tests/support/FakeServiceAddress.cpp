#include "tests/support/FakeServiceAddress.h"

#include "cloud/ApiRequest.h"

#include <atomic>

// Takes the place of the product's ServiceAddress.cpp in the cloud tests, with every function it
// has, so the linker never takes that one from the Kelvoro library. A short request time-out
// keeps the tests of stalled requests quick.

namespace
{
std::atomic<int> servicePort { 0 };

constexpr int shortTimeoutMs = 3000, shortDeadlineMs = 30000, longLimitMs = 10 * 60 * 1000;
std::atomic<int> timeoutMs { shortTimeoutMs }, deadlineMs { shortDeadlineMs };
} // namespace

void useFakeServicePort (int port)
{
    servicePort.store (port);
}

std::string getBaseUrl()
{
    return "http://127.0.0.1:" + std::to_string (servicePort.load());
}

std::string makeUrl (const std::string& path)
{
    return getBaseUrl() + path;
}

std::string makeApiUrl (const std::string& path)
{
    return makeUrl ("/api/v1" + path);
}

int getRequestTimeoutMs()
{
    return timeoutMs.load();
}

int getRequestDeadlineMs()
{
    return deadlineMs.load();
}

LongRequestLimits::LongRequestLimits()
{
    timeoutMs = longLimitMs;
    deadlineMs = longLimitMs;
}

LongRequestLimits::~LongRequestLimits()
{
    timeoutMs = shortTimeoutMs;
    deadlineMs = shortDeadlineMs;
}
