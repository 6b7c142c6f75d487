// Picture-file names, matching and the ids allowed near the file system; setting numbers.
#include "core/PictureFiles.h"
#include "core/SettingNumber.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TEST (PictureFiles, AcceptsOnlyPlainNames)
{
    // A picture id becomes part of a file name. Separators, ".." anywhere, a leading "~" and
    // control characters including 0x7f are refused, while single dots and letters beyond ASCII
    // are fine.
    const struct { juce::String id; bool plain; } pictureIds[] = {
        { "3f2a9c1e-5b7d-4e8f-9a0b-1c2d3e4f5a6b", true },
        { "IMG_0042", true },
        { "a.b", true },
        { "caf\xc3\xa9", true },
        { "", false },
        { "a/b", false },
        { "a\\b", false },
        { "..", false },
        { "a..b", false },
        { "~root", false },
        { "tab\there", false },
        { juce::String ("nul") + juce::String::charToString (0x7f), false },
    };

    for (const auto& c : pictureIds)
        EXPECT_EQ (PictureFiles::isPlainPictureId (c.id), c.plain) << c.id;

    // An instance id is exactly 32 lower-case hexadecimal digits, the form that juce::Uuid's
    // toString gives. It names a folder, so capitals, a missing digit or a path are refused.
    const struct { juce::String id; bool ours; } instanceIds[] = {
        { "0123456789abcdef0123456789abcdef", true },
        { "0123456789ABCDEF0123456789ABCDEF", false },
        { "0123456789abcdef0123456789abcde", false },
        { "../0123456789abcdef0123456789ab", false },
        { "", false },
        { ".", false },
    };

    for (const auto& c : instanceIds)
        EXPECT_EQ (PictureFiles::isInstanceId (c.id), c.ours) << c.id;

    const juce::String ours = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE (PictureFiles::instanceFolder ("/data/pictures", ours).has_value());
    EXPECT_EQ (PictureFiles::instanceFolder ("/data/pictures", ours)->getFullPathName(), "/data/pictures/" + ours);
    // The base folder must be an absolute path. For a relative or empty one, or for a bad instance
    // id, the result is an empty optional and not some fallback folder.
    EXPECT_FALSE (PictureFiles::instanceFolder ("relative/pictures", ours).has_value());
    EXPECT_FALSE (PictureFiles::instanceFolder ("", ours).has_value());
    EXPECT_FALSE (PictureFiles::instanceFolder ("/data/pictures", "..").has_value());
}

TEST (PictureFiles, NamesMatchOnlyTheirOwnPicture)
{
    // juce::Time counts months from 0, so 5 is June and is written as 06. The last argument asks
    // for local time, which is also what the file name shows.
    const juce::Time time (2025, 5, 30, 14, 5, 9, 0, true);
    EXPECT_EQ (PictureFiles::fileName (time, "ab", "png"), "2025-06-30_14-05-09-ab.png");

    // A name matches if a time stamp of the right shape is followed by exactly the id, one dot and
    // an extension without further dots. For "ab.tar.gz" the rest after "ab." still holds a dot,
    // so it is no match, while "a.b.png" does belong to the id "a.b".
    const struct { const char* name; const char* id; bool matches; } cases[] = {
        { "2025-06-30_14-05-09-ab.png", "ab", true },
        { "2025-06-30_14-05-09-ab.jpeg", "ab", true },
        { "2025-06-30_14-05-09-xaby.png", "ab", false },
        { "2025-06-30_14-05-09-xaby.png", "xaby", true },
        { "2025-06-30_14-05-09-ab.png", "b", false },
        { "2025-06-30_14-05-09-ab.tar.gz", "ab", false },
        { "2025-06-30_14-05-09-ab.", "ab", false },
        { "2025-06-30_14-05-09-ab", "ab", false },
        { "2025-06-30-14-05-09_ab.png", "ab", false },
        { "2025-06-30_14-05-09-a.b.png", "a.b", true },
        { "2025-06-30_14-05-09-ab.png", "2025", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PictureFiles::isFileOf (c.name, c.id), c.matches) << c.name << " / " << c.id;
}

TEST (PictureFiles, ListsAFolderOnceInNameOrder)
{
    const auto folder = TestEnvironment::home().getChildFile ("listing");
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());

    // The later file is created first, so the order checked below can't come from the order of
    // creation. The file in "sub" has a matching name and must still be left out, because the
    // listing does not descend.
    for (auto name : { "2025-06-30_14-05-10-ab.png", "2025-06-30_14-05-09-ab.gif", "2025-06-30_14-05-09-cd.png",
                       ".hidden", "sub/2025-06-30_14-05-09-ab.png" })
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("x"));

    const PictureFiles::Listing listing (folder);
    const auto files = listing.filesOf ("ab");
    ASSERT_EQ (files.size(), 2u);
    EXPECT_EQ (files[0].getFileName(), "2025-06-30_14-05-09-ab.gif");
    EXPECT_EQ (files[1].getFileName(), "2025-06-30_14-05-10-ab.png");
    // A missing folder gives an empty listing, not an error.
    EXPECT_TRUE (PictureFiles::Listing (folder.getChildFile ("missing")).filesOf ("ab").empty());

    EXPECT_FALSE (PictureFiles::removeIfEmpty (folder));
    EXPECT_TRUE (folder.exists());
    EXPECT_TRUE (folder.getChildFile ("sub").deleteRecursively());
    EXPECT_FALSE (PictureFiles::removeIfEmpty (folder)); // .hidden keeps it
}

