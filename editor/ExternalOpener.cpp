#include "editor/ExternalOpener.h"

#if JUCE_LINUX || JUCE_BSD
 #include <sys/resource.h>
 #include <sys/syscall.h>
 #include <sys/wait.h>
 #include <fcntl.h>
 #include <unistd.h>
 #include <cerrno>
 #include <cstring>
 #include <string>
 #include <vector>

extern char** environ;
#endif

namespace ExternalOpener
{
namespace
{
bool hasControlCharacter (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return true;

    return false;
}

#if JUCE_LINUX || JUCE_BSD
// The program as execvp would find it on PATH, or empty.
std::string programPath (const juce::String& name)
{
    if (name.containsChar ('/'))
        return access (name.toRawUTF8(), X_OK) == 0 ? name.toStdString() : std::string();

    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", ""))
    {
        const auto candidate = (folder.isEmpty() ? juce::String (".") : folder) + "/" + name;

        if (access (candidate.toRawUTF8(), X_OK) == 0 && ! juce::File (candidate).isDirectory())
            return candidate.toStdString();
    }

    return {};
}

// One past the highest descriptor the process may have open.
int descriptorLimit()
{
    rlimit limit {};

    if (getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 1024 * 1024)
        return (int) limit.rlim_cur;

    return 1024 * 1024;
}

// Between fork and exec: every descriptor but the standard three and `keep` goes
// (async-signal-safe).
void closeInheritedDescriptors (int limit, int keep)
{
   #ifdef SYS_close_range
    const auto closeRange = [] (unsigned first, unsigned last) { return first > last || syscall (SYS_close_range, first, last, 0u) == 0; };
    const auto kept = (unsigned) keep;

    if (kept < 3u ? closeRange (3u, ~0u) : closeRange (3u, kept - 1u) && closeRange (kept + 1u, ~0u))
        return;
   #endif

    for (int fd = 3; fd < limit; ++fd)
        if (fd != keep)
            close (fd);
}

juce::Result startFailure (const std::string& program, int error)
{
    return juce::Result::fail ("Could not start " + juce::String (program) + ": " + juce::String (std::strerror (error)));
}

// Between fork and exec: hands errno to the parent through the pipe (async-signal-safe).
void reportError (int pipeEnd, int error)
{
    while (write (pipeEnd, &error, sizeof (error)) < 0 && errno == EINTR) {}
}
#endif

std::optional<juce::File> ownPictureFile (const juce::String& path, const std::optional<juce::File>& pictureFolder)
{
    if (! pictureFolder.has_value() || ! juce::File::isAbsolutePath (path) || path.contains ("/../") || path.endsWith ("/.."))
        return std::nullopt;

    const juce::File file (path);

    // Compared after resolving links, so a link inside the folder cannot lead out of it.
    const auto real = file.getLinkedTarget();

    if (file.getParentDirectory() != *pictureFolder || real.getParentDirectory() != pictureFolder->getLinkedTarget()
        || ! real.existsAsFile())
        return std::nullopt;

    return file;
}
} // namespace

std::optional<juce::StringArray> commandFor (const juce::String& address, const std::optional<juce::File>& pictureFolder)
{
    if (hasControlCharacter (address))
        return std::nullopt;

    if (address.startsWith ("http://") || address.startsWith ("https://"))
        return juce::StringArray { "xdg-open", address };

    if (address.startsWith ("file://"))
        if (const auto file = ownPictureFile (address.substring (7), pictureFolder))
            return juce::StringArray { "xdg-open", file->getFullPathName() };

    return std::nullopt;
}

juce::Result launchDetached (const juce::StringArray& command)
{
   #if JUCE_LINUX || JUCE_BSD
    if (command.isEmpty())
        return juce::Result::fail ("No program to start");

    const auto program = programPath (command[0]);

    if (program.empty())
        return juce::Result::fail ("No program " + command[0] + " on the path");

    // Everything the child needs is made before fork: between fork and exec only
    // async-signal-safe calls are allowed.
    std::vector<std::string> storage;
    for (const auto& argument : command)
        storage.push_back (argument.toStdString());

    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    const auto limit = descriptorLimit();

    // The children write errno here when they fail; a successful exec closes the last writer
    // (close-on-exec), so reading to the end tells whether the program started.
    int errorPipe[2];

    if (pipe2 (errorPipe, O_CLOEXEC) != 0)
        return startFailure (program, errno);

    // The handler may run for as long as the application it opens: it is started by a child
    // that exits at once, so it belongs to init and no process is left for us to collect. It
    // keeps none of the host's descriptors (the receiver's socket would stay taken, the web
    // view's pipes open) and gets a session of its own, away from the host's signals.
    const auto child = fork();

    if (child < 0)
    {
        const auto error = errno;
        close (errorPipe[0]);
        close (errorPipe[1]);
        return startFailure (program, error);
    }

    if (child == 0)
    {
        close (errorPipe[0]);
        setsid();
        const auto grandchild = fork();

        if (grandchild == 0)
        {
            closeInheritedDescriptors (limit, errorPipe[1]);
            execve (program.c_str(), argv.data(), environ);
            reportError (errorPipe[1], errno);
            _exit (127);
        }

        if (grandchild < 0)
            reportError (errorPipe[1], errno);

        _exit (0);
    }

    close (errorPipe[1]);
    int error = 0;
    ssize_t got = 0;
    while ((got = read (errorPipe[0], &error, sizeof (error))) < 0 && errno == EINTR) {}
    close (errorPipe[0]);

    int status = 0;
    while (waitpid (child, &status, 0) < 0 && errno == EINTR) {}

    if (got == (ssize_t) sizeof (error))
        return startFailure (program, error);

    if (got != 0 || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return juce::Result::fail ("Could not start " + juce::String (program));

    return juce::Result::ok();
   #else
    if (command.size() >= 2 && juce::URL (command[1]).launchInDefaultBrowser())
        return juce::Result::ok();

    return juce::Result::fail ("Could not open " + command[1]);
   #endif
}

} // namespace ExternalOpener
