// libFuzzer target: a posted body read as a picture document. Anything but a document or one of
// the reader's own exceptions is a fault.
#include "receiver/PictureDocument.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    try
    {
        const auto document = readPictureDocument (std::string (reinterpret_cast<const char*> (data), size));
        (void) document.dump();
    }
    catch (const nlohmann::json::exception&) {}
    catch (const PictureDocumentTooDeep&) {}
    catch (const PictureDocumentHasNul&) {}

    return 0;
}
