#pragma once

#include "core/pictures/PictureRefusal.h"
#include "core/pictures/StoredPicture.h"

#include <juce_graphics/juce_graphics.h>
#include <string>

// Turns a received picture (the base64 payload of its data URL, or downloaded bytes) into what
// the store keeps. The picture is decoded once, straight at a reduced size (JPEG) or scaled
// while its rows are read (PNG), which saves most of the decoding and scaling work; scaling
// uses PictureScaler's tent filter, so the stored picture is the same on every path. The
// full-size copy is the received bytes themselves, never decoded here.
namespace PictureIntake
{
    struct Picture
    {
        StoredPicture received;      // the bytes exactly as received, at their own size
        StoredPicture stored;        // what the store keeps: JPEG, scaled to the limit if one is given
        juce::String storedDataUrl;  // "data:image/jpeg;base64," and the JPEG of `stored`
        PictureRefusal refusal = PictureRefusal::none;   // why there is no picture

        bool isValid() const { return stored.isValid(); }
    };

    struct Decoded
    {
        juce::Image image;              // scaled to the limit if one is given
        std::pair<int, int> fullSize;   // the width and height of the whole picture
        PictureRefusal refusal = PictureRefusal::none;
    };

    // The pixels of what the store keeps, decoded only as far as that size needs. maxDimension
    // 0 or below: no scaling. An invalid image when the bytes are no PNG, JPEG or GIF, are
    // damaged, or would take more than the decode budget.
    Decoded decodeScaled (const juce::MemoryBlock& bytes, int maxDimension);

    // The picture as the store keeps it, by the rules of decodeScaled.
    Picture fromBytes (juce::MemoryBlock bytes, int maxDimension);

    // The same for a data URL's payload; also invalid when the payload is no base64.
    Picture fromPayload (const std::string& payload, int maxDimension);
}
