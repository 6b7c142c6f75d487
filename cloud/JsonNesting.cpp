/*
 * Counts bracket depth in one pass over the text, without recursion, and hands the text to the
 * parser when the depth is within the limit.
 */
#include "cloud/JsonNesting.h"

bool isJsonNestingWithin (std::string_view text, int maxDepth)
{
    int depth = 0;
    bool inString = false, escaped = false;

    for (const char c : text)
    {
        if (inString)
        {
            // In "a\"[" the backslash shields the quote, so the bracket still counts as string
            // content.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;

            continue;
        }

        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
        {
            // With maxDepth 2, "[[1]]" passes and "[[[" stops at its third bracket.
            if (++depth > maxDepth)
                return false;
        }
        else if (c == '}' || c == ']')
            --depth;
    }

    return true;
}

nlohmann::json parseBoundedJson (std::string_view text, std::string* error)
{
    if (! isJsonNestingWithin (text))
    {
        if (error != nullptr)
            *error = "JSON nested deeper than " + std::to_string (maxJsonNesting) + " levels";

        // Discarded differs from null, which is a valid document.
        return nlohmann::json::value_t::discarded;
    }

    try
    {
        return nlohmann::json::parse (text);
    }
    catch (const nlohmann::json::exception& e)
    {
        if (error != nullptr)
            *error = e.what();

        return nlohmann::json::value_t::discarded;
    }
}
