// A data URL as it arrives from the network, a project or the page: its payload is the text
// after the first comma, decoded as base64; the stored form wraps a payload back unchanged.
#include "tests/fuzz/FuzzTarget.h"
#include "core/DataUrlText.h"
#include "core/pictures/PictureCodec.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string url (reinterpret_cast<const char*> (data), size);
    const auto payload = dataUrlPayload (url);
    const auto comma = url.find (',');

    if (comma == std::string::npos ? ! payload.empty() : payload != url.substr (comma + 1))
        std::abort();

    juce::MemoryBlock bytes;

    if (PictureCodec::decodeBase64 (payload, bytes))
    {
        // A payload that decodes is base64, which is ASCII: wrapped again, it reads the same.
        const auto stored = makeDataUrl ("image/jpeg", payload).toStdString();

        if (stored.rfind ("data:image/jpeg;base64,", 0) != 0 || dataUrlPayload (stored) != payload)
            std::abort();
    }

    return 0;
}
