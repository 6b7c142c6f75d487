/*
 * Maps each refusal to a fixed English sentence; the results are string literals, so the pointer
 * stays valid for the whole run.
 */
#include "core/pictures/PictureRefusal.h"

const char* describeRefusal (PictureRefusal refusal) noexcept
{
    // The limits are written out in the sentences: a change to PictureCodec::maxDataUrlLength (64
    // * 1024 * 1024) needs the "64 MB" changed too.
    switch (refusal)
    {
        case PictureRefusal::none:           return "";
        case PictureRefusal::dataUrlTooLong: return "The picture is too large: its data URL is longer than 64 MB";
        case PictureRefusal::notBase64:      return "The picture's data URL does not hold valid base64";
        case PictureRefusal::notPicture:     return "The picture is not a PNG, JPEG or GIF image";
        case PictureRefusal::damaged:        return "The picture is damaged and cannot be read";
        case PictureRefusal::sideTooLong:    return "The picture is too large: a side is longer than 65535 pixels";
        case PictureRefusal::tooManyPixels:  return "The picture is too large: a PNG or GIF may have at most 268 million pixels";
        case PictureRefusal::beyondBudget:   return "The picture is too large: decoding it would take more than 256 MB of memory";
    }

    // Reached only by a value outside the enumerators.
    return "";
}
