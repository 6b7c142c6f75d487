#pragma once

#include "core/pictures/PictureRefusal.h"

#include <juce_graphics/juce_graphics.h>
#include <memory>

//==============================================================================
// A picture as the store keeps it: its encoded bytes (JPEG, PNG or GIF) and its size, never its
// pixels. A 12 MP phone picture is 1-2 MB this way against 48 MB decoded; pixels are made only
// where they are shown (decode) and dropped with the image. Copies share the bytes, so a copy
// taken under stateLock costs nothing, and the bytes never change once stored.
class StoredPicture
{
public:
    StoredPicture() = default;   // no picture

    // Bytes known to decode, with the size their decode gives.
    StoredPicture (juce::MemoryBlock encodedBytes, int width, int height);

    // The bytes as they are when they decode as a picture, else no picture (and why, when asked):
    // refused by the same rules as a full decode, without making any pixels (a JPEG is read at
    // libjpeg's smallest scale, which meets the same damage; a PNG or GIF row by row), sized as
    // its decoder reads it. Any thread; costs a fraction of a full decode for a JPEG.
    static StoredPicture ofBytes (juce::MemoryBlock bytes, PictureRefusal* refusal = nullptr);

    // The same for bytes kept in a saved project: a check that cannot run (it throws, as for want
    // of memory) keeps the bytes, at the size their header declares, so that a moment of memory
    // pressure loses no picture; only bytes that are no picture are dropped.
    static StoredPicture ofSavedBytes (juce::MemoryBlock bytes);

    // The longest side a JPEG can have (libjpeg writes none longer).
    static constexpr int maxJpegSide = 65500;

    // The image in the stored form: JPEG at the encoder's default quality. No picture for an
    // invalid image, or one with a side beyond maxJpegSide.
    static StoredPicture ofImage (const juce::Image& image);

    bool isValid() const noexcept                    { return bytes != nullptr; }
    int getWidth() const noexcept                    { return width; }
    int getHeight() const noexcept                   { return height; }

    // The encoded bytes; an empty block for no picture.
    const juce::MemoryBlock& getBytes() const noexcept;

    // "data:image/jpeg;base64," and the bytes, whatever their format: the form the store makes
    // for its own pictures and for downloaded ones.
    juce::String toJpegDataUrl() const;

    // The pixels, made now; an invalid image for no picture or bytes that do not decode.
    juce::Image decode() const;

private:
    StoredPicture (std::shared_ptr<const juce::MemoryBlock> sharedBytes, int width, int height);

    std::shared_ptr<const juce::MemoryBlock> bytes;
    int width = 0, height = 0;
};
