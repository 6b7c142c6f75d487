// The DNS-SD pieces that need no daemon: error texts, the instance name and a missing library.
#include "receiver/BonjourService.h"
#include "receiver/DnsSdLibrary.h"
#include "receiver/ServiceName.h"

#include <gtest/gtest.h>

// Checks the fixed mappings around service registration: error code to result, number and title to
// instance name, and each library call to its fallback when the library cannot be loaded. The last
// test ties in with the first, since the code returned without a library is one that the error
// table turns into a text. No test registers a real service.
TEST (BonjourService, TurnsErrorCodesIntoTexts)
{
    EXPECT_TRUE (jucey::bonjourErrorToResult (0).wasOk());

    // The last three rows, and -65546, share the text for codes without one of their own. They
    // include a neighbour on either side of the listed range and a positive number, so any code
    // but 0 must count as a failure.
    const std::pair<int, const char*> cases[] = {
        { -65537, "bonjour error: Unknown" },
        { -65540, "bonjour error: Bad parameter" },
        { -65545, "bonjour error: Not initialized" },
        { -65546, "bonjour error: Unhandled" },
        { -65547, "bonjour error: Already registered" },
        { -65548, "bonjour error: Name conflict" },
        { -65551, "bonjour error: Client library incompatible with daemon" },
        { -65563, "bonjour error: Background daemon not running" },
        { -65564, "bonjour error: NAT port mapping unsupported: NAT doesn't support PCP, NAT-PMP or UPnP" },
        { -65565, "bonjour error: NAT port mapping disabled: NAT supports PCP, NAT-PMP or UPnP, but it's disabled by the administrator" },
        { -65566, "bonjour error: No router currently configured (probably no network connectivity)" },
        { -65568, "bonjour error: Timeout" },
        { -65569, "bonjour error: Unhandled" },
        { -65536, "bonjour error: Unhandled" },
        { 1, "bonjour error: Unhandled" },
    };

    for (const auto& [code, text] : cases)
    {
        const auto result = jucey::bonjourErrorToResult (code);
        EXPECT_TRUE (result.failed()) << code;
        EXPECT_EQ (result.getErrorMessage(), text) << code;
    }
}

TEST (BonjourService, NamesTheInstanceByNumberAndTitleWithinSixtyThreeBytes)
{
    // Built from its UTF-8 bytes, so the test does not depend on the encoding of the source.
    const auto eAcute = juce::String::fromUTF8 ("\xc3\xa9"); // two bytes in UTF-8

    struct Case { juce::String title, expected; };
    // A DNS label holds at most 63 bytes. The prefix 23456- takes 6 of them and leaves 57 for the
    // title, so 57 letters stay whole and the 58th is dropped. With the two-byte character the
    // result is 6 + 56 = 62 bytes, one short of the limit, because characters are not split.
    const Case cases[] = {
        { "Drums", "23456-Drums" },
        { "", "23456-" },
        { "Track", "23456-Track" },
        { juce::String::repeatedString ("a", 57), "23456-" + juce::String::repeatedString ("a", 57) },
        { juce::String::repeatedString ("a", 58), "23456-" + juce::String::repeatedString ("a", 57) },
        { juce::String::repeatedString ("a", 500), "23456-" + juce::String::repeatedString ("a", 57) },
        // 57 bytes left: 28 two-byte characters fit, the 29th would be split.
        { juce::String::repeatedString (eAcute, 40), "23456-" + juce::String::repeatedString (eAcute, 28) },
    };

    for (const auto& c : cases)
    {
        const auto name = makeServiceName (23456, c.title);
        EXPECT_EQ (name, c.expected) << c.title;
        // The limit counts UTF-8 bytes, not characters, so length() would be the wrong measure
        // here.
        EXPECT_LE ((int) name.getNumBytesAsUTF8(), 63);
    }
}

TEST (BonjourService, WithoutTheLibraryReportsTheDaemonAsNotRunning)
{
    // The name must not match any installed library, or the fallbacks below would not be reached.
    const jucey::DnsSdLibrary missing ("libkelvoro-no-such-dns-sd.so.1");
    EXPECT_FALSE (missing.isLoaded());

    DNSServiceRef ref = nullptr;
    // The same code as the row for a background daemon that is not running. The reference must
    // stay null, as the calls below receive it.
    EXPECT_EQ (missing.registerService (&ref, 0, 0, "n", "_kelvoro._udp", "local", nullptr, 0, 0, nullptr, nullptr, nullptr), -65563);
    EXPECT_EQ (ref, nullptr);
    EXPECT_EQ (missing.refSockFD (ref), -1);
    EXPECT_EQ (missing.processResult (ref), -65563);
    // Has no result to check: the call just has to return with a null reference.
    missing.refDeallocate (ref);

    TXTRecordRef txt {};
    missing.txtRecordCreate (&txt, 0, nullptr);
    // Without the library a record has length 0 and no bytes, and creating or releasing one must
    // still be possible.
    EXPECT_EQ (missing.txtRecordGetLength (&txt), 0);
    EXPECT_EQ (missing.txtRecordGetBytesPtr (&txt), nullptr);
    missing.txtRecordDeallocate (&txt);
}
