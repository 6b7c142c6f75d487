#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// Deepest nesting of objects and arrays that answers of the web service are read with. Copying,
// comparing and patching a document recurse once per level, so a deeper document (hostile or
// broken) is refused up front instead of running a thread out of stack later.
constexpr int maxJsonNesting = 256;

// True when no object or array in the text nests deeper than maxDepth levels. Brackets inside
// strings do not count; the text need not be valid JSON.
bool isJsonNestingWithin (std::string_view text, int maxDepth = maxJsonNesting);

// The one reader of JSON that comes from outside (the service's answers, the saved copy of its
// document): the document, or a discarded value when the text is no JSON or nests deeper than
// maxJsonNesting. `error`, when given, receives the reason then.
nlohmann::json parseBoundedJson (std::string_view text, std::string* error = nullptr);
