// Opening addresses from the page: only web addresses and the instance's own picture files, and
// never through a shell.
#include "editor/ExternalOpener.h"
#include "editor/NativeFunctions.h"
#include "tests/editor/EditorFixture.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

namespace
{
// A folder that lasts as long as this object. createTempFile only picks an unused name, so the
// constructor has to create the folder; the destructor removes it with its contents, also when an
// assertion ends a test early.
struct TemporaryFolder
{
    TemporaryFolder() { folder.createDirectory(); }
    ~TemporaryFolder() { folder.deleteRecursively(); }
    juce::File folder = juce::File::createTempFile ("opener");
};
} // namespace

TEST (ExternalOpener, OpensOnlyWebAddressesAndOwnPictureFiles)
{
    TemporaryFolder temporary;
    // The two folders are siblings, so the "/../outside/secret.txt" case below names a file that
    // really exists. Its refusal is then due to where it lies, not to its being missing.
    const auto pictures = temporary.folder.getChildFile ("instance");
    const auto outside = temporary.folder.getChildFile ("outside");
    pictures.createDirectory();
    outside.createDirectory();
    const auto picture = pictures.getChildFile ("2026-01-01_10-00-00-p1.jpg");
    const auto stranger = outside.getChildFile ("secret.txt");
    picture.replaceWithText ("jpeg");
    stranger.replaceWithText ("secret");
    // The link lies inside the picture folder but leads out of it, so comparing the path's text
    // alone would accept it.
    ASSERT_TRUE (stranger.createSymbolicLink (pictures.getChildFile ("link.jpg"), true));

    const auto injected = "https://example.invalid/$(touch " + temporary.folder.getFullPathName() + "/x)";
    const std::optional<juce::File> folder = pictures;

    // An empty "opened" means the address must be refused, and an empty "folder" means there is no
    // picture folder, which rules out every file address. The refused file cases include a missing
    // file, the folder itself, a path climbing out with "..", and a relative path.
    const struct { juce::String address; std::optional<juce::File> folder; std::optional<juce::String> opened; } cases[] = {
        { "https://example.invalid/a?b=c#d", folder, juce::String ("https://example.invalid/a?b=c#d") },
        { "http://example.invalid/", std::nullopt, juce::String ("http://example.invalid/") },
        { injected, folder, injected },   // one argument, never read by a shell
        { "HTTPS://example.invalid/", folder, std::nullopt },
        { "example.invalid", folder, std::nullopt },
        { "ftp://example.invalid/", folder, std::nullopt },
        { "javascript:alert(1)", folder, std::nullopt },
        { "", folder, std::nullopt },
        { "https://example.invalid/\nsecond line", folder, std::nullopt },
        { "file://" + picture.getFullPathName(), folder, picture.getFullPathName() },
        { "file://" + picture.getFullPathName(), std::nullopt, std::nullopt },
        { "FILE://" + picture.getFullPathName(), folder, std::nullopt },
        { "file://" + pictures.getFullPathName() + "/missing.jpg", folder, std::nullopt },
        { "file://" + pictures.getFullPathName(), folder, std::nullopt },
        { "file://" + pictures.getFullPathName() + "/../outside/secret.txt", folder, std::nullopt },
        { "file://" + stranger.getFullPathName(), folder, std::nullopt },
        { "file://" + pictures.getFullPathName() + "/link.jpg", folder, std::nullopt },
        { "file://relative/p1.jpg", folder, std::nullopt },
    };

    for (const auto& c : cases)
    {
        const auto command = ExternalOpener::commandFor (c.address, c.folder);
        // An assertion rather than an expectation, because the comparison below dereferences
        // c.opened whenever there is a command.
        ASSERT_EQ (command.has_value(), c.opened.has_value()) << c.address;
        if (command)
        {
            EXPECT_EQ (*command, juce::StringArray ("xdg-open", *c.opened)) << c.address;
        }
    }
}

TEST (ExternalOpener, StartsTheProgramWithoutAShell)
{
    TemporaryFolder temporary;
    // Through a shell this would make the files "a" and "b" instead.
    const juce::String literal ("a;touch b");

    ASSERT_TRUE (ExternalOpener::launchDetached ({ "touch", temporary.folder.getChildFile (literal).getFullPathName() }).wasOk());
    // The program runs on its own after launchDetached returns, so its file may appear a little
    // later.
    EXPECT_TRUE (TestEnvironment::waitUntil ([&] { return temporary.folder.getChildFile (literal).existsAsFile(); }));
    // Checked after the wait, when touch has already done its work. "b" would have no folder in
    // front of it and would land in the working directory, so "a" is the one to look for.
    EXPECT_FALSE (temporary.folder.getChildFile ("a").exists());

    // A program that is not found and an empty command both have to come back as failures.
    EXPECT_TRUE (ExternalOpener::launchDetached ({ "kelvoro-no-such-program" }).failed());
    EXPECT_TRUE (ExternalOpener::launchDetached ({}).failed());
}

