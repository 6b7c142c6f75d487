#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>

// Reads a posted picture document without building the whole JSON tree: a body of 60 MB can
// be nested or padded to cost many times its size as a tree. Only what the route and the store
// read is kept: the top-level "id", "picture" (with its "dataUrl") and "description". A value
// at such a place that is an object or array (where a string is wanted) is kept as an empty one
// of its kind, so the checks that follow fail with the same texts as on the whole document.
//
// Throws what nlohmann::json::parse throws for a text that is not one strict JSON value,
// PictureDocumentTooDeep for nesting deeper than maxPictureDocumentDepth, and
// PictureDocumentHasNul for a text that holds a NUL byte anywhere (the JSON library reads a NUL
// as the end of its input, so whatever follows one would pass unread).
constexpr std::size_t maxPictureDocumentDepth = 64;

struct PictureDocumentTooDeep : std::runtime_error
{
    PictureDocumentTooDeep();
};

struct PictureDocumentHasNul : std::runtime_error
{
    PictureDocumentHasNul();
};

nlohmann::json readPictureDocument (const std::string& body);
