#pragma once

#include <juce_graphics/juce_graphics.h>
#include <cmath>
#include <vector>

// Small pictures in the forms the store receives them.
namespace PictureFixtures
{
    inline juce::MemoryBlock encode (juce::ImageFileFormat& format, int width, int height, bool withAlpha = false)
    {
        juce::Image image (withAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
        juce::Graphics g (image);
        g.setColour (juce::Colours::orange.withAlpha (withAlpha ? 0.5f : 1.0f));
        g.fillEllipse (0.0f, 0.0f, (float) width, (float) height);
        juce::MemoryOutputStream out;
        format.writeImageToStream (image, out);
        return out.getMemoryBlock();
    }

    inline juce::MemoryBlock png (int width, int height, bool withAlpha = false)
    {
        juce::PNGImageFormat format;
        return encode (format, width, height, withAlpha);
    }

    inline juce::MemoryBlock jpeg (int width, int height)
    {
        juce::JPEGImageFormat format;
        return encode (format, width, height);
    }

    // A JPEG of noise, which does not compress: about `bytes` long.
    inline juce::MemoryBlock noisyJpeg (size_t bytes)
    {
        const int side = (int) std::sqrt ((double) bytes / 0.8);
        juce::Image image (juce::Image::RGB, side, side, false);
        juce::Random random (7);

        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint32) random.nextInt() | 0xff000000u));

        juce::MemoryOutputStream out;
        juce::JPEGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    }

    // A JPEG whose header reads (format and size) but whose first Huffman table is bogus, so
    // that only a decode refuses it.
    inline juce::MemoryBlock jpegWithBogusHuffmanTable (int width, int height)
    {
        auto bytes = jpeg (width, height);
        auto* b = static_cast<juce::uint8*> (bytes.getData());

        for (size_t i = 2; i + 21 < bytes.getSize(); ++i)
        {
            if (b[i] == 0xff && b[i + 1] == 0xc4)
            {
                // The counts of the 16 code lengths: far more codes than a table may hold.
                for (size_t n = 0; n < 16; ++n)
                    b[i + 5 + n] = 0xff;

                break;
            }
        }

        return bytes;
    }

    // A 1x1 GIF: JUCE reads GIF but cannot write it.
    inline juce::MemoryBlock gif()
    {
        static const unsigned char bytes[] = {
            'G', 'I', 'F', '8', '9', 'a', 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xff, 0xff, 0xff,
            0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00,
            0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b
        };
        return { bytes, sizeof (bytes) };
    }

    // Damaged copies of good picture bytes, as a sender or a damaged project may hand them
    // over: every even round cut short at a random length, every odd one with a few random
    // bytes changed. Each copy is exactly sized, so a read past its end is a sanitizer error.
    template <typename UseCopy>
    void forEachDamagedCopy (const juce::MemoryBlock& good, int rounds, int seed, UseCopy&& useCopy)
    {
        juce::Random random (seed);

        for (int round = 0; round < rounds; ++round)
        {
            std::vector<juce::uint8> bytes (static_cast<const juce::uint8*> (good.getData()),
                                            static_cast<const juce::uint8*> (good.getData()) + good.getSize());
            const bool cutShort = round % 2 == 0;

            if (cutShort)
                bytes.resize ((size_t) random.nextInt ((int) good.getSize()));
            else
                for (int flips = 0; flips < 1 + random.nextInt (8); ++flips)
                    bytes[(size_t) random.nextInt ((int) bytes.size())] = (juce::uint8) random.nextInt (256);

            const std::vector<juce::uint8> exact (bytes.begin(), bytes.end());
            useCopy (exact, cutShort, round);
        }
    }

    inline juce::String base64 (const juce::MemoryBlock& bytes)
    {
        return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
    }

    inline juce::String dataUrl (const juce::String& mime, const juce::MemoryBlock& bytes)
    {
        return "data:" + mime + ";base64," + base64 (bytes);
    }
}
