// JUCE's Linux web view runs in a child process that loads this library too. When the host dies
// without closing the editor, that child never notices (it spins on its closed pipe), so the
// child asks the kernel to end it together with its parent.
#include "editor/WebViewChildGuard.h"

#if JUCE_LINUX
 #include <csignal>
 #include <cstring>
 #include <fcntl.h>
 #include <sys/prctl.h>
 #include <unistd.h>

namespace
{
// The child is started with this argument; a host process never is.
constexpr const char childFlag[] = "--juce-gtkwebkitfork-child";

bool isWebViewChild()
{
    const int fd = open ("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return false;

    static char buffer[8192];
    const auto length = read (fd, buffer, sizeof (buffer) - 1);
    close (fd);

    if (length <= 0)
        return false;

    buffer[length] = 0;

    for (ssize_t i = 0; i < length; i += (ssize_t) std::strlen (buffer + i) + 1)
        if (std::strcmp (buffer + i, childFlag) == 0)
            return true;

    return false;
}

struct WebViewChildGuard
{
    WebViewChildGuard()
    {
        if (! isWebViewChild())
            return;

        prctl (PR_SET_PDEATHSIG, SIGTERM);

        // The parent may have gone before the request was made.
        if (getppid() == 1)
            _exit (0);
    }
};

const WebViewChildGuard webViewChildGuard;
} // namespace
#endif

const bool webViewChildGuardLinked = true;
