#include "core/DataUrlText.h"

juce::String makeDataUrl (std::string_view mimeType, std::string_view base64Payload)
{
    std::string text;
    text.reserve (5 + mimeType.size() + 8 + base64Payload.size());
    text.append ("data:").append (mimeType).append (";base64,").append (base64Payload);

    // Base64 and the MIME types the store writes are ASCII, so the bytes are valid UTF-8 as
    // they stand.
    return juce::String (juce::CharPointer_UTF8 (text.data()), juce::CharPointer_UTF8 (text.data() + text.size()));
}
