#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// This process's resident memory as the kernel reports it, for the memory benchmarks and tests.

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or -1.
inline long statusKiB (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::atol (line.c_str() + std::strlen (field));

    return -1;
}

// The kernel restarts the high-water mark (VmHWM) from the current resident set.
// False where the kernel does not let the process do it.
inline bool resetPeak()
{
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
    return clear.good();
}

inline double mib (long kib) { return (double) kib / 1024.0; }
