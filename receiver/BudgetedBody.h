#pragma once

#include "receiver/BodyBudget.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstdint>
#include <string>

// A Beast body that keeps the request's bytes in a string which grows only as bytes arrive, in
// steps taken from a BodyBudget share: never reserved at the announced length, so a head that
// announces a large body costs nothing until its bytes come. Each step at least doubles the
// text's room (at least minimumStep, at most the body's ceiling), so what the share holds is at
// most twice what has arrived, or one step.
//
// A step that the budget cannot give ends the read with boost::asio::error::no_buffer_space.
struct BudgetedBody
{
    static constexpr std::size_t minimumStep = 64 * 1024;

    struct value_type
    {
        std::string text;
        BodyBudget::Share* share = nullptr;   // set before the body is read
        std::size_t ceiling = 0;              // the announced length, or the body limit
    };

    class reader
    {
    public:
        template <bool isRequest, class Fields>
        reader (boost::beast::http::header<isRequest, Fields>&, value_type& b) : body (b) {}

        void init (const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }

        template <class ConstBufferSequence>
        std::size_t put (const ConstBufferSequence& buffers, boost::beast::error_code& ec)
        {
            const auto extra = boost::beast::buffer_bytes (buffers);
            auto& text = body.text;
            const auto needed = text.size() + extra;

            if (needed > text.capacity() && ! grow (needed))
            {
                ec = boost::asio::error::no_buffer_space;
                return 0;
            }

            for (const auto b : boost::beast::buffers_range_ref (buffers))
                text.append (static_cast<const char*> (b.data()), b.size());

            ec = {};
            return extra;
        }

        void finish (boost::beast::error_code& ec) { ec = {}; }

    private:
        bool grow (std::size_t needed)
        {
            auto& text = body.text;
            const auto target = std::max (needed, std::min (std::max (2 * text.capacity(), minimumStep), body.ceiling));

            // The share holds exactly the text's room once it has grown.
            if (body.share == nullptr || ! body.share->take (target - body.share->taken()))
                return false;

            std::string grown;
            grown.reserve (target);

            // A string may give a small text more room than asked (libstdc++ doubles its inline
            // room): the share holds that too.
            if (grown.capacity() > body.share->taken() && ! body.share->take (grown.capacity() - body.share->taken()))
                return false;

            grown.append (text);
            text.swap (grown);
            return true;
        }

        value_type& body;
    };
};
