/*
 * Seals and opens bytes with libsodium's secretbox, under a key that is derived for each call and
 * wiped after use. loadKey makes that key from the machine id and the random bytes in a key file.
 * Sealing may create the file, but opening does not, since a new key could not open older data.
 * The sealed form is the nonce, then the authentication tag, then the cipher text.
 */
#include "core/SodiumTokenSealer.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr size_t keyFileBytes = 32;

juce::MemoryBlock machineId()
{
    for (auto path : { "/etc/machine-id", "/var/lib/dbus/machine-id" })
    {
        const auto text = juce::File (path).loadFileAsString().trim();

        if (text.isNotEmpty())
            return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

    // With no id found the key rests on the key file alone.
    return {};
}

bool writeNewKeyFile (const juce::File& keyFile)
{
    auto folder = keyFile.getParentDirectory();

    if (! folder.createDirectory())
        return false;

    ::chmod (folder.getFullPathName().toRawUTF8(), 0700);

    unsigned char key[keyFileBytes];
    randombytes_buf (key, sizeof (key));

    // Written under a private name, then linked into place: two instances starting at once
    // end up with the same key, whichever wins.
    const auto temp = folder.getNonexistentChildFile (keyFile.getFileName() + "-new", "", false);
    // O_EXCL refuses a name that already exists, and 0600 keeps the key to its owner.
    const int fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

    if (fd < 0)
        return false;

    // A short write counts as failure, and the data is flushed before the file gets its final
    // name.
    const bool written = ::write (fd, key, sizeof (key)) == (ssize_t) sizeof (key) && ::fsync (fd) == 0;
    ::close (fd);
    sodium_memzero (key, sizeof (key));

    // Unlike a rename, link fails when the target exists, so a key already in use is not replaced.
    const bool linked = written && ::link (temp.getFullPathName().toRawUTF8(), keyFile.getFullPathName().toRawUTF8()) == 0;
    ::unlink (temp.getFullPathName().toRawUTF8());
    // Losing that race is still success: loadKey goes on to read the winner's file.
    return linked || keyFile.existsAsFile();
}
} // namespace

SodiumTokenSealer::SodiumTokenSealer (juce::File keyFileToUse) : keyFile (std::move (keyFileToUse))
{
}

juce::File SodiumTokenSealer::defaultKeyFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Kelvoro")
        .getChildFile ("token.key");
}

std::optional<juce::MemoryBlock> SodiumTokenSealer::loadKey (bool createIfMissing)
{
    // A positive result means already initialised; only a negative one is a failure.
    if (sodium_init() < 0)
        return std::nullopt;

    if (! keyFile.existsAsFile() && (! createIfMissing || ! writeNewKeyFile (keyFile)))
        return std::nullopt;

    juce::MemoryBlock secret;

    // A file of the wrong length is refused, not replaced.
    if (! keyFile.loadFileAsData (secret) || secret.getSize() != keyFileBytes)
        return std::nullopt;

    const auto machine = machineId();
    juce::MemoryBlock key (crypto_secretbox_KEYBYTES);
    // The file's bytes key the hash of the machine id, so the same file gives another key on a
    // machine with another id.
    crypto_generichash (static_cast<unsigned char*> (key.getData()), key.getSize(),
                        static_cast<const unsigned char*> (machine.getData()), machine.getSize(),
                        static_cast<const unsigned char*> (secret.getData()), secret.getSize());
    sodium_memzero (secret.getData(), secret.getSize());
    return key;
}

std::optional<juce::MemoryBlock> SodiumTokenSealer::seal (const juce::MemoryBlock& plain)
{
    auto key = loadKey (true);

    if (! key.has_value())
        return std::nullopt;

    // 24 bytes of nonce and 16 of tag come on top: 10 plain bytes give 50.
    juce::MemoryBlock sealed (crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.getSize());
    auto* nonce = static_cast<unsigned char*> (sealed.getData());
    randombytes_buf (nonce, crypto_secretbox_NONCEBYTES);

    crypto_secretbox_easy (nonce + crypto_secretbox_NONCEBYTES,
                           static_cast<const unsigned char*> (plain.getData()), plain.getSize(),
                           nonce, static_cast<const unsigned char*> (key->getData()));
    sodium_memzero (key->getData(), key->getSize());
    return sealed;
}

std::optional<juce::MemoryBlock> SodiumTokenSealer::unseal (const juce::MemoryBlock& sealed)
{
    // Keeps the subtractions below from wrapping. Exactly 40 bytes pass and give an empty plain
    // text.
    if (sealed.getSize() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;

    auto key = loadKey (false);

    if (! key.has_value())
        return std::nullopt;

    const auto* nonce = static_cast<const unsigned char*> (sealed.getData());
    const auto cipherSize = sealed.getSize() - crypto_secretbox_NONCEBYTES;
    juce::MemoryBlock plain (cipherSize - crypto_secretbox_MACBYTES);

    const bool opened = crypto_secretbox_open_easy (static_cast<unsigned char*> (plain.getData()),
                                                    nonce + crypto_secretbox_NONCEBYTES, cipherSize,
                                                    nonce, static_cast<const unsigned char*> (key->getData())) == 0;
    sodium_memzero (key->getData(), key->getSize());

    // Fails when the data was altered or sealed under another key.
    if (! opened)
        return std::nullopt;

    return plain;
}

std::unique_ptr<TokenSealer> TokenSealer::createForCurrentUser()
{
    return std::make_unique<SodiumTokenSealer> (SodiumTokenSealer::defaultKeyFile());
}
