#pragma once

#include <juce_core/juce_core.h>
#include <optional>
#include <vector>

// Where a local picture's files live and how they are named: one folder per plug-in instance
// inside the user's save folder, one file per save named "<local time>-<id>.<extension>".
// Ids come from outside (the host's project, the network), so nothing here ever names a path
// outside that folder.
namespace PictureFiles
{
    // Only names the program itself gives an instance: 32 lower-case hexadecimal digits.
    bool isInstanceId (const juce::String& instanceId);

    // A picture id that is a plain file name part: no separators, no "..", no control
    // characters, no "~" first, not empty.
    bool isPlainPictureId (const juce::String& pictureId);

    // The instance folder, or none when the save folder is not absolute or the instance id is
    // not one of ours.
    std::optional<juce::File> instanceFolder (const juce::String& saveFolder, const juce::String& instanceId);

    // "%Y-%m-%d_%H-%M-%S" of the local time, "-", the id, ".", the extension.
    juce::String fileName (juce::Time localTime, const juce::String& pictureId, const juce::String& extension);

    // Whether a file name is one of the picture's files: 19 characters, "-", the id exactly,
    // ".", an extension without a further ".".
    bool isFileOf (const juce::String& fileName, const juce::String& pictureId);

    // The files directly inside a folder, listed once and sorted by name.
    class Listing
    {
    public:
        explicit Listing (const juce::File& folder);

        // The picture's files, in name order.
        std::vector<juce::File> filesOf (const juce::String& pictureId) const;

    private:
        std::vector<juce::File> files;
    };

    // Writes the bytes to the file (created, or emptied first) and flushes them to the disk; false
    // when any of it fails. The file is opened close-on-exec: a program that the host starts
    // meanwhile never holds it.
    bool writeFile (const juce::File& file, const void* data, size_t size);

    // Writes the bytes under a temporary name and moves them into place only when every byte
    // reached the disk, so a full disk is reported, never a cut-off picture.
    bool writeChecked (const juce::File& target, const void* data, size_t size);

    // Removes the folder only when it is empty at that instant: a file being written meanwhile
    // keeps it.
    bool removeIfEmpty (const juce::File& folder);
}
