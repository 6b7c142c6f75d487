// Runs a fuzz target over every file of the folders (or the files) named on the command line,
// once each, as an ordinary test program: the corpus, regression inputs included, is replayed
// by every test build and its sanitizers. A fault ends the program like it would the fuzzer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "tests/fuzz/FuzzTarget.h"

namespace
{
bool replay (const std::filesystem::path& file)
{
    std::ifstream in (file, std::ios::binary);

    if (! in)
    {
        std::cerr << "Cannot read " << file << "\n";
        return false;
    }

    const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so that a read past its end is caught as in the fuzzer.
    const std::vector<std::uint8_t> input (bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput (input.data(), input.size());
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    int replayed = 0;

    for (int i = 1; i < argc; ++i)
    {
        const std::filesystem::path path (argv[i]);

        if (std::filesystem::is_directory (path))
        {
            for (const auto& entry : std::filesystem::directory_iterator (path))
                if (entry.is_regular_file())
                {
                    if (! replay (entry.path()))
                        return 1;

                    ++replayed;
                }
        }
        else if (replay (path))
        {
            ++replayed;
        }
        else
        {
            return 1;
        }
    }

    std::cout << "Replayed " << replayed << " inputs\n";
    return replayed > 0 ? 0 : 1;
}
