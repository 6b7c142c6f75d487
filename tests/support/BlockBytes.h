#pragma once

#include <juce_core/juce_core.h>
#include <memory>
#include <optional>
#include <stdexcept>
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

    struct SavedPicture
    {
        std::string id;
        std::string bytes;
        bool operator== (const SavedPicture& other) const { return id == other.id && bytes == other.bytes; }
    };

    // A saved state block split into its fields by hand, from the layout alone (not the
    // plug-in's reader): u32 XML length, XML field ("VC2!", u32 text length, text, NUL), u32 JSON
    // length, JSON text, u32 picture count, then per picture its id, NUL, u32 byte count and bytes.
    struct SavedBlock
    {
        std::string xmlText;                    // without its NUL
        std::unique_ptr<juce::XmlElement> xml;  // null when the text does not parse
        std::string json;
        std::vector<SavedPicture> pictures;
        bool complete = false;                  // nothing follows the last picture
    };

    // Throws std::runtime_error where a field runs past the end or the XML field is not JUCE's
    // binary XML.
    inline SavedBlock parseSavedBlock (const juce::MemoryBlock& block)
    {
        const auto bytes = toBytes (block);
        size_t at = 0;

        auto u32 = [&]
        {
            if (bytes.size() - at < 4)
                throw std::runtime_error ("short");

            juce::uint32 v = 0;

            for (int i = 0; i < 4; ++i)
                v |= (juce::uint32) bytes[at + (size_t) i] << (8 * i);

            at += 4;
            return v;
        };

        auto take = [&] (size_t n)
        {
            if (bytes.size() - at < n)
                throw std::runtime_error ("short");

            std::string s (reinterpret_cast<const char*> (bytes.data() + at), n);
            at += n;
            return s;
        };

        SavedBlock saved;
        const auto xmlField = take (u32());

        if (xmlField.size() < 9 || xmlField.substr (0, 4) != "VC2!" || xmlField.back() != '\0')
            throw std::runtime_error ("xml field");

        saved.xmlText = xmlField.substr (8, xmlField.size() - 9);
        saved.xml = juce::XmlDocument::parse (juce::String::fromUTF8 (saved.xmlText.data(), (int) saved.xmlText.size()));
        saved.json = take (u32());

        for (auto count = u32(); count > 0; --count)
        {
            SavedPicture picture;

            while (at < bytes.size() && bytes[at] != 0)
                picture.id.push_back ((char) bytes[at++]);

            take (1);
            picture.bytes = take (u32());
            saved.pictures.push_back (std::move (picture));
        }

        saved.complete = at == bytes.size();
        return saved;
    }

    // The same, or nothing when the block does not read to its very end.
    inline std::optional<SavedBlock> readSavedBlock (const juce::MemoryBlock& block)
    {
        try
        {
            auto saved = parseSavedBlock (block);

            if (saved.complete)
                return saved;
        }
        catch (const std::runtime_error&)
        {
        }

        return std::nullopt;
    }
}
