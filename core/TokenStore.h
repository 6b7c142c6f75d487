#pragma once

#include "core/TokenSealer.h"

// The stored form of the login token: the marker, then the sealed UTF-8 bytes in base64.
// Files written before sealing existed hold the token in the clear; that form is still read.
namespace TokenStore
{
    inline const juce::String marker { "kvsealed1:" };

    // The empty token is stored as the empty text; a token that cannot be sealed is not stored.
    juce::String toStoredForm (const juce::String& token, TokenSealer& sealer);

    // The empty token when the stored value cannot be opened here.
    juce::String fromStoredForm (const juce::String& stored, TokenSealer& sealer);
}
