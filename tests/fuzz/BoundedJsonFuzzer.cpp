// The reader of the web service's answers and of the saved copy of its document: any text gives
// a document or a discarded value with a reason, never an exception or a stack run out.
#include "tests/fuzz/FuzzTarget.h"
#include "cloud/JsonNesting.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    std::string error;
    const auto document = parseBoundedJson (text, &error);

    if (document.is_discarded() != ! error.empty())
        std::abort();

    if (! document.is_discarded())
        (void) document.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);

    return 0;
}
