// The compact JSON text of documents sent to the page and saved with the host's project.
#include "core/JsonText.h"

#include <gtest/gtest.h>

namespace
{
using json = nlohmann::json;

std::string nlohmannText (const json& value)
{
    return value.dump (-1, ' ', true, json::error_handler_t::replace);
}

// Built level by level, so that neither building nor the test's own code recurses.
json nested (size_t depth, bool objects)
{
    json root = objects ? json::object() : json::array();
    json* inner = &root;

    for (size_t level = 1; level < depth; ++level)
    {
        if (objects)
            inner = &((*inner)["a"] = json::object());
        else
            inner = &inner->emplace_back (json::array());
    }

    return root;
}
} // namespace

// Shallow, and below enough levels of arrays to be written without recursion.
TEST (JsonText, IsTheTextNlohmannWrites)
{
    constexpr size_t levels = 2000;

    const json documents[] = {
        nullptr, true, 42, -7, 1.5, 1e300, "text", json::object(), json::array(),
        json::parse (R"({"projects":{"p1":{"id":"p1","versions":{},"n":[1,2.25,null,false,{"x":[]}]}},"b":{}})"),
        { { "caf\xc3\xa9", "\xe2\x82\xac \"quoted\" \\ \n\t" }, { "bad\xff", "half \xe2\x82" } },
        json::array ({ json::array ({ json::array() }), json::object ({ { "k", json::array ({ 1 }) } }), "" }),
    };

    for (const auto& document : documents)
    {
        const auto expected = nlohmannText (document);
        EXPECT_EQ (toCompactJson (document), expected);

        auto deep = nested (levels, false);
        json* innermost = &deep;

        while (! innermost->empty())
            innermost = &innermost->back();

        innermost->push_back (document);
        EXPECT_EQ (toCompactJson (deep), std::string (levels, '[') + expected + std::string (levels, ']')) << expected;
    }
}

TEST (JsonText, ADocumentOfAnyDepthIsWritten)
{
    constexpr size_t depth = 300000;

    EXPECT_EQ (toCompactJson (nested (depth, false)), std::string (depth, '[') + std::string (depth, ']'));

    std::string objects;

    for (size_t level = 1; level < depth; ++level)
        objects += R"({"a":)";

    objects += "{}" + std::string (depth - 1, '}');
    EXPECT_EQ (toCompactJson (nested (depth, true)), objects);
}
