// The settings file as any program (or a damaged disk) may leave it: it reads or is refused,
// never crashes or hangs, and what reads is written back to a text that reads to the same values.
#include "tests/fuzz/FuzzTarget.h"
#include "core/SettingsFileFormat.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    for (const bool ignoreCase : { false, true })
    {
        const auto contents = SettingsFileFormat::readText (data, size, ignoreCase);

        if (contents.status != SettingsFileFormat::Contents::Status::read)
            continue;

        const auto text = SettingsFileFormat::toText (contents.values).toStdString();
        const auto again = SettingsFileFormat::readText (text.data(), text.size(), ignoreCase);

        if (again.status != SettingsFileFormat::Contents::Status::read || again.values != contents.values)
            std::abort();
    }

    return 0;
}
