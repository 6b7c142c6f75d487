#pragma once

#include <juce_core/juce_core.h>
#include <string_view>

// "data:" + MIME type + ";base64," + payload as one juce::String, the text copied once: a
// picture's data URL runs to megabytes, and juce::String's conversion from std::string reads
// it a character at a time.
juce::String makeDataUrl (std::string_view mimeType, std::string_view base64Payload);
