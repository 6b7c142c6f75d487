/*
 * Checks how a request path becomes bytes and a mime type. Small zip archives built in memory pin
 * down the lookup, the fallback page and the helpers that split paths and names, mostly as tables
 * of input and expected answer. The archive embedded in the build is then read through
 * provideResource, following the references found in its own page. Debug builds also test the
 * upward search for an examples folder, in a temporary directory tree.
 */
#include "webui/WebResourceProvider.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Entries = std::vector<std::pair<juce::String, std::string>>;

std::string textOf (const std::vector<std::byte>& bytes)
{
    return { reinterpret_cast<const char*> (bytes.data()), bytes.size() };
}

// An archive made in memory with JUCE's own zip writer.
class TestArchive
{
public:
    // Writes the entries to a zip in memory and opens it for reading. The builder owns the entry
    // streams and reads them in writeToStream, so the archive is complete only after that call.
    explicit TestArchive (const Entries& entries)
    {
        juce::ZipFile::Builder builder;

        for (const auto& [name, content] : entries)
            builder.addEntry (new juce::MemoryInputStream (content.data(), content.size(), true), 9, name, juce::Time());

        juce::MemoryOutputStream out (bytes, false);
        builder.writeToStream (out, nullptr);
        // Flushing trims the block to the bytes written; before that it may be larger than the
        // archive.
        out.flush();
        stream = std::make_unique<juce::MemoryInputStream> (bytes, false);
        reader = std::make_unique<juce::ZipFile> (*stream);
    }

    juce::ZipFile& zip() { return *reader; }

private:
    // The stream reads this block without a copy and the reader uses the stream, so the order of
    // these members matters: they are destroyed in reverse, reader first.
    juce::MemoryBlock bytes;
    std::unique_ptr<juce::MemoryInputStream> stream;
    std::unique_ptr<juce::ZipFile> reader;
};

const Entries pageEntries {
    { "index.html", "<html>index</html>" },
    { "assets/index-Ab1.js", "console.log(1)" },
    { "assets/index-Ab1.css", "a{}" },
    { "kelvoro.svg", "<svg/>" },
    { "assets/SHOUT.CSS", "b{}" },
    { "README", "read me" },
    { "map", "{}" },
    { "data.bin", "01" },
};

struct PathCase
{
    const char* path;
    // No value means that the path must give no resource; the mime type of such a row is not
    // compared.
    std::optional<std::string> body;
    const char* mimeType;
};

// Names the case after its path in test listings instead of its bytes.
void PrintTo (const PathCase& c, std::ostream* out)
{
    *out << "\"" << c.path << "\"";
}

class ArchivePaths : public ::testing::TestWithParam<PathCase> {};

TEST_P (ArchivePaths, AreServedByExactEntryName)
{
    TestArchive archive (pageEntries);
    const auto& [path, body, mimeType] = GetParam();

    const auto resource = resourceFromArchive (archive.zip(), path);

    // Stops the case on a mismatch, so the body is dereferenced below only when it has a value.
    ASSERT_EQ (resource.has_value(), body.has_value()) << path;
    if (resource.has_value())
    {
        EXPECT_EQ (textOf (resource->data), *body) << path;
        EXPECT_EQ (resource->mimeType, juce::String (mimeType)) << path;
    }
}

// Entry names match by exact case, while the extension's case is ignored: "/assets/shout.css"
// finds nothing, yet "/assets/SHOUT.CSS" is text/css. Dot segments are not resolved, and
// "//index.html" fails because only the first slash is dropped, leaving "/index.html". A resource
// of unknown type is still served, with an empty mime type.
INSTANTIATE_TEST_SUITE_P (Table, ArchivePaths, ::testing::Values (
    PathCase { "/", "<html>index</html>", "text/html" },
    PathCase { "/index.html", "<html>index</html>", "text/html" },
    PathCase { "/assets/index-Ab1.js", "console.log(1)", "text/javascript" },
    PathCase { "/assets/index-Ab1.css", "a{}", "text/css" },
    PathCase { "/kelvoro.svg", "<svg/>", "image/svg+xml" },
    PathCase { "/assets/SHOUT.CSS", "b{}", "text/css" },
    PathCase { "/README", "read me", "" },
    PathCase { "/map", "{}", "application/json" },
    PathCase { "/data.bin", "01", "" },
    PathCase { "/Index.html", std::nullopt, "" },
    PathCase { "/ASSETS/index-Ab1.js", std::nullopt, "" },
    PathCase { "/assets/shout.css", std::nullopt, "" },
    PathCase { "index.html", std::nullopt, "" },
    PathCase { "", std::nullopt, "" },
    PathCase { "/missing.js", std::nullopt, "" },
    PathCase { "//index.html", std::nullopt, "" },
    PathCase { "/assets/../index.html", std::nullopt, "" },
    PathCase { "/assets/./index-Ab1.js", std::nullopt, "" },
    PathCase { "/assets/", std::nullopt, "" }));

