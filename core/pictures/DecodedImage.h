#pragma once

#include "core/pictures/PictureRefusal.h"

#include <juce_graphics/juce_graphics.h>

// What a decoder gives: the pixels (none when only checked), the whole picture's upright size
// as the decoder itself read it, or why it refused the picture.
struct DecodedImage
{
    juce::Image image;
    int fullWidth = 0, fullHeight = 0;
    PictureRefusal refusal = PictureRefusal::none;

    static DecodedImage refused (PictureRefusal why) { return { {}, 0, 0, why }; }
    bool decodes() const noexcept  { return refusal == PictureRefusal::none; }
    bool isValid() const noexcept  { return decodes() && image.isValid(); }
};

// How far a decoder goes, the same for every format.
struct DecodeRequest
{
    enum class Kind
    {
        fitted,         // scaled down so that neither side exceeds maxDimension (0 or below: whole)
        withinBudget,   // whole, or as large as the decode budget allows (for showing it)
        check           // read through to find damage, no pixels kept
    };

    Kind kind = Kind::fitted;
    int maxDimension = 0;

    static DecodeRequest fitted (int maxDimension) { return { Kind::fitted, maxDimension }; }
    static DecodeRequest whole()                   { return { Kind::fitted, 0 }; }
    static DecodeRequest withinBudget()            { return { Kind::withinBudget, 0 }; }
    static DecodeRequest check()                   { return { Kind::check, 0 }; }
};
