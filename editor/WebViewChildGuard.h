#pragma once

#include <juce_core/juce_core.h>

// Set by the object file whose static constructor makes the web view's child process end with
// its host. The editor refers to it, so the linker keeps that object in the library.
extern const bool webViewChildGuardLinked;
