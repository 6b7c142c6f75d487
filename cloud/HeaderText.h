#pragma once

#include <juce_core/juce_core.h>

// A header name or value that cannot end its line early: CR or LF in it would let the text
// that follows (for example a login token) add header lines of its own to a request.
bool isSafeHeaderText (const juce::String& text);
