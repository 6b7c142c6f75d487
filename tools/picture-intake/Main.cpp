// picture-intake IN OUT [LIMIT]: one intake of a picture file as the store runs it (decode,
// scale to the local limit, JPEG encode); writes the JPEG it would keep. For timing the intake
// process against process beside other image tools.
#include "core/pictures/PictureCodec.h"
#include "core/pictures/PictureIntake.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: picture-intake IN OUT [LIMIT]\n";
        return 2;
    }

    juce::MemoryBlock bytes;

    if (! juce::File (juce::String (argv[1])).loadFileAsData (bytes))
    {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }

    const int limit = argc > 3 ? std::atoi (argv[3]) : 2268;
    const auto payload = PictureCodec::encodeBase64 (bytes.getData(), bytes.getSize());
    const auto picture = PictureIntake::fromPayload (payload, limit);

    if (! picture.isValid())
    {
        std::cerr << "not a picture the store accepts: " << argv[1] << ": " << describeRefusal (picture.refusal) << "\n";
        return 1;
    }

    juce::MemoryBlock jpeg;
    PictureCodec::decodeBase64 (dataUrlPayload (picture.storedDataUrl.toStdString()), jpeg);

    if (! juce::File (juce::String (argv[2])).replaceWithData (jpeg.getData(), jpeg.getSize()))
    {
        std::cerr << "cannot write " << argv[2] << "\n";
        return 1;
    }

    std::cout << picture.stored.getWidth() << "x" << picture.stored.getHeight() << "\n";
    return 0;
}
