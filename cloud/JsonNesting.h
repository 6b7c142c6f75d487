#pragma once

#include <string_view>

// Deepest nesting of objects and arrays that answers of the web service are read with. The
// readers recurse once per level, so a deeper document (hostile or broken) is refused up front
// instead of running a worker thread out of stack.
constexpr int maxJsonNesting = 256;

// True when no object or array in the text nests deeper than maxDepth levels. Brackets inside
// strings do not count; the text need not be valid JSON.
bool isJsonNestingWithin (std::string_view text, int maxDepth = maxJsonNesting);