//==============================================================================
TEST (FallbackPage, AnswersTheRootOfAnArchiveWithoutIndex)
{
    TestArchive archive (Entries { { "kelvoro.svg", "<svg/>" } });
    int opened = 0;
    const FallbackPageOpener opener = [&opened]
    {
        ++opened;
        return std::make_unique<juce::MemoryInputStream> ("<p>fallback</p>", 15, true);
    };

    const auto root = resourceFromArchive (archive.zip(), "/", opener);
    ASSERT_TRUE (root.has_value());
    EXPECT_EQ (textOf (root->data), "<p>fallback</p>");
    EXPECT_EQ (root->mimeType, "text/html");

    // Only the root falls back: another missing path gives nothing and leaves the opener's count
    // at 1.
    EXPECT_FALSE (resourceFromArchive (archive.zip(), "/other.html", opener).has_value());
    EXPECT_EQ (opened, 1);
}

TEST (FallbackPage, MissingMeansNoResource)
{
    TestArchive archive (Entries { { "kelvoro.svg", "<svg/>" } });

    // Both ways of having no fallback end alike: no opener given, and an opener that returns a
    // null stream.
    EXPECT_FALSE (resourceFromArchive (archive.zip(), "/").has_value());
    EXPECT_FALSE (resourceFromArchive (archive.zip(), "/", [] { return std::unique_ptr<juce::InputStream>(); }).has_value());
}

TEST (FallbackPage, IsNotUsedWhenTheArchiveHasIndex)
{
    TestArchive archive (pageEntries);
    bool opened = false;

    // The opener records its call, which shows that it is not even tried when index.html exists.
    const auto root = resourceFromArchive (archive.zip(), "/", [&opened] { opened = true; return std::unique_ptr<juce::InputStream>(); });

    ASSERT_TRUE (root.has_value());
    EXPECT_EQ (textOf (root->data), "<html>index</html>");
    EXPECT_FALSE (opened);
}

