/*
 * Compares two images for tests, settling validity, format and size before it counts differing
 * pixels.
 */
#pragma once

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>
#include <string>

// Two pictures of the same format and size whose every pixel is equal.
inline void expectSamePixels (const juce::Image& actual, const juce::Image& expected, const std::string& what)
{
    // A failed ASSERT leaves only this function; the calling test runs on.
    ASSERT_TRUE (actual.isValid()) << what;
    ASSERT_EQ (actual.getFormat(), expected.getFormat()) << what;
    ASSERT_EQ (actual.getWidth(), expected.getWidth()) << what;
    ASSERT_EQ (actual.getHeight(), expected.getHeight()) << what;
    int differing = 0;

    // Counting first makes a wholly different 10 by 10 picture one failure showing 100.
    for (int y = 0; y < actual.getHeight(); ++y)
        for (int x = 0; x < actual.getWidth(); ++x)
            differing += actual.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;

    EXPECT_EQ (differing, 0) << what;
}
