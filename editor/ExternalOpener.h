#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Opening an address from the page with the system's default handler. The page is outside
// input: only web addresses and this instance's own picture files are opened, and the handler
// is started with an argument list, never through a shell.
namespace ExternalOpener
{
    // The command that opens the address, or none when it must not be opened. "http://" and
    // "https://" addresses (case-sensitive prefixes) go to the handler as they are; a "file://"
    // address must name an existing file directly inside the picture folder, and the handler gets
    // that file's path.
    std::optional<juce::StringArray> commandFor (const juce::String& address,
                                                 const std::optional<juce::File>& pictureFolder);

    // Starts the program (looked up on PATH) with these arguments and waits only until it runs.
    // A failure (no such program, no process, or an exec that failed: a file that is no
    // program, a missing interpreter) carries the reason.
    juce::Result launchDetached (const juce::StringArray& command);
}
