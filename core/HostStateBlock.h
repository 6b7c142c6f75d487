#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The block of bytes the host keeps in its project for one instance:
//   XML length, XML block (copyXmlToBinary form), JSON length, JSON text, picture count,
//   then per picture: id, NUL, byte count, bytes. Integers are 32-bit little-endian.
// Writing and reading never throw and never trust a length beyond the bytes present.
namespace HostStateBlock
{
    struct Picture
    {
        juce::String id;
        juce::MemoryBlock bytes;   // empty: written with the byte count 0
    };

    // Replaces the content of the destination with the block.
    void write (juce::MemoryBlock& destination, const juce::MemoryBlock& xmlBlock,
                const std::string& json, const std::vector<Picture>& pictures);

    struct Contents
    {
        std::unique_ptr<juce::XmlElement> xml;   // none when the XML block does not read
        bool jsonPresent = false;                // a JSON length above 0 was given
        std::optional<std::string> json;         // none when absent or shorter than announced
        std::vector<Picture> pictures;           // entries with a byte count above 0, in block order
        int picturesWithBadIds = 0;              // entries skipped: their id is not UTF-8
    };

    // None when the block is refused as a whole (fewer than 4 bytes, XML length out of range).
    std::optional<Contents> read (const void* data, size_t size);

    // The XML element as copyXmlToBinary writes it, and back as getXmlFromBinary reads it.
    juce::MemoryBlock xmlToBinary (const juce::XmlElement& xml);
    std::unique_ptr<juce::XmlElement> xmlFromBinary (const void* data, size_t size);
}
