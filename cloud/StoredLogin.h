#pragma once

#include <juce_core/juce_core.h>

class KelvoroAudioProcessor;

// The login as the user settings hold it: the token in its sealed form. The text changes with
// every logout and every new login (storing the same token again keeps it), and reading it
// touches no file, so a job can check under the state lock that the login it works for stands.
juce::String readStoredLogin (KelvoroAudioProcessor& processor);

// The token inside a stored login, empty when it cannot be opened. May read the sealing key
// from disk: never under the state lock.
juce::String tokenOfStoredLogin (const juce::String& storedLogin);
