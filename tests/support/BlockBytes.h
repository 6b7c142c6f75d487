#pragma once

#include <juce_core/juce_core.h>
#include <string>
#include <vector>

// Byte-level helpers for tests that build or take apart the state block by hand.
namespace BlockBytes
{
    using Bytes = std::vector<unsigned char>;

    inline Bytes toBytes (const juce::MemoryBlock& block)
    {
        const auto* p = static_cast<const unsigned char*> (block.getData());
        return Bytes (p, p + block.getSize());
    }

    // Little-endian, as the block stores its lengths and counts.
    inline void putInt (Bytes& out, juce::uint32 v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back ((unsigned char) (v >> (8 * i)));
    }

    inline void putText (Bytes& out, const std::string& text, bool nul = false)
    {
        out.insert (out.end(), text.begin(), text.end());

        if (nul)
            out.push_back (0);
    }
}
