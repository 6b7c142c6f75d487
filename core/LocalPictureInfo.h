#pragma once

#include <juce_core/juce_core.h>
#include <optional>

// What the processor records of a picture received in local mode.
struct LocalPictureInfo
{
    juce::String insertedAt;                 // UTC, "%Y-%m-%dT%H:%M:%SZ"
    juce::String type;                       // "picture"
    std::optional<juce::String> description; // no value: no description
    int position = 0;                        // display order, 0 first
};
