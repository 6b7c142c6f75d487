#pragma once

#include <juce_core/juce_core.h>

#include <dns_sd.h>

namespace jucey
{

// The system's DNS-SD client library, loaded by name at run time so that the plug-in also runs
// (without an advertisement) where it is missing. When the library or one of its functions is
// missing, registration reports kDNSServiceErr_ServiceNotRunning (-65563), the socket is -1, the TXT
// record is empty and the functions without a result do nothing.
class DnsSdLibrary
{
public:
    // What DNSServiceRefSockFD gives: an int here, a SOCKET on Windows; all bits set for none.
    using Socket = decltype (::DNSServiceRefSockFD (nullptr));
    static constexpr Socket noSocket = static_cast<Socket> (-1);

    explicit DnsSdLibrary (const juce::String& libraryName);
    ~DnsSdLibrary();

    // The one the plug-in uses, loaded when the module starts and freed when it unloads.
    static DnsSdLibrary& system();

    // The platform's name of the library.
    static juce::String defaultName();

    bool isLoaded() const;

    DNSServiceErrorType registerService (DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                         const char* name, const char* regtype, const char* domain,
                                         const char* host, uint16_t portInNetworkByteOrder,
                                         uint16_t txtLen, const void* txtRecord,
                                         DNSServiceRegisterReply callBack, void* context) const;
    Socket refSockFD (DNSServiceRef sdRef) const;
    DNSServiceErrorType processResult (DNSServiceRef sdRef) const;
    void refDeallocate (DNSServiceRef sdRef) const;

    void txtRecordCreate (TXTRecordRef* txtRecord, uint16_t bufferLen, void* buffer) const;
    void txtRecordDeallocate (TXTRecordRef* txtRecord) const;
    uint16_t txtRecordGetLength (const TXTRecordRef* txtRecord) const;
    const void* txtRecordGetBytesPtr (const TXTRecordRef* txtRecord) const;

private:
    void* symbol (const char* name) const;

    void* handle = nullptr;   // dlopen's handle, or the module handle on Windows

    decltype (&::DNSServiceRegister) registerFn = nullptr;
    decltype (&::DNSServiceRefSockFD) sockFdFn = nullptr;
    decltype (&::DNSServiceProcessResult) processResultFn = nullptr;
    decltype (&::DNSServiceRefDeallocate) deallocateFn = nullptr;
    decltype (&::TXTRecordCreate) txtCreateFn = nullptr;
    decltype (&::TXTRecordDeallocate) txtDeallocateFn = nullptr;
    decltype (&::TXTRecordGetLength) txtLengthFn = nullptr;
    decltype (&::TXTRecordGetBytesPtr) txtBytesFn = nullptr;

    JUCE_DECLARE_NON_COPYABLE (DnsSdLibrary)
};

} // namespace jucey
