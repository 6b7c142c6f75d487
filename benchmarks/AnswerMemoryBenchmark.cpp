// Peak memory of reading one web-service answer at the answer limit (16 MiB of "[{},{},...]",
// the densest document of that size), from the kernel's high-water mark of this process's
// resident set (VmHWM). The answer comes from the fake web service on 127.0.0.1, run by this
// process; its own copy of the body is made before the first mark, its send adds to "execute".
//   execute - the request object reads the answer (what runs for every answer);
//   parse   - then the sender's bounded parse of the answer text, as the sync jobs do.
#include "tests/support/ResidentMemory.h"
#include "cloud/ApiRequest.h"
#include "cloud/JsonNesting.h"
#include "tests/support/FakeWebService.h"

#include <cstdio>
#include <string>

namespace
{
// "[{},{},...,{}]" of exactly `bytes` bytes (bytes - 1 a multiple of 3).
std::string emptyObjects (size_t bytes)
{
    const auto count = (bytes - 1) / 3;
    std::string text;
    text.reserve (bytes);
    text += '[';

    for (size_t i = 0; i < count; ++i)
        text += i == 0 ? "{}" : ",{}";

    text += ']';
    return text;
}

void report (const char* step, long before, long peak)
{
    std::printf ("%-8s resident before %6.0f MiB, peak %6.0f MiB (+%.0f MiB)\n", step, mib (before), mib (peak), mib (peak - before));
}
} // namespace

int main()
{
    FakeWebService service;
    service.on ("GET", "/api/v1/projects", FakeWebService::Reply (200, emptyObjects ((size_t) ApiRequest::maxAnswerBytes)));

    ApiRequest request;
    request.withHeader ("Content-Type", "application/json");
    request = request.createGetRequest (juce::String (service.baseUrl()) + "/api/v1/projects");

    resetPeak();
    auto before = statusKiB ("VmRSS:");
    const auto response = request.execute();
    report ("execute", before, statusKiB ("VmHWM:"));

    if (response.statusCode != 200 || (juce::int64) response.bodyText.getNumBytesAsUTF8() != ApiRequest::maxAnswerBytes)
    {
        std::fprintf (stderr, "the answer was not read: status %d, %d bytes\n", response.statusCode, (int) response.bodyText.getNumBytesAsUTF8());
        return 1;
    }

    resetPeak();
    before = statusKiB ("VmRSS:");
    const auto document = parseBoundedJson (response.bodyText.toStdString());
    report ("parse", before, statusKiB ("VmHWM:"));

    if (! document.is_array())
    {
        std::fprintf (stderr, "the answer did not parse\n");
        return 1;
    }

    return 0;
}
