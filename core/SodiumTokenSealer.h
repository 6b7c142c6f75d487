#pragma once

#include "core/TokenSealer.h"

// Seals with an authenticated cipher (XSalsa20-Poly1305) under a key derived from a random
// per-user key file, readable only by its owner, and this machine's id.
class SodiumTokenSealer : public TokenSealer
{
public:
    explicit SodiumTokenSealer (juce::File keyFileToUse);

    std::optional<juce::MemoryBlock> seal (const juce::MemoryBlock& plain) override;
    std::optional<juce::MemoryBlock> unseal (const juce::MemoryBlock& sealed) override;

    // ~/.config/Kelvoro/token.key: outside the settings folder, which other instances watch.
    static juce::File defaultKeyFile();

private:
    // Reads the key, creating the key file first when there is none.
    std::optional<juce::MemoryBlock> loadKey (bool createIfMissing);

    const juce::File keyFile;
};
