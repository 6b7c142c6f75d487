#include "core/JsonText.h"

#include <vector>

namespace
{
using json = nlohmann::json;

// A value without members (a scalar, or an empty object or array) as nlohmann writes it.
void appendLeaf (std::string& text, const json& value)
{
    text += value.dump (-1, ' ', true, json::error_handler_t::replace);
}
} // namespace

// Walks the document with a stack of its own instead of nlohmann's recursive dump, so that a
// document of any depth is written without running the calling thread out of stack. The text is
// the one dump (-1, ' ', true, replace) gives.
std::string toCompactJson (const nlohmann::json& value)
{
    struct Open
    {
        const json* container;
        json::const_iterator next;
    };

    std::string text;
    std::vector<Open> open;

    const auto write = [&] (const json& item)
    {
        if (item.is_structured() && ! item.empty())
        {
            text += item.is_object() ? '{' : '[';
            open.push_back ({ &item, item.cbegin() });
        }
        else
        {
            appendLeaf (text, item);
        }
    };

    write (value);

    while (! open.empty())
    {
        auto& top = open.back();
        const auto& container = *top.container;

        if (top.next == container.cend())
        {
            text += container.is_object() ? '}' : ']';
            open.pop_back();
            continue;
        }

        if (top.next != container.cbegin())
            text += ',';

        const auto item = top.next++;

        if (container.is_object())
        {
            appendLeaf (text, json (item.key()));
            text += ':';
        }

        write (*item);  // may grow the stack: `top` is not used after this
    }

    return text;
}
