#pragma once

#include <juce_graphics/juce_graphics.h>
#include <string>

// Turns a received picture (the base64 payload of its data URL) into what the store keeps.
// Pictures that are only kept scaled down are decoded straight at a reduced size (JPEG) or
// scaled while their rows are read (PNG), which saves most of the decoding and scaling work.
// Scaling uses PictureScaler's tent filter, so the stored picture is the same on every path.
namespace PictureIntake
{
    struct Picture
    {
        juce::MemoryBlock bytes;     // the payload decoded, exactly as received
        juce::Image full;            // the picture at its own size, when asked for
        juce::Image stored;          // what the store keeps: scaled to the limit if one is given
        juce::String storedDataUrl;  // "data:image/jpeg;base64," and the JPEG of `stored`

        bool isValid() const { return stored.isValid(); }
    };

    // maxDimension 0 or below: no scaling. An invalid result when the payload is no base64,
    // no PNG, JPEG or GIF, or a picture beyond the size limits.
    Picture fromPayload (const std::string& payload, int maxDimension, bool keepFullSize);

}