//==============================================================================
TEST (MimeTypes, TableAndLetterCase)
{
    // The input is a bare extension in any letter case, so the full name "index.html" is unknown.
    // Unknown input gives an empty string, not null, which EXPECT_STREQ would tell apart.
    const std::vector<std::pair<const char*, const char*>> cases {
        { "htm", "text/html" }, { "html", "text/html" }, { "txt", "text/plain" }, { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" }, { "svg", "image/svg+xml" }, { "ico", "image/vnd.microsoft.icon" },
        { "json", "application/json" }, { "png", "image/png" }, { "css", "text/css" },
        { "map", "application/json" }, { "js", "text/javascript" }, { "woff2", "font/woff2" },
        { "JS", "text/javascript" }, { "Svg", "image/svg+xml" },
        { "", "" }, { "exe", "" }, { "mjs", "" }, { "index.html", "" },
    };

    for (const auto& [extension, mimeType] : cases)
        EXPECT_STREQ (mimeTypeOf (extension), mimeType) << extension;
}

TEST (ExtensionOfName, TextAfterTheLastDot)
{
    // A name without a dot counts as its own extension. That is why the entry "map" is served as
    // application/json, while "README" yields an extension with no known type.
    const std::vector<std::pair<const char*, const char*>> cases {
        { "index.html", "html" }, { "assets/index-Ab1.min.js", "js" }, { "README", "README" },
        { "name.", "" }, { ".hidden", "hidden" }, { "", "" },
    };

    for (const auto& [name, extension] : cases)
        EXPECT_EQ (extensionOfName (name), juce::String (extension)) << name;
}

TEST (EntryNameForPath, RootIsIndexAndTheRestFollowsTheFirstSlash)
{
    // Everything up to and including the first slash is dropped, so "x/y" gives "y" and "//a"
    // keeps its second slash. A path without a slash gives an empty name.
    const std::vector<std::pair<const char*, const char*>> cases {
        { "/", "index.html" }, { "/index.html", "index.html" }, { "/assets/a.js", "assets/a.js" },
        { "//a", "/a" }, { "x/y", "y" }, { "nothing", "" }, { "", "" },
    };

    for (const auto& [path, name] : cases)
        EXPECT_EQ (entryNameForPath (path), juce::String (name)) << path;
}

TEST (ReadStreamBytes, ReadsTheWholeStreamFromItsStart)
{
    juce::MemoryInputStream stream ("abcdef", 6, false);
    // Moved off the start on purpose: reading from the current position would give only "ef".
    stream.setPosition (4);

    EXPECT_EQ (textOf (readStreamBytes (stream)), "abcdef");
}

//==============================================================================
// The archive the build embedded: everything index.html refers to is there, with its type.
TEST (EmbeddedArchive, ServesThePageAndEverythingItLoads)
{
    ASSERT_NE (archiveReader(), nullptr);
    // Two calls must give the same reader, so it is kept between them.
    EXPECT_EQ (archiveReader(), archiveReader());

    const auto root = provideResource ("/");
    ASSERT_TRUE (root.has_value());
    EXPECT_EQ (root->mimeType, "text/html");

    const auto html = textOf (root->data);
    const std::vector<std::pair<std::string, juce::String>> expected {
        { "src=\"/assets/index-", "text/javascript" },
        { "href=\"/assets/index-", "text/css" },
        { "href=\"/", "image/svg+xml" },
    };

    std::vector<std::string> references;
    // Collects each attribute value that starts with a slash. In src="/a.js" the match is at 3,
    // the value starts at 5 and the closing quote is at 10, so 10 - 3 - 2 = 5 characters are
    // taken: "/a.js".
    for (size_t at = html.find ("=\"/"); at != std::string::npos; at = html.find ("=\"/", at + 1))
        references.push_back (html.substr (at + 2, html.find ('"', at + 2) - at - 2));
    ASSERT_EQ (references.size(), 3u) << html;

    std::vector<juce::String> mimeTypes;
    for (const auto& reference : references)
    {
        const auto resource = provideResource (reference);
        ASSERT_TRUE (resource.has_value()) << reference;
        EXPECT_FALSE (resource->data.empty()) << reference;
        mimeTypes.push_back (resource->mimeType);
    }

    // Sorted so that the order of the references in the page does not matter, while a missing or
    // doubled type still fails.
    std::sort (mimeTypes.begin(), mimeTypes.end());
    EXPECT_EQ (mimeTypes, (std::vector<juce::String> { "image/svg+xml", "text/css", "text/javascript" }));
    // The page itself and its three references make four entries, so a further file in the archive
    // fails here.
    EXPECT_EQ (archiveReader()->getNumEntries(), 4);
}

#if JUCE_DEBUG
//==============================================================================
class ExamplesFolder : public ::testing::Test
{
protected:
    void SetUp() override { root.createDirectory(); }
    void TearDown() override { root.deleteRecursively(); }

    juce::File folder (const char* relativePath)
    {
        auto result = root.getChildFile (relativePath);
        result.createDirectory();
        return result;
    }

    // This only picks an unused name; SetUp makes the directory. Each test has a fixture object,
    // and so a root, of its own.
    juce::File root = juce::File::createTempFile ("examples-search");
};

TEST_F (ExamplesFolder, BesideTheModule)
{
    const auto examples = folder ("a/b/examples");
    // The module file is never created: the search needs just its path.
    EXPECT_EQ (findExamplesFolderFrom (folder ("a/b").getChildFile ("Kelvoro.so")), examples);
}

TEST_F (ExamplesFolder, BesideAnAncestor)
{
    const auto examples = folder ("examples");
    EXPECT_EQ (findExamplesFolderFrom (folder ("a/b/c").getChildFile ("Kelvoro.so")), examples);
}

TEST_F (ExamplesFolder, AnAncestorItself)
{
    // Here the module lies inside the examples folder, so climbing from "build" through "Plugins"
    // arrives at the folder itself.
    const auto examples = folder ("examples");
    folder ("examples/Plugins/build");
    EXPECT_EQ (findExamplesFolderFrom (examples.getChildFile ("Plugins/build/Kelvoro.so")), examples);
}

TEST_F (ExamplesFolder, NoneWithinFifteenStepsGivesTheLastFolderReached)
{
    // The first step up from the file reaches d20 and the fifteenth reaches d6, as 21 - 15 = 6. A
    // failed search thus still returns a folder, so a caller cannot take the result as proof that
    // examples were found.
    const auto deep = folder ("d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16/d17/d18/d19/d20");
    EXPECT_EQ (findExamplesFolderFrom (deep.getChildFile ("Kelvoro.so")), root.getChildFile ("d1/d2/d3/d4/d5/d6"));
}
#endif
} // namespace
