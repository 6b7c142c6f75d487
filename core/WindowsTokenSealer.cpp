// The Windows build seals with the data-protection API, bound to the current user account.
#include "core/TokenSealer.h"

#include <windows.h>
#include <dpapi.h>

namespace
{
// Both directions share transform, because the two API calls take the same arguments and hand back
// their result in the same way.
class WindowsTokenSealer : public TokenSealer
{
public:
    std::optional<juce::MemoryBlock> seal (const juce::MemoryBlock& plain) override
    {
        return transform (plain, true);
    }

    std::optional<juce::MemoryBlock> unseal (const juce::MemoryBlock& sealed) override
    {
        return transform (sealed, false);
    }

private:
    static std::optional<juce::MemoryBlock> transform (const juce::MemoryBlock& input, bool protect)
    {
        DATA_BLOB in { (DWORD) input.getSize(), (BYTE*) input.getData() };
        DATA_BLOB out {};
        // No extra entropy is passed, so unsealing needs only the sealed bytes and the account.
        // The flag makes a call that would need a prompt fail instead.
        const auto ok = protect ? CryptProtectData (&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                                : CryptUnprotectData (&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
        if (! ok)
            return std::nullopt;

        // The API allocates the output buffer and the caller must free it with LocalFree, so the
        // bytes are copied out first.
        juce::MemoryBlock result (out.pbData, out.cbData);
        LocalFree (out.pbData);
        return result;
    }
};
} // namespace

std::unique_ptr<TokenSealer> TokenSealer::createForCurrentUser()
{
    return std::make_unique<WindowsTokenSealer>();
}
