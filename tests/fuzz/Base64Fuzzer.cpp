// Base64 as the store reads and writes it must match juce::Base64 exactly: the same texts
// accepted, the same bytes out, and the same text written back.
#include "tests/fuzz/FuzzTarget.h"
#include "core/pictures/PictureCodec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    juce::MemoryBlock bytes;
    const bool accepted = PictureCodec::decodeBase64 (text, bytes);

    // JUCE reads its argument as UTF-8 text; only ASCII compares byte for byte (anything else is
    // outside the alphabet, which both refuse).
    bool ascii = true;

    for (const auto c : text)
        ascii = ascii && (unsigned char) c < 0x80 && c != 0;

    if (ascii)
    {
        juce::MemoryOutputStream expected;
        const bool juceAccepts = juce::Base64::convertFromBase64 (expected, juce::StringRef (text.c_str()));

        if (accepted != juceAccepts)
            std::abort();

        if (accepted && (bytes.getSize() != expected.getDataSize()
                         || (bytes.getSize() > 0 && std::memcmp (bytes.getData(), expected.getData(), bytes.getSize()) != 0)))
            std::abort();
    }
    else if (accepted)
    {
        std::abort();
    }

    // Writing the input's bytes back and forth.
    const auto encoded = PictureCodec::encodeBase64 (data, size);

    if (juce::String (encoded) != juce::Base64::toBase64 (data, size))
        std::abort();

    juce::MemoryBlock decoded;

    if (! PictureCodec::decodeBase64 (encoded, decoded) || decoded.getSize() != size
        || (size > 0 && std::memcmp (decoded.getData(), data, size) != 0))
        std::abort();

    return 0;
}
