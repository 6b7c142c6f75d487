#pragma once

#include <cstddef>
#include <cstdint>

// The entry point every fuzz target defines: one input, any bytes. libFuzzer calls it, and so
// does the replay program that runs a target's corpus as a test.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