// An executable file that the system cannot start is reported with the reason; a program that
// starts counts as started, whatever it does after.
TEST (ExternalOpener, AProgramThatCannotStartIsReported)
{
    TemporaryFolder temporary;

    // The first text is a valid shell script without a "#!" line. The kernel refuses it with
    // ENOEXEC, while a launcher that falls back to a shell would run it, so this case also rules
    // out such a fallback. In the second the file exists but its interpreter does not, which the
    // kernel reports as ENOENT. The third starts and then exits with a failure, which still counts
    // as started.
    const struct { const char* name; const char* text; std::optional<int> error; } cases[] = {
        { "no interpreter line", "printf started\n\n", ENOEXEC },
        { "a missing interpreter", "#!/kelvoro/no/such/shell\nexit 0\n", ENOENT },
        { "a program that fails once started", "#!/bin/false\n", std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto program = temporary.folder.getChildFile (juce::String (c.name).replaceCharacter (' ', '-'));
        // The line ending is given because JUCE writes "\r\n" by default, and the carriage return
        // would become part of the interpreter's name on the "#!" line.
        ASSERT_TRUE (program.replaceWithText (c.text, false, false, "\n"));
        ASSERT_TRUE (program.setExecutePermission (true));

        const auto launched = ExternalOpener::launchDetached ({ program.getFullPathName() });

        if (c.error)
        {
            EXPECT_TRUE (launched.failed());
            EXPECT_THAT (launched.getErrorMessage().toStdString(), ::testing::HasSubstr (std::strerror (*c.error)));
        }
        else
        {
            EXPECT_TRUE (launched.wasOk()) << launched.getErrorMessage();
        }
    }
}

// The editor's "openToExternal" with a stand-in for xdg-open on PATH that writes down what it got.
struct OpenToExternalTest : EditorTest
{
    void SetUp() override
    {
        EditorTest::SetUp();
        bin.createDirectory();
        record = temporary.folder.getChildFile ("opened.txt");
        bin.getChildFile ("xdg-open").replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record.getFullPathName() + "'\n",
                                                       false, false, "\n");
        bin.getChildFile ("xdg-open").setExecutePermission (true);
        oldPath = std::getenv ("PATH");
        setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    }

    void TearDown() override
    {
        // The environment belongs to the whole process, so without this later tests would still
        // search the deleted folder first.
        setenv ("PATH", oldPath.toRawUTF8(), 1);
        EditorTest::TearDown();
    }

    void open (const juce::String& address)
    {
        TestEnvironment::runOnMessageThread ([&] {
            for (auto& entry : makeNativeFunctions (*editor))
                if (entry.name.toString() == "openToExternal")
                    entry.function ({ address }, [] (juce::var) {});
        });
    }

    juce::StringArray opened()
    {
        // The wait ends as soon as the record exists. If nothing is opened it gives up after two
        // seconds, and the missing file reads as an empty list.
        TestEnvironment::waitUntil ([&] { return record.existsAsFile(); }, 2000);
        return juce::StringArray::fromLines (record.loadFileAsString().trimEnd());
    }

    // Must be declared before "bin", whose initialiser uses this folder; members are initialised
    // in the order of their declaration.
    TemporaryFolder temporary;
    juce::File bin = temporary.folder.getChildFile ("bin");
    juce::File record;
    juce::String oldPath;
};

TEST_F (OpenToExternalTest, WebAddressReachesTheHandlerUnchanged)
{
    const auto address = "https://example.invalid/$(touch " + temporary.folder.getFullPathName() + "/x)`id`;id";
    open ("HTTPS://example.invalid/");   // prefixes compare case-sensitively
    open ("ftp://example.invalid/");
    open (address);
    // Exactly one line is expected: the two refused addresses leave no trace, and the accepted one
    // arrives whole despite its space, backquotes and semicolon.
    EXPECT_EQ (opened(), juce::StringArray (address));
    EXPECT_FALSE (temporary.folder.getChildFile ("x").exists());
}

TEST_F (OpenToExternalTest, OwnPictureFileOpensByPath)
{
    TestEnvironment::runOnMessageThread ([&] {
        auto* settings = processor->appProperties.getUserSettings();
        // The settings have to be in place before the picture is added below, since that call
        // reads them to decide on saving.
        settings->setValue ("localSave", "1");
        settings->setValue ("localSaveFolder", temporary.folder.getChildFile ("saved").getFullPathName());
    });
    setTreeProperty ("mode", 2);
    // As the page's call does: on the message thread, which also re-reads the settings.
    TestEnvironment::runOnMessageThread ([&] { processor->addLocalPicture ("p1", pngDataUrl()); });

    const auto records = processor->getLocalPicturesJson();
    // Without a saved path there is nothing to open, so the test stops here and prints the
    // records.
    ASSERT_TRUE (records["p1"].contains ("local_path")) << records.dump();
    const auto path = juce::String (records["p1"]["local_path"].get<std::string>());

    open ("file://" + temporary.folder.getFullPathName() + "/opened.txt");   // not a picture file
    open ("file://" + path);
    EXPECT_EQ (opened(), juce::StringArray (path));
}

