#pragma once

#include <juce_core/juce_core.h>

// The settings file on disk: JUCE's XML properties form, read through the strict reader and
// written the way juce::PropertiesFile writes it, so that older builds and this one read each
// other's files:
//   <PROPERTIES> <VALUE name="KEY" val="TEXT"/> ... </PROPERTIES>
// Only this XML form is read (JUCE also takes binary and compressed forms, whatever the options
// say). Every value is written as text, also one that looks like XML (JUCE writes such a value as
// an element); an element value that an older build wrote reads as its XML text.
namespace SettingsFileFormat
{
    struct Contents
    {
        enum class Status
        {
            missing,   // no file, or an empty one: nothing there to lose
            damaged,   // a file that does not read as the XML form
            read
        };

        Status status = Status::missing;
        juce::StringPairArray values;   // the file's values when read (may be none)
    };

    Contents read (const juce::File& file, bool ignoreCaseOfKeys);
    Contents readText (const void* data, size_t size, bool ignoreCaseOfKeys);

    // The file's text for these values.
    juce::String toText (const juce::StringPairArray& values);

    // Written to a temporary file beside it and moved over it, so a reader sees the old or the
    // new file, never a part. False when the file could not be written.
    bool write (const juce::File& file, const juce::StringPairArray& values);
}
