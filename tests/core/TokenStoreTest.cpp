// The sealed form of the login token.
#include "core/SodiumTokenSealer.h"
#include "core/TokenStore.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
// Gives each name a folder of its own, so no test meets a key made by another and the folder's
// permissions can be checked too. It only builds the path and creates nothing.
juce::File keyFile (const char* name)
{
    return TestEnvironment::home().getChildFile ("keys").getChildFile (name).getChildFile ("token.key");
}
} // namespace

TEST (TokenStore, SealedTokensComeBackOnlyWithTheSameKey)
{
    SodiumTokenSealer mine (keyFile ("mine"));
    SodiumTokenSealer foreign (keyFile ("foreign"));

    for (const juce::String token : { "eyJhbGciOiJIUzI1NiJ9.e30.sig", "t\xc3\xa9st \xe6\x97\xa5\xe6\x9c\xac", "x" })
    {
        const auto stored = TokenStore::toStoredForm (token, mine);
        EXPECT_TRUE (stored.startsWith (TokenStore::marker)) << stored;
        // A token as short as "x" can turn up in the sealed text by chance, so only tokens of four
        // or more characters are searched for.
        EXPECT_TRUE (token.length() < 4 || ! stored.contains (token));
        EXPECT_EQ (TokenStore::fromStoredForm (stored, mine), token);
        EXPECT_EQ (TokenStore::fromStoredForm (stored, foreign), "");

        // Sealing again gives another text for the same token.
        EXPECT_NE (TokenStore::toStoredForm (token, mine), stored);
    }
}

TEST (TokenStore, ReadsLegacyAndRejectsDamagedValues)
{
    SodiumTokenSealer sealer (keyFile ("damaged"));
    const auto stored = TokenStore::toStoredForm ("secret-token", sealer);
    // The last character is sure to change: an ending of "A" becomes "BBB", any other becomes
    // "AAA". The length stays the same.
    auto flipped = stored.substring (0, stored.length() - 3) + (stored.getLastCharacter() == 'A' ? "BBB" : "AAA");

    // Text without the marker comes back as it is. Behind the marker, anything that cannot be
    // decoded and unsealed gives an empty string.
    const struct { juce::String stored, expected; } cases[] = {
        { "", "" },
        { "legacy-clear-token", "legacy-clear-token" },
        { TokenStore::marker, "" },
        { TokenStore::marker + "!!not base64!!", "" },
        { TokenStore::marker + "AAAA", "" },
        { flipped, "" },
        { stored, "secret-token" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TokenStore::fromStoredForm (c.stored, sealer), c.expected) << c.stored;

    EXPECT_EQ (TokenStore::toStoredForm ("", sealer), "");
}

TEST (TokenStore, KeyFileIsPrivateAndSharedByInstances)
{
    const auto file = keyFile ("private");
    SodiumTokenSealer first (file), second (file);
    EXPECT_FALSE (file.exists());

    // An unseal before any seal does not create a key.
    EXPECT_FALSE (first.unseal (juce::MemoryBlock (64)).has_value());
    EXPECT_FALSE (file.exists());

    const auto stored = TokenStore::toStoredForm ("shared", first);
    // The second sealer was built before the key existed, so it has to pick up the file later,
    // when it is used.
    EXPECT_EQ (TokenStore::fromStoredForm (stored, second), "shared");

    struct stat info {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    ASSERT_EQ (::stat (file.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    // A key file of the wrong size is never used, nor replaced.
    file.replaceWithText ("short");
    EXPECT_EQ (TokenStore::fromStoredForm (stored, first), "");
    // A failed seal gives an empty string, not the clear token.
    EXPECT_EQ (TokenStore::toStoredForm ("again", first), "");
    EXPECT_EQ (file.loadFileAsString(), "short");
}
