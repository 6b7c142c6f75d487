// libFuzzer target: bytes from a peer, read as the receiver reads a request: Beast's parser with
// the receiver's header limit, a body limit and the body that grows in budgeted steps. Checks
// that a body never holds more than its budget share, and that a share gives everything back.
#include "tests/fuzz/FuzzTarget.h"
#include "receiver/BudgetedBody.h"

#include <cstdint>
#include <cstdlib>

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t limit = 1 << 20;
    auto budget = std::make_shared<BodyBudget> (4096, limit, limit + 8192);
    http::request_parser<BudgetedBody> parser;
    parser.header_limit (16 * 1024);
    parser.body_limit (limit);

    boost::beast::error_code ec;
    auto consumed = parser.put (boost::asio::buffer (data, size), ec);

    if (! ec && parser.is_header_done() && ! parser.is_done())
    {
        // As the server does once the head is in: the share, then the rest of the bytes.
        const auto length = parser.content_length();
        const auto announced = length.has_value() ? (std::size_t) std::min<std::uint64_t> (*length, limit) : limit;
        auto share = budget->open (announced);
        parser.get().body().share = share.get();
        parser.get().body().ceiling = announced;
        parser.eager (true);

        while (! ec && consumed < size && ! parser.is_done())
        {
            const auto used = parser.put (boost::asio::buffer (data + consumed, size - consumed), ec);

            if (used == 0 && ! ec)
                break;

            consumed += used;
        }

        if (parser.get().body().text.capacity() > std::max<std::size_t> (share->taken(), 15))
            std::abort();   // the text holds room the budget was not asked for

        share.reset();

        if (budget->inUse() != 0 || budget->largeInUse() != 0)
            std::abort();
    }

    return 0;
}
