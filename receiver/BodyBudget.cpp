/*
 * Keeps two running totals, all bodies and large ones; open() fixes which a share counts towards,
 * take() raises them and the share's destructor lowers them.
 */
#include "receiver/BodyBudget.h"

BodyBudget::BodyBudget (std::size_t smallBody, std::size_t largeBodies, std::size_t bodies)
    : smallBodySize (smallBody), largeBodiesBudget (largeBodies), bodiesBudget (bodies)
{
}

bool BodyBudget::fits (std::size_t announced) const noexcept
{
    // Subtracting from the budget, not adding to the total, keeps a huge size from wrapping: with
    // 100 budgeted and 70 in flight, 30 fits, 31 does not.
    return announced <= bodiesBudget - inFlight
        && (! isLarge (announced) || announced <= largeBodiesBudget - largeInFlight);
}

// The budget must already be owned by a shared_ptr, which each share copies to keep it alive.
std::unique_ptr<BodyBudget::Share> BodyBudget::open (std::size_t announced)
{
    // Nothing is counted before the share exists, so a throw here leaks nothing.
    return std::unique_ptr<Share> (new Share (shared_from_this(), isLarge (announced)));
}

//==============================================================================
BodyBudget::Share::Share (std::shared_ptr<BodyBudget> b, bool l) noexcept
    : budget (std::move (b)), large (l)
{
}

BodyBudget::Share::~Share()
{
    budget->inFlight -= held;

    if (large)
        budget->largeInFlight -= held;
}

bool BodyBudget::Share::take (std::size_t bytes) noexcept
{
    auto& b = *budget;

    if (bytes > b.bodiesBudget - b.inFlight || (large && bytes > b.largeBodiesBudget - b.largeInFlight))
        return false;

    b.inFlight += bytes;

    if (large)
        b.largeInFlight += bytes;

    held += bytes;
    return true;
}
