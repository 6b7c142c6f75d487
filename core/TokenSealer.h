#pragma once

#include <juce_core/juce_core.h>
#include <memory>
#include <optional>

// Seals secrets so that only the same user on the same machine can open them again.
// Windows uses the system's per-user data protection; elsewhere a per-user key file.
class TokenSealer
{
public:
    virtual ~TokenSealer() = default;

    virtual std::optional<juce::MemoryBlock> seal (const juce::MemoryBlock& plain) = 0;

    // None when the data was sealed by someone else, elsewhere, or was changed.
    virtual std::optional<juce::MemoryBlock> unseal (const juce::MemoryBlock& sealed) = 0;

    static std::unique_ptr<TokenSealer> createForCurrentUser();
};
