#pragma once

// Why a picture was not taken, in words the sender can act on: the receiver answers a refused
// post with this text. The editor's error toast keeps its one general message.
enum class PictureRefusal
{
    none,
    dataUrlTooLong,   // the data URL is beyond the receiver's body limit
    notBase64,        // the data URL's payload does not decode
    notPicture,       // the bytes are no PNG, JPEG or GIF
    damaged,          // the picture's headers or data cannot be read
    sideTooLong,      // a side beyond what the decoders read (65535 pixels)
    tooManyPixels,    // a PNG or GIF with more pixels than one decode reads at full size
    beyondBudget      // decoding it would take more memory than one decode may
};

// A short sentence for the sender; empty for none.
const char* describeRefusal (PictureRefusal refusal) noexcept;
