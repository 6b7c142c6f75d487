// The budget of the bodies being received: what shares may take, and that all of it comes back.
#include "receiver/BodyBudget.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST (BodyBudget, SharesTakeWhatFitsAndGiveEverythingBack)
{
    auto budget = std::make_shared<BodyBudget> (100, 1000, 1300);

    // Announcing is free: any number of shares may be opened.
    auto large = budget->open (1000);
    auto otherLarge = budget->open (600);
    auto small = budget->open (100);
    EXPECT_EQ (budget->inUse(), 0u);
    EXPECT_TRUE (budget->fits (1000));

    EXPECT_TRUE (large->take (600));
    EXPECT_TRUE (otherLarge->take (400));
    EXPECT_FALSE (otherLarge->take (1));   // the large bodies' budget is full
    EXPECT_FALSE (budget->fits (101));
    EXPECT_TRUE (budget->fits (100));

    EXPECT_TRUE (small->take (300));       // small bodies use the rest
    EXPECT_FALSE (small->take (1));        // and the whole budget is full
    EXPECT_EQ (budget->inUse(), 1300u);
    EXPECT_EQ (budget->largeInUse(), 1000u);
    EXPECT_EQ (otherLarge->taken(), 400u);

    large.reset();
    EXPECT_EQ (budget->inUse(), 700u);
    EXPECT_EQ (budget->largeInUse(), 400u);
    EXPECT_TRUE (otherLarge->take (600));

    // However a body ends, even by an exception on its way, its share comes back whole.
    EXPECT_THROW (
    {
        auto thrown = budget->open (50);
        EXPECT_FALSE (thrown->take (1));
        small.reset();
        EXPECT_TRUE (thrown->take (250));
        throw std::runtime_error ("lost connection");
    }, std::runtime_error);

    otherLarge.reset();
    EXPECT_EQ (budget->inUse(), 0u);
    EXPECT_EQ (budget->largeInUse(), 0u);
}
