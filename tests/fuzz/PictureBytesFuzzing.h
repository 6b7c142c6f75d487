#pragma once

#include "core/pictures/PictureIntake.h"
#include "core/pictures/StoredPicture.h"

#include <cstdint>
#include <cstdlib>

// Picture bytes through every door the store has: the check a restored or downloaded picture
// gets, the intake of a received one (scaled to the local limit and unscaled), and the decode
// for the full-screen viewer. The intake takes nothing the check refuses, and refuses what the
// check takes only for want of budget (its pixels are larger); what both take has one size.
inline void fuzzPictureBytes (const std::uint8_t* data, std::size_t size)
{
    const juce::MemoryBlock bytes (data, size);
    const auto checked = StoredPicture::ofBytes (bytes);

    for (const int limit : { 2268, 0 })
    {
        const auto picture = PictureIntake::fromBytes (bytes, limit);

        if (picture.isValid() && ! checked.isValid())
            std::abort();

        if (checked.isValid() && ! picture.isValid() && picture.refusal != PictureRefusal::beyondBudget)
            std::abort();

        if (picture.isValid()
            && (picture.received.getWidth() != checked.getWidth() || picture.received.getHeight() != checked.getHeight()))
            std::abort();
    }

    if (checked.isValid() && ! checked.decode().isValid())
        std::abort();
}
