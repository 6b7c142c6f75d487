#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// How a native function reads the page's positional arguments. A position beyond the end of
// the list reads like a JSON null: the empty text, 0 or none.
namespace NativeArguments
{
    // A text unchanged, a whole number as its digits, true "1", false "0", null "".
    juce::String text (const juce::Array<juce::var>& arguments, int position);

    // A number truncated toward zero, a text by its leading integer (0 without one), true 1,
    // false 0, null 0.
    int number (const juce::Array<juce::var>& arguments, int position);

    // None for null or a missing argument, otherwise the text form.
    std::optional<juce::String> optionalText (const juce::Array<juce::var>& arguments, int position);
}
