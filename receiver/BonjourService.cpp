#include "receiver/BonjourService.h"

#include "receiver/DnsSdLibrary.h"

#include <cerrno>
#include <utility>

#if JUCE_WINDOWS
 #include <winsock2.h>
#else
 #include <fcntl.h>
 #include <poll.h>
#endif

namespace jucey
{

namespace
{
enum class Readiness { readable, timedOut, failed };

// Waits up to timeoutMs for the daemon's socket to have something to read.
Readiness waitUntilReadable (DnsSdLibrary::Socket socket, int timeoutMs)
{
   #if JUCE_WINDOWS
    WSAPOLLFD descriptor {};
    descriptor.fd = socket;
    descriptor.events = POLLRDNORM;
    const int ready = ::WSAPoll (&descriptor, 1, timeoutMs);
    const bool interrupted = ready < 0 && ::WSAGetLastError() == WSAEINTR;
   #else
    pollfd descriptor {};
    descriptor.fd = socket;
    descriptor.events = POLLIN;
    const int ready = ::poll (&descriptor, 1, timeoutMs);
    const bool interrupted = ready < 0 && errno == EINTR;
   #endif

    // An interrupted wait counts as a time-out, so the caller simply goes round its loop and
    // checks for an exit request again.
    if (ready == 0 || interrupted)
        return Readiness::timedOut;

    // A hang-up alone is not treated as failure here: it falls through to readable, and the result
    // of processResult decides whether the loop ends.
    if (ready < 0 || (descriptor.revents & (POLLERR | POLLNVAL)) != 0)
        return Readiness::failed;

    return Readiness::readable;
}

// Pumps the daemon's replies of one registration and owns its reference; the registration
// ends when the reference is released, which only ever happens once the pumping has stopped.
class BonjourDnsService : public juce::Thread
{
public:
    // Takes ownership of the reference, so the caller must not release it afterwards.
    explicit BonjourDnsService (DNSServiceRef ref) : juce::Thread ("jucey_Bonjour"), serviceRef (ref) {}

    ~BonjourDnsService() override
    {
        // Waits for the thread to end however long DNSServiceProcessResult takes: releasing the
        // reference under a call that still uses it would free memory in use. Normally the
        // thread notices within one poll time-out.
        stopThread (-1);

        // Still set only if run() never got going, since run() clears it on its way out. The
        // exchange keeps the reference from being released twice.
        if (serviceRef != nullptr)
            DnsSdLibrary::system().refDeallocate (std::exchange (serviceRef, nullptr));
    }

    void run() override
    {
        const auto& library = DnsSdLibrary::system();
        const auto socket = library.refSockFD (serviceRef);

        // Without a valid socket the loop is skipped and the reference is released at once.
        while (! threadShouldExit() && socket != DnsSdLibrary::noSocket)
        {
            // The 100 ms limit bounds how long an exit request can go unnoticed while the daemon
            // is silent.
            const auto readiness = waitUntilReadable (socket, 100);

            if (readiness == Readiness::failed)
                break;

            // The exit flag is read again because it may have been set during the wait, and
            // processResult could then start a callback that the stopping side has to sit through.
            if (readiness == Readiness::readable && ! threadShouldExit()
                && library.processResult (serviceRef) != kDNSServiceErr_NoError)
                break;
        }

        // Reached from every way out of the loop, so a failed socket or a library error also ends
        // the registration, without waiting for the destructor.
        library.refDeallocate (std::exchange (serviceRef, nullptr));
    }

private:
    DNSServiceRef serviceRef;   // owned; touched by the thread while it runs, else by the destructor

    JUCE_DECLARE_NON_COPYABLE (BonjourDnsService)
};

// Maps the DNS-SD error codes to short texts. A code without a case, such as -65546, gives
// "Unhandled".
juce::String textOf (int errorCode)
{
    switch (errorCode)
    {
        case -65537: return "Unknown";
        case -65538: return "No such name";
        case -65539: return "No memory";
        case -65540: return "Bad parameter";
        case -65541: return "Bad reference";
        case -65542: return "Bad state";
        case -65543: return "Bad flags";
        case -65544: return "Unsupported";
        case -65545: return "Not initialized";
        case -65547: return "Already registered";
        case -65548: return "Name conflict";
        case -65549: return "Invalid";
        case -65550: return "Firewall";
        case -65551: return "Client library incompatible with daemon";
        case -65552: return "Bad interface index";
        case -65553: return "Refused";
        case -65554: return "No such record";
        case -65555: return "No auth";
        case -65556: return "No such key";
        case -65557: return "NAT Traversal";
        case -65558: return "Double NAT";
        case -65559: return "Bad time";
        case -65560: return "Bad signature";
        case -65561: return "Bad key";
        case -65562: return "Transient";
        case -65563: return "Background daemon not running";
        case -65564: return "NAT port mapping unsupported: NAT doesn't support PCP, NAT-PMP or UPnP";
        case -65565: return "NAT port mapping disabled: NAT supports PCP, NAT-PMP or UPnP, but it's disabled by the administrator";
        case -65566: return "No router currently configured (probably no network connectivity)";
        case -65567: return "Polling mode";
        case -65568: return "Timeout";
        default:     return "Unhandled";
    }
}

// A null name or domain asks DNS-SD for its default, which an empty text would not express. The
// pointer refers to the String's own storage, so the String must outlive its use.
const char* orNull (const juce::String& text)
{
    return text.isEmpty() ? nullptr : text.toRawUTF8();
}
} // namespace

juce::Result bonjourErrorToResult (int errorCode)
{
    if (errorCode == kDNSServiceErr_NoError)
        return juce::Result::ok();

    return juce::Result::fail ("bonjour error: " + textOf (errorCode));
}

//==============================================================================
struct BonjourService::Pimpl
{
    Pimpl()
    {
        // With no buffer given, the library allocates the record's storage itself as needed, which
        // is why the destructor has to deallocate it.
        DnsSdLibrary::system().txtRecordCreate (&txtRecord, 0, nullptr);
    }

