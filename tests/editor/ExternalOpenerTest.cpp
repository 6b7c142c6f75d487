// Opening addresses from the page: only web addresses and the instance's own picture files, and
// never through a shell.
#include "editor/ExternalOpener.h"
#include "editor/NativeFunctions.h"
#include "tests/editor/EditorFixture.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Removes the folder with all its contents at the end of the scope, also when a failed ASSERT
// leaves the test early.
struct TemporaryFolder
{
    TemporaryFolder() { folder.createDirectory(); }
    ~TemporaryFolder() { folder.deleteRecursively(); }
    // createTempFile only picks an unused name, which is why the constructor still has to make the
    // directory.
    juce::File folder = juce::File::createTempFile ("opener");
};
} // namespace

TEST (ExternalOpener, OpensOnlyWebAddressesAndOwnPictureFiles)
{
    TemporaryFolder temporary;
    const auto pictures = temporary.folder.getChildFile ("instance");
    const auto outside = temporary.folder.getChildFile ("outside");
    pictures.createDirectory();
    outside.createDirectory();
    const auto picture = pictures.getChildFile ("2026-01-01_10-00-00-p1.jpg");
    const auto stranger = outside.getChildFile ("secret.txt");
    picture.replaceWithText ("jpeg");
    stranger.replaceWithText ("secret");
    // The link sits inside the allowed folder but leads out of it, so checking the address's path
    // alone would let it through.
    ASSERT_TRUE (stranger.createSymbolicLink (pictures.getChildFile ("link.jpg"), true));

    const auto injected = "https://example.invalid/$(touch " + temporary.folder.getFullPathName() + "/x)";
    const std::optional<juce::File> folder = pictures;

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
        // Stops the test on a mismatch, because the comparison below would otherwise read an empty
        // optional.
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

    ASSERT_TRUE (ExternalOpener::launchDetached ({ "touch", temporary.folder.getChildFile (literal).getFullPathName() }));
    // The launch does not wait for the program to finish, so the file may appear a little later.
    EXPECT_TRUE (TestEnvironment::waitUntil ([&] { return temporary.folder.getChildFile (literal).existsAsFile(); }));
    EXPECT_FALSE (temporary.folder.getChildFile ("a").exists());

    // A program that cannot be started is reported to the caller, although the launch is detached.
    EXPECT_FALSE (ExternalOpener::launchDetached ({ "kelvoro-no-such-program" }));
    EXPECT_FALSE (ExternalOpener::launchDetached ({}));
}

// The editor's "openToExternal" with a stand-in for xdg-open on PATH that writes down what it got.
struct OpenToExternalTest : EditorTest
{
    void SetUp() override
    {
        EditorTest::SetUp();
        bin.createDirectory();
        record = temporary.folder.getChildFile ("opened.txt");
        // Writes each argument on its own line and appends, so an extra launch or a split address
        // shows up as extra lines. The explicit "\n" matters: JUCE would write "\r\n" by default,
        // and the carriage return would become part of the interpreter's name.
        bin.getChildFile ("xdg-open").replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record.getFullPathName() + "'\n",
                                                       false, false, "\n");
        bin.getChildFile ("xdg-open").setExecutePermission (true);
        oldPath = std::getenv ("PATH");
        // Placed in front of the old PATH, the script is found before any real xdg-open, while
        // touch, mv and sleep can still be found.
        setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    }

    void TearDown() override
    {
        // PATH belongs to the whole process. Left changed, it would point later tests at a deleted
        // folder.
        setenv ("PATH", oldPath.toRawUTF8(), 1);
        EditorTest::TearDown();
    }

    // Looks the function up by name in the table made for the page and ignores its reply. If no
    // entry has that name, nothing is opened.
    void open (const juce::String& address)
    {
        TestEnvironment::runOnMessageThread ([&] {
            for (auto& entry : makeNativeFunctions (*editor))
                if (entry.name.toString() == "openToExternal")
                    entry.function ({ address }, [] (juce::var) {});
        });
    }

    // Waits up to two seconds for the record to appear and gives an empty array if it never does.
    // The final line break is trimmed because it would count as an empty last line.
    juce::StringArray opened()
    {
        TestEnvironment::waitUntil ([&] { return record.existsAsFile(); }, 2000);
        return juce::StringArray::fromLines (record.loadFileAsString().trimEnd());
    }

    TemporaryFolder temporary;
    // Initialised from the folder above, so it has to stay declared after it.
    juce::File bin = temporary.folder.getChildFile ("bin");
    juce::File record;
    juce::String oldPath;
};

