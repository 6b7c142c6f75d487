#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Serves the page to the editor's web view from the zip archive compiled into the library.
// Safe to call from any thread: the archive reader guards its stream with its own lock.

//==============================================================================
// The editor's resource provider: the archive entry for a request path ("/" is "index.html"),
// or none. Debug builds answer "/" with the developer fallback page when the archive has no
// "index.html".
std::optional<juce::WebBrowserComponent::Resource> provideResource (const juce::String& path);

// The reader over the embedded archive, created on first use and kept until the module unloads.
juce::ZipFile* archiveReader();

//==============================================================================
// The pieces of provideResource, for any archive.

// "index.html" for "/", otherwise the text after the first "/"; empty when there is no "/".
juce::String entryNameForPath (const juce::String& path);

using FallbackPageOpener = std::function<std::unique_ptr<juce::InputStream>()>;

// The entry whose name equals the path's entry name exactly (case and all), with the MIME type of
// its extension. A root request that finds no "index.html" is answered with the page that
// openFallbackPageStream gives, when there is one.
std::optional<juce::WebBrowserComponent::Resource> resourceFromArchive (juce::ZipFile& archive,
                                                                        const juce::String& path,
                                                                        const FallbackPageOpener& openFallbackPageStream = {});

// The MIME type of a file extension, in any letter case; the empty text for an unknown one.
const char* mimeTypeOf (const juce::String& extension);

// The text after the last "." of a file name; a name without "." is returned whole.
juce::String extensionOfName (const juce::String& name);

// The whole stream from its start.
std::vector<std::byte> readStreamBytes (juce::InputStream& stream);

#if JUCE_DEBUG
//==============================================================================
// The developer fallback page: Assets/webviewplugin-gui-fallback.html in JUCE's examples folder,
// looked for from the module file upwards. Debug builds only; a shipped archive has its page.

juce::File findExamplesFolder();
juce::File findExamplesFolderFrom (const juce::File& moduleFile);
std::unique_ptr<juce::InputStream> openFallbackPage();
#endif
