#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <vector>

class KelvoroAudioProcessorEditor;

// The functions the page calls by name, in the order the editor registers them. Each converts
// its arguments, runs one action and completes exactly once; nothing it does can throw out.
struct NativeFunctionEntry
{
    juce::Identifier name;
    juce::WebBrowserComponent::NativeFunction function;
};

std::vector<NativeFunctionEntry> makeNativeFunctions (KelvoroAudioProcessorEditor& editor);

// The settings the page may change through "editAppProperty"; any other key is ignored.
bool isPageEditableSetting (const juce::String& key);
