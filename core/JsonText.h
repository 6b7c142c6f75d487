#pragma once

#include <nlohmann/json.hpp>
#include <string>

// Compact JSON text for everything that leaves the processor (page, logs). Text that is not
// valid UTF-8 (a file name, a toast built from outside input) is replaced rather than thrown on,
// and non-ASCII is escaped as \uXXXX so the text is plain ASCII on every transport.
// Safe for documents of any depth.
std::string toCompactJson (const nlohmann::json& value);
