#include "core/JsonText.h"

#include <vector>

namespace
{
using json = nlohmann::json;

// Deepest nesting handed to nlohmann's own writer, which recurses once per level.
constexpr size_t maxRecursiveDepth = 512;

std::string nlohmannText (const json& value)
{
    return value.dump (-1, ' ', true, json::error_handler_t::replace);
}

void appendLeaf (std::string& text, const json& value)
{
    text += nlohmannText (value);
}

bool nestsDeeperThan (const json& value, size_t limit)
{
    std::vector<std::pair<const json*, size_t>> pending { { &value, 1 } };

    while (! pending.empty())
    {
        const auto [item, depth] = pending.back();
        pending.pop_back();

        if (depth > limit)
            return true;

        for (const auto& member : *item)
            if (member.is_structured())
                pending.push_back ({ &member, depth + 1 });
    }

    return false;
}

// A stack of its own instead of nlohmann's recursion, so that a document of any depth is written
// without running the calling thread out of stack; slower on documents of many small members.
std::string writeWithoutRecursion (const json& value)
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
} // namespace

// nlohmann's writer is the faster one on documents of many small members: it writes every
// document that it can without running the thread out of stack.
std::string toCompactJson (const nlohmann::json& value)
{
    if (! value.is_structured() || ! nestsDeeperThan (value, maxRecursiveDepth))
        return nlohmannText (value);

    return writeWithoutRecursion (value);
}

