// JPEG bytes from the network, a project or the web service, through the store's check, intake
// and viewer decode.
#include "tests/fuzz/FuzzTarget.h"
#include "tests/fuzz/PictureBytesFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    fuzzPictureBytes (data, size);
    return 0;
}