// A program the host starts while a picture file is being written holds no descriptor of it. The
// file is a FIFO here, so that the write waits, with the file open, until the test reads it.
TEST (PictureFiles, AFileBeingWrittenIsNotInheritedByProgramsStartedMeanwhile)
{
    // The name must be free, since mkfifo fails on a path that exists.
    const auto fifo = TestEnvironment::home().getChildFile ("tmp").getNonexistentChildFile ("picture", ".fifo");
    fifo.getParentDirectory().createDirectory();
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const std::string bytes ((size_t) 1 << 20, 'p');   // more than the FIFO holds
    std::thread writer ([&] { PictureFiles::writeFile (fifo, bytes.data(), bytes.size()); });

    // Opening a FIFO for reading waits for a writer and the other way round, so the two threads
    // meet here. O_CLOEXEC keeps this descriptor out of the child, where it would look just like
    // the writer's, as both lead to the same FIFO.
    const int reader = ::open (fifo.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (reader, 0);
    char first[4096];
    ASSERT_GT (::read (reader, first, sizeof (first)), 0);   // the writer has the file open now

    // The child has to live long enough for its descriptors to be looked at; it is killed right
    // after that.
    char sleep[] = "sleep", seconds[] = "600";
    char* argv[] = { sleep, seconds, nullptr };
    pid_t child = -1;
    // No file actions or attributes are passed, so the child gets every descriptor that is not
    // marked close-on-exec.
    ASSERT_EQ (::posix_spawnp (&child, "sleep", nullptr, nullptr, argv, environ), 0);

    bool inherited = false;

    // On Linux each entry in this folder is a link to the file behind one open descriptor of the
    // child.
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/" + juce::String (child) + "/fd"), false, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
        inherited = inherited || entry.getFile().getLinkedTarget() == fifo;

    ::kill (child, SIGKILL);
    ::waitpid (child, nullptr, 0);

    // The writer is still blocked with most of its data. Reading until it closes its end lets it
    // finish; without this the join would wait forever.
    while (::read (reader, first, sizeof (first)) > 0) {}
    writer.join();
    ::close (reader);

    EXPECT_FALSE (inherited);
}

TEST (PictureFiles, WritesWholeFilesAndReplacesOnlyWhenAllIsWritten)
{
    // A fresh folder, so that the count of its entries below shows any leftover file.
    const auto folder = TestEnvironment::home().getChildFile ("tmp").getNonexistentChildFile ("written", "");
    ASSERT_TRUE (folder.createDirectory());
    const auto target = folder.getChildFile ("picture.png");
    const std::string bytes (100000, 'q');

    // The old text is longer than the new one, so a write that did not cut the file would leave a
    // visible tail.
    ASSERT_TRUE (target.replaceWithText ("an older, longer file than the one written over it, by a long way"));
    ASSERT_TRUE (PictureFiles::writeFile (target, "short", 5));
    EXPECT_EQ (target.loadFileAsString(), "short");

    ASSERT_TRUE (PictureFiles::writeChecked (target, bytes.data(), bytes.size()));
    EXPECT_EQ (target.loadFileAsString().toStdString(), bytes);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);   // no temporary left

    // A missing parent folder is reported as a failure and is not created by the write.
    EXPECT_FALSE (PictureFiles::writeFile (folder.getChildFile ("missing/picture.png"), "x", 1));
}

TEST (SettingNumber, ReadsLikeAtolWithinTheIntRange)
{
    // Leading white space and one sign are skipped, then digits are read up to the first other
    // character: "  42px" gives 42. In "- 5" no digit follows the sign, so it is 0. Values beyond
    // int stop at its limits. The lowest int is written as a subtraction because 2147483648 itself
    // does not fit in an int.
    const std::pair<const char*, int> cases[] = {
        { "2268", 2268 }, { "  42px", 42 }, { "+7", 7 }, { "-12", -12 }, { "", 0 }, { "abc", 0 },
        { "\t\n 9", 9 }, { "- 5", 0 }, { "99999999999999999999", 2147483647 }, { "-99999999999999999999", -2147483647 - 1 },
        { "2147483647", 2147483647 }, { "2147483648", 2147483647 },
    };

    for (const auto& [text, value] : cases)
        EXPECT_EQ (parseSettingNumber (text), value) << text;
}
