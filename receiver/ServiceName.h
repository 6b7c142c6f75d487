#pragma once

#include <juce_core/juce_core.h>

// The DNS-SD instance name of a receiver: the instance number, "-", then the track title,
// with the title shortened (never split inside a character) so that the name fits the 63 bytes
// of UTF-8 that DNS-SD allows an instance name; a longer name would not be registered at all.
juce::String makeServiceName (juce::uint16 instanceNumber, const juce::String& trackTitle);

constexpr int maxServiceNameBytes = 63;
