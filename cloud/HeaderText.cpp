/*
 * True for empty text and for text without CR or LF.
 */
#include "cloud/HeaderText.h"

bool isSafeHeaderText (const juce::String& text)
{
    return ! text.containsAnyOf ("\r\n");
}