    // Members go in reverse order: the processing thread first, so no reply can reach the
    // callback or the service while they are being destroyed.
    ~Pimpl()
    {
        processingThread.reset();
        DnsSdLibrary::system().txtRecordDeallocate (&txtRecord);
    }

    void startProcessingThread (DNSServiceRef ref)
    {
        // The thread object owns the reference from here on. It may deliver a reply before
        // processingThread is assigned, which is harmless because registerReply never looks at
        // that member.
        auto thread = std::make_unique<BonjourDnsService> (ref);
        thread->startThread();
        processingThread = std::move (thread);
    }

    // Processing thread.
    static void DNSSD_API registerReply (DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode,
                                         const char* replyName, const char* replyType, const char* replyDomain,
                                         void* context)
    {
        if (context == nullptr)
            return;

        // The context is the service passed as the last argument of the registration call.
        auto& service = *static_cast<BonjourService*> (context);
        {
            // The daemon may have changed the name to resolve a conflict, so its values replace
            // the requested ones. The lock covers only these assignments and is free again before
            // the callback, so a slow callback does not block the getters.
            const juce::ScopedLock sl (service.namesLock);
            service.name = juce::String::fromUTF8 (replyName != nullptr ? replyName : "");
            service.type = juce::String::fromUTF8 (replyType != nullptr ? replyType : "");
            service.domain = juce::String::fromUTF8 (replyDomain != nullptr ? replyDomain : "");
        }

        // The callback is optional. It also receives failures, as a failed Result.
        if (service.pimpl->registrationCallback)
            service.pimpl->registrationCallback (service, bonjourErrorToResult (errorCode));
    }

    TXTRecordRef txtRecord {};
    RegistrationCallback registrationCallback;
    std::unique_ptr<BonjourDnsService> processingThread;
};

//==============================================================================
BonjourService::BonjourService (const juce::String& t, const juce::String& n, const juce::String& d)
    : type (t), name (n), domain (d), pimpl (std::make_unique<Pimpl>())
{
}

BonjourService::~BonjourService()
{
    // The thread first: until it has stopped, a reply may still reach this object and its parts.
    pimpl->processingThread.reset();
    // Resetting clears the pointer before the object is deleted, and registerReply reads through
    // it, so this must follow the end of the thread.
    pimpl.reset();
}

juce::Result BonjourService::registerService (RegistrationCallback callback, juce::uint16 portInNetworkByteOrder)
{
    pimpl->registrationCallback = std::move (callback);

    const auto& library = DnsSdLibrary::system();
    juce::String askedType, askedName, askedDomain;
    {
        const juce::ScopedLock sl (namesLock);
        askedType = type;
        askedName = name;
        askedDomain = domain;
    }

    DNSServiceRef ref = nullptr;
    const auto error = library.registerService (&ref, 0, 0, orNull (askedName), askedType.toRawUTF8(), orNull (askedDomain),
                                                nullptr, portInNetworkByteOrder,
                                                library.txtRecordGetLength (&pimpl->txtRecord),
                                                library.txtRecordGetBytesPtr (&pimpl->txtRecord),
                                                &Pimpl::registerReply, this);
    auto result = bonjourErrorToResult (error);

    if (result.wasOk())
    {
       #if ! JUCE_WINDOWS
        // The daemon's socket is the one descriptor of the registration the library hands out:
        // close-on-exec, so a program the host starts does not hold the registration's channel.
        // (The library's own end of it, and its wake-up pipe, it gives no way to reach.)
        if (const auto socket = library.refSockFD (ref); socket != DnsSdLibrary::noSocket)
            ::fcntl (socket, F_SETFD, ::fcntl (socket, F_GETFD) | FD_CLOEXEC);
       #endif

        pimpl->startProcessingThread (ref);
    }

    return result;
}

// Like the other two getters, returns a copy made under the lock: the requested value until a
// reply arrives, then the one from the latest reply.
juce::String BonjourService::getType() const
{
    const juce::ScopedLock sl (namesLock);
    return type;
}

juce::String BonjourService::getName() const
{
    const juce::ScopedLock sl (namesLock);
    return name;
}

juce::String BonjourService::getDomain() const
{
    const juce::ScopedLock sl (namesLock);
    return domain;
}

} // namespace jucey
