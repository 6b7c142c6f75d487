/*
 * Opens the platform's DNS-SD client library at run time and forwards calls to the functions found
 * in it. The constructor fills the function pointers once and nothing changes them afterwards, so
 * each wrapper only tests its own pointer before calling through it. A failed load and a single
 * missing function thus take the same path: the pointer is null and the wrapper gives its
 * fallback. Callers of system() share one instance with static lifetime.
 */
#include "receiver/DnsSdLibrary.h"

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

namespace jucey
{

namespace
{
// kDNSServiceErr_ServiceNotRunning, which older dns_sd headers (Avahi's) do not declare.
constexpr DNSServiceErrorType serviceNotRunning = -65563;

// Loaded with the module, freed when it unloads.
DnsSdLibrary systemLibrary { DnsSdLibrary::defaultName() };
} // namespace

DnsSdLibrary::DnsSdLibrary (const juce::String& libraryName)
{
   #if JUCE_WINDOWS
    handle = ::LoadLibraryW (libraryName.toWideCharPointer());
   #else
    // Kept mapped after dlclose: the library brings in the D-Bus client library, which keeps
    // process-wide state and cannot be unloaded safely.
    handle = ::dlopen (libraryName.toRawUTF8(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
   #endif

    // Has to come before the lookups: symbol() passes the handle on unchecked, and glibc's dlsym
    // takes a null handle as a search of the global scope.
    if (handle == nullptr)
        return;

    // Each name is looked up on its own, so a missing export leaves just that pointer null while
    // isLoaded() still returns true. The casts take their signatures from the declarations in
    // dns_sd.h.
    registerFn = reinterpret_cast<decltype (registerFn)> (symbol ("DNSServiceRegister"));
    sockFdFn = reinterpret_cast<decltype (sockFdFn)> (symbol ("DNSServiceRefSockFD"));
    processResultFn = reinterpret_cast<decltype (processResultFn)> (symbol ("DNSServiceProcessResult"));
    deallocateFn = reinterpret_cast<decltype (deallocateFn)> (symbol ("DNSServiceRefDeallocate"));
    txtCreateFn = reinterpret_cast<decltype (txtCreateFn)> (symbol ("TXTRecordCreate"));
    txtDeallocateFn = reinterpret_cast<decltype (txtDeallocateFn)> (symbol ("TXTRecordDeallocate"));
    txtLengthFn = reinterpret_cast<decltype (txtLengthFn)> (symbol ("TXTRecordGetLength"));
    txtBytesFn = reinterpret_cast<decltype (txtBytesFn)> (symbol ("TXTRecordGetBytesPtr"));
}

DnsSdLibrary::~DnsSdLibrary()
{
    // After a failed load there is nothing to release.
    if (handle == nullptr)
        return;

   #if JUCE_WINDOWS
    ::FreeLibrary (static_cast<HMODULE> (handle));
   #else
    ::dlclose (handle);
   #endif
}

void* DnsSdLibrary::symbol (const char* name) const
{
   #if JUCE_WINDOWS
    return reinterpret_cast<void*> (::GetProcAddress (static_cast<HMODULE> (handle), name));
   #else
    return ::dlsym (handle, name);
   #endif
}

DnsSdLibrary& DnsSdLibrary::system() { return systemLibrary; }

juce::String DnsSdLibrary::defaultName()
{
   #if JUCE_WINDOWS
    return "dnssd.dll";
   #else
    return "libdns_sd.so.1";
   #endif
}

bool DnsSdLibrary::isLoaded() const { return handle != nullptr; }

DNSServiceErrorType DnsSdLibrary::registerService (DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                                   const char* name, const char* regtype, const char* domain,
                                                   const char* host, uint16_t portInNetworkByteOrder,
                                                   uint16_t txtLen, const void* txtRecord,
                                                   DNSServiceRegisterReply callBack, void* context) const
{
    // On this path sdRef is not written and callBack is never called; the returned code is the
    // only sign of the failure.
    if (registerFn == nullptr)
        return serviceNotRunning;

    return registerFn (sdRef, flags, interfaceIndex, name, regtype, domain, host,
                       portInNetworkByteOrder, txtLen, txtRecord, callBack, context);
}

DnsSdLibrary::Socket DnsSdLibrary::refSockFD (DNSServiceRef sdRef) const
{
    return sockFdFn != nullptr ? sockFdFn (sdRef) : noSocket;
}

DNSServiceErrorType DnsSdLibrary::processResult (DNSServiceRef sdRef) const
{
    return processResultFn != nullptr ? processResultFn (sdRef) : serviceNotRunning;
}

void DnsSdLibrary::refDeallocate (DNSServiceRef sdRef) const
{
    if (deallocateFn != nullptr)
        deallocateFn (sdRef);
}

void DnsSdLibrary::txtRecordCreate (TXTRecordRef* txtRecord, uint16_t bufferLen, void* buffer) const
{
    // Without the function, txtRecord and buffer stay as the caller passed them.
    if (txtCreateFn != nullptr)
        txtCreateFn (txtRecord, bufferLen, buffer);
}

void DnsSdLibrary::txtRecordDeallocate (TXTRecordRef* txtRecord) const
{
    if (txtDeallocateFn != nullptr)
        txtDeallocateFn (txtRecord);
}

uint16_t DnsSdLibrary::txtRecordGetLength (const TXTRecordRef* txtRecord) const
{
    return txtLengthFn != nullptr ? txtLengthFn (txtRecord) : 0;
}

const void* DnsSdLibrary::txtRecordGetBytesPtr (const TXTRecordRef* txtRecord) const
{
    // Null matches the 0 from txtRecordGetLength() when both functions are missing: together they
    // describe a record of no bytes.
    return txtBytesFn != nullptr ? txtBytesFn (txtRecord) : nullptr;
}

} // namespace jucey
