/*
 * Answers the web view's requests from a zip archive embedded in the library. A request path
 * becomes an entry name, the archive is searched for it, and the entry's bytes go out with a MIME
 * type chosen by extension. The archive reader is shared by all requests, while each one opens its
 * own entry stream. Debug builds also pass in an opener for a page on disk, used only when the
 * archive has no index page.
 */
#include "webui/WebResourceProvider.h"

#include "KelvoroWebUiData.h"

#include <algorithm>
#include <unordered_map>

namespace
{
constexpr auto indexName = "index.html";
constexpr auto htmlMimeType = "text/html";

// The embedded archive, read in place: the stream does not copy the library's bytes and the
// reader reads the central directory once. Members go in reverse order, the reader first.
struct EmbeddedArchive
{
    juce::MemoryInputStream stream { KelvoroWebUiData::Archive_zip,
                                     static_cast<size_t> (KelvoroWebUiData::Archive_zipSize),
                                     false };
    juce::ZipFile reader { &stream, false };
};

EmbeddedArchive& embeddedArchive()
{
    // Built by the first call, and once only even if several threads arrive together, as C++
    // guarantees for local statics.
    static EmbeddedArchive archive;
    return archive;
}
} // namespace

//==============================================================================
std::optional<juce::WebBrowserComponent::Resource> provideResource (const juce::String& path)
{
   #if JUCE_DEBUG
    return resourceFromArchive (*archiveReader(), path, openFallbackPage);
   #else
    return resourceFromArchive (*archiveReader(), path);
   #endif
}

juce::ZipFile* archiveReader()
{
    // The static keeps ownership; callers must not delete the pointer.
    return &embeddedArchive().reader;
}

//==============================================================================
juce::String entryNameForPath (const juce::String& path)
{
    if (path == "/")
        return indexName;

    // "/assets/app.js" becomes "assets/app.js". Only the first slash is cut, so folders inside the
    // archive stay part of the name.
    const auto slash = path.indexOfChar ('/');
    return slash < 0 ? juce::String() : path.substring (slash + 1);
}

std::optional<juce::WebBrowserComponent::Resource> resourceFromArchive (juce::ZipFile& archive,
                                                                        const juce::String& path,
                                                                        const FallbackPageOpener& openFallbackPageStream)
{
    const auto name = entryNameForPath (path);

    // An empty name or a folder entry has no file to serve.
    if (name.isEmpty() || name.endsWithChar ('/'))
        return std::nullopt;

    // Entries are tried in archive order, so the first of two with the same name is the one
    // served.
    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        const auto* entry = archive.getEntry (i);

        if (entry == nullptr || entry->filename != name)
            continue;

        const std::unique_ptr<juce::InputStream> stream (archive.createStreamForEntry (i));

        // An entry that exists but does not open ends the search with no resource; the fallback
        // page is not tried for it.
        if (stream == nullptr)
            return std::nullopt;

        return juce::WebBrowserComponent::Resource { readStreamBytes (*stream),
                                                     mimeTypeOf (extensionOfName (entry->filename).toLowerCase()) };
    }

    // Reached only when no entry matched. "/index.html" gets the fallback as well as "/", since
    // both give the same name.
    if (name == indexName && openFallbackPageStream != nullptr)
        if (auto stream = openFallbackPageStream())
            return juce::WebBrowserComponent::Resource { readStreamBytes (*stream), htmlMimeType };

    return std::nullopt;
}

const char* mimeTypeOf (const juce::String& extension)
{
    static const std::unordered_map<juce::String, const char*> mimeTypes {
        { "htm", "text/html" },
        { "html", "text/html" },
        { "txt", "text/plain" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "svg", "image/svg+xml" },
        { "ico", "image/vnd.microsoft.icon" },
        { "json", "application/json" },
        { "png", "image/png" },
        { "css", "text/css" },
        { "map", "application/json" },
        { "js", "text/javascript" },
        { "woff2", "font/woff2" },
    };

    // Lowercased here too, so that direct callers may pass "PNG". An unknown type is still served,
    // with empty text as its MIME type.
    const auto found = mimeTypes.find (extension.toLowerCase());
    return found != mimeTypes.end() ? found->second : "";
}

juce::String extensionOfName (const juce::String& name)
{
    const auto dot = name.lastIndexOfChar ('.');
    // A name without a dot
    return dot < 0 ? name : name.substring (dot + 1);
}

std::vector<std::byte> readStreamBytes (juce::InputStream& stream)
{
    // Rewinding first means a stream that was already partly read is still returned whole.
    stream.setPosition (0);
    const auto length = stream.getTotalLength();

    // A stream that cannot tell its length (none of ours) is read until it ends.
    if (length < 0)
    {
        juce::MemoryBlock block;
        stream.readIntoMemoryBlock (block);
        const auto* bytes = static_cast<const std::byte*> (block.getData());
        return { bytes, bytes + block.getSize() };
    }

    std::vector<std::byte> bytes (static_cast<size_t> (length));
    size_t filled = 0;

    while (filled < bytes.size())
    {
        // read takes an int, so each request is capped at 1 MiB, which keeps the cast in range. An
        // entry of 2.5 MiB takes at least three reads; a shorter read just leads to another round.
        const auto wanted = static_cast<int> (std::min<size_t> (bytes.size() - filled, 1 << 20));
        const auto got = stream.read (bytes.data() + filled, wanted);

        if (got <= 0)
            break;

        filled += static_cast<size_t> (got);
    }

    // A damaged entry ends early: serve what was read rather than trailing zeros.
    bytes.resize (filled);
    return bytes;
}

#if JUCE_DEBUG
//==============================================================================
// The module file is the library that holds this code (the program itself for a test).
juce::File findExamplesFolder()
{
    return findExamplesFolderFrom (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

// Climbs from the module file and at each level looks for a folder named "examples", either as the
// current path itself or beside it. From /a/b/lib.so it tries /a/b/examples, then /a/examples,
// then /examples.
juce::File findExamplesFolderFrom (const juce::File& moduleFile)
{
    constexpr auto examples = "examples";
    constexpr int maxSteps = 15;

    if (const auto beside = moduleFile.getSiblingFile (examples); beside.isDirectory())
        return beside;

    auto current = moduleFile;

    // The limit ends the climb, because the parent of a root folder is that root again.
    for (int step = 0; step < maxSteps; ++step)
    {
        if (current.getFileName() == examples)
            return current;

        if (const auto sibling = current.getSiblingFile (examples); sibling.isDirectory())
            return sibling;

        current = current.getParentDirectory();
    }

    // Nothing was found: this is just where the climb stopped, so callers must check that what
    // they want exists below it.
    return current;
}

std::unique_ptr<juce::InputStream> openFallbackPage()
{
    const auto page = findExamplesFolder().getChildFile ("Assets").getChildFile ("webviewplugin-gui-fallback.html");

    // Null here, as for a page that does not open, makes resourceFromArchive answer with no
    // resource.
    if (! page.existsAsFile())
        return nullptr;

    auto stream = std::make_unique<juce::FileInputStream> (page);
    return stream->openedOk() ? std::move (stream) : nullptr;
}
#endif
