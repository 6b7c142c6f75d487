#include "tests/support/FakeServiceAddress.h"

#include "cloud/ApiRequest.h"

#include <atomic>

// Takes the place of the product's ServiceAddress.cpp in the cloud tests, with every function it
// has, so the linker never takes that one from the Kelvoro library. A short request time-out
// keeps the tests of stalled requests quick.

namespace
{
std::atomic<int> servicePort { 0 };
}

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
    return 3000;
}

int getRequestDeadlineMs()
{
    return 30000;
}