TEST_F (OpenToExternalTest, WebAddressReachesTheHandlerUnchanged)
{
    const auto address = "https://example.invalid/$(touch " + temporary.folder.getFullPathName() + "/x)`id`;id";
    // The refused addresses go first: had one reached the script, its line would stand beside the
    // expected one.
    open ("HTTPS://example.invalid/");   // prefixes compare case-sensitively
    open ("ftp://example.invalid/");
    open (address);
    EXPECT_EQ (opened(), juce::StringArray (address));
    EXPECT_FALSE (temporary.folder.getChildFile ("x").exists());
}

TEST_F (OpenToExternalTest, OwnPictureFileOpensByPath)
{
    TestEnvironment::runOnMessageThread ([&] {
        auto* settings = processor->appProperties.getUserSettings();
        settings->setValue ("localSave", "1");
        settings->setValue ("localSaveFolder", temporary.folder.getChildFile ("saved").getFullPathName());
    });
    setTreeProperty ("mode", 2);
    // As the page's call does: on the message thread, which also re-reads the settings.
    TestEnvironment::runOnMessageThread ([&] { processor->addLocalPicture ("p1", pngDataUrl()); });

    const auto records = processor->getLocalPicturesJson();
    ASSERT_TRUE (records["p1"].contains ("local_path")) << records.dump();
    const auto path = juce::String (records["p1"]["local_path"].get<std::string>());

    // This file is in the temporary folder but outside "saved", where the pictures go.
    open ("file://" + temporary.folder.getFullPathName() + "/opened.txt");   // not a picture file
    open ("file://" + path);
    EXPECT_EQ (opened(), juce::StringArray (path));
}

namespace
{
// Tries to bind the port on all interfaces. SO_REUSEADDR lets the bind pass over old connections
// that are still winding down, but on Linux it still fails while another socket listens there.
bool portIsFree (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_ANY);
    const bool bound = ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
    ::close (fd);
    return bound;
}
} // namespace

// The opened program may run long after the plug-in has gone: it must hold none of the host's
// descriptors (the receiver's listening socket among them) and live in a session of its own.
TEST_F (OpenToExternalTest, TheOpenedProgramKeepsNothingOfTheHost)
{
    processor->instanceNumber = 23456;
    processor->enableLocal();
    const int port = processor->localPort;
    // Binding to port 0 takes any free port, so with 0 the final check would pass without proving
    // anything.
    ASSERT_NE (port, 0);

    const auto pidFile = temporary.folder.getChildFile ("opener.pid");
    // The process number is written under another name and then moved into place, so the waiting
    // test cannot read a half-written file. With exec, sleep takes over the shell's process and
    // keeps the number that was recorded.
    bin.getChildFile ("xdg-open").replaceWithText ("#!/bin/sh\necho $$ > '" + pidFile.getFullPathName() + ".part'\n"
                                                   "mv '" + pidFile.getFullPathName() + ".part' '" + pidFile.getFullPathName() + "'\n"
                                                   "exec sleep 60\n", false, false, "\n");
    bin.getChildFile ("xdg-open").setExecutePermission (true);
    open ("https://example.invalid/");
    ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return pidFile.existsAsFile(); }));
    const auto opener = (pid_t) pidFile.loadFileAsString().trim().getIntValue();
    // An unreadable number parses as 0, and kill with 0 would signal the test's own process group.
    ASSERT_GT (opener, 1);
    // Serves only as a scope guard: the pointer is never followed and just has to be non-null for
    // the deleter to run. It ends the sleeping program even if a later check fails.
    const std::unique_ptr<void, std::function<void (void*)>> stopOpener ((void*) 1, [opener] (void*) { ::kill (opener, SIGKILL); });

    EXPECT_NE (::getsid (opener), ::getsid (0));

    // The editor goes before the processor it was opened on. The sleeping program is still running
    // at this point, so a listening socket it had inherited would keep the port taken.
    editor.reset();
    processor.reset();
    EXPECT_TRUE (portIsFree (port));
}
