// A posted body as the receiver reads it: any text gives the document's parts or one of the
// exceptions the route answers with 400, never anything else.
#include "tests/fuzz/FuzzTarget.h"
#include "receiver/PictureDocument.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    try
    {
        const auto document = readPictureDocument (std::string (reinterpret_cast<const char*> (data), size));
        (void) document.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    catch (const nlohmann::json::exception&)
    {
    }
    catch (const PictureDocumentTooDeep&)
    {
    }
    catch (const PictureDocumentHasNul&)
    {
    }

    return 0;
}
