#pragma once

#include <juce_core/juce_core.h>

// A number kept as text in the settings, read the way atol reads it (leading white space, an
// optional sign, the leading digits; 0 without digits), but held to the int range.
int parseSettingNumber (const juce::String& text);
