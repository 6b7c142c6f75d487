#pragma once

#include <cstddef>
#include <memory>

// The memory held by the request bodies being received on every connection of one server run.
// It counts what the bodies hold as their bytes arrive, never what a head announces: a peer that
// announces a large body and sends nothing holds nothing, so it cannot lock others out.
//
// A body announced larger than smallBodySize (or of unknown length) is large: it may only grow
// while the large bodies stay within largeBodiesBudget. Every body may only grow while all stay
// within bodiesBudget. The rest leaves room for small bodies (a phone's picture) while large
// ones are being received. Loop thread only. Plain C++, so that the fuzz targets build it alone.
class BodyBudget : public std::enable_shared_from_this<BodyBudget>
{
public:
    BodyBudget (std::size_t smallBodySize, std::size_t largeBodiesBudget, std::size_t bodiesBudget);

    // One body's part of the budget. Everything it took goes back when it goes, however the
    // body ends (received, refused, connection lost, an exception on the way).
    class Share
    {
    public:
        ~Share();

        // Takes that many bytes more; false, and nothing taken, when they do not fit now.
        bool take (std::size_t bytes) noexcept;

        std::size_t taken() const noexcept { return held; }

    private:
        friend class BodyBudget;
        Share (std::shared_ptr<BodyBudget> budget, bool large) noexcept;
        Share (const Share&) = delete;
        Share& operator= (const Share&) = delete;

        std::shared_ptr<BodyBudget> budget;
        const bool large;
        std::size_t held = 0;
    };

    // Whether a body announced at this size (its limit when the length is unknown) would fit
    // now, by what the others hold.
    bool fits (std::size_t announced) const noexcept;

    // A share that holds nothing yet, for a body announced at this size.
    std::unique_ptr<Share> open (std::size_t announced);

    // Bytes held by all bodies, and by the large ones.
    std::size_t inUse() const noexcept { return inFlight; }
    std::size_t largeInUse() const noexcept { return largeInFlight; }

private:
    bool isLarge (std::size_t announced) const noexcept { return announced > smallBodySize; }

    const std::size_t smallBodySize, largeBodiesBudget, bodiesBudget;
    std::size_t inFlight = 0, largeInFlight = 0;   // never above their budgets
};
