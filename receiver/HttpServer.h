#pragma once

#include <juce_core/juce_core.h>

// The local picture receiver's HTTP server.
class HttpServer
{
public:
    HttpServer() = default;

    JUCE_DECLARE_NON_COPYABLE (HttpServer)
};