namespace
{
// The inode of the socket that listens on this TCP port, from the kernel's tables; 0 if none.
unsigned long listeningSocketInode (int port)
{
    // Both tables are searched because a socket opened for IPv6 is listed only in the second, even
    // when it takes IPv4 connections too.
    for (const auto* table : { "/proc/net/tcp", "/proc/net/tcp6" })
    {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        for (const auto& line : juce::StringArray::fromLines (juce::File (table).loadFileAsString()))
        {
            // The columns are padded with runs of spaces, which split into empty strings. With
            // those removed the column numbers are fixed: 1 is the local address, 3 the state, 9
            // the inode.
            auto fields = juce::StringArray::fromTokens (line, " ", "");
            fields.removeEmptyStrings();

            // State 0A is "listening". The port is the hexadecimal part after the last colon:
            // "0100007F:5BA0" gives 23456. The heading line drops out because its fourth field is
            // not 0A.
            if (fields.size() > 9 && fields[3] == "0A"
                && fields[1].fromLastOccurrenceOf (":", false, false).getHexValue32() == port)
                return (unsigned long) fields[9].getLargeIntValue();
        }
    }

    return 0;
}

// Whether the process has a descriptor of that socket open; none when its descriptors cannot
// be read (the process is gone).
std::optional<bool> holdsSocket (pid_t pid, unsigned long inode)
{
    // The kernel shows each open descriptor here as a symbolic link, and for a socket the link's
    // text is "socket:[inode]".
    const auto folder = "/proc/" + std::to_string (pid) + "/fd";
    const std::unique_ptr<DIR, int (*) (DIR*)> descriptors (::opendir (folder.c_str()), ::closedir);

    // Kept apart from false, so that a process that has already ended cannot pass for one that
    // holds no socket.
    if (descriptors == nullptr)
        return std::nullopt;

    const auto wanted = "socket:[" + std::to_string (inode) + "]";
    bool held = false;

    while (const auto* entry = ::readdir (descriptors.get()))
    {
        // readlink adds no terminating zero. The zeroed array, with one byte held back from the
        // length, makes sure there is one.
        char target[128] {};

        // The entries "." and ".." are not links, so readlink fails on them and they are skipped.
        if (::readlink ((folder + "/" + entry->d_name).c_str(), target, sizeof (target) - 1) > 0 && wanted == target)
            held = true;
    }

    return held;
}
} // namespace

// The opened program may run long after the plug-in has gone: it must hold none of the host's
// descriptors (the receiver's listening socket among them) and live in a session of its own.
TEST_F (OpenToExternalTest, TheOpenedProgramKeepsNothingOfTheHost)
{
    processor->instanceNumber = 23456;
    processor->enableLocal();
    const int port = processor->localPort;
    ASSERT_NE (port, 0);

    const auto pidFile = temporary.folder.getChildFile ("opener.pid");
    // The number is written to a ".part" file and then renamed, so the wait below never finds a
    // file that is still empty. exec replaces the shell with sleep under the same process number,
    // which keeps the recorded process alive while it is examined.
    bin.getChildFile ("xdg-open").replaceWithText ("#!/bin/sh\necho $$ > '" + pidFile.getFullPathName() + ".part'\n"
                                                   "mv '" + pidFile.getFullPathName() + ".part' '" + pidFile.getFullPathName() + "'\n"
                                                   "exec sleep 60\n", false, false, "\n");
    bin.getChildFile ("xdg-open").setExecutePermission (true);
    open ("https://example.invalid/");
    ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return pidFile.existsAsFile(); }));
    const auto opener = (pid_t) pidFile.loadFileAsString().trim().getIntValue();
    // Text that is not a number reads as 0, and kill with 0 would signal this test's own process
    // group. The check has to come before the clean-up object below is made.
    ASSERT_GT (opener, 1);
    // Ends the sleeping program on every way out of the test, including a failed assertion. The
    // pointer value 1 is never used as an address; it is there because unique_ptr calls its
    // deleter only for a non-null pointer.
    const std::unique_ptr<void, std::function<void (void*)>> stopOpener ((void*) 1, [opener] (void*) { ::kill (opener, SIGKILL); });

    EXPECT_NE (::getsid (opener), ::getsid (0));

    // The listening socket, as this process holds it, is nowhere among the opener's descriptors.
    const auto listening = listeningSocketInode (port);
    ASSERT_NE (listening, 0u) << "nothing listens on port " << port;
    // Proves that the lookup works: this process must be seen holding the socket, or not finding
    // it in the opener would mean nothing.
    ASSERT_EQ (holdsSocket (::getpid(), listening), std::optional<bool> (true));
    // Expects a definite false, so the opener's descriptors must have been readable, not merely
    // absent.
    EXPECT_EQ (holdsSocket (opener, listening), std::optional<bool> (false));
}
