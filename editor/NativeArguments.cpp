/*
 * Every reader fetches through at(), which turns a bad position into a void var, and number() then
 * clamps wide values to the int range, so odd input from the page gives a plain value.
 */
#include "editor/NativeArguments.h"

#include <cmath>
#include <limits>

namespace NativeArguments
{
namespace
{
juce::var at (const juce::Array<juce::var>& arguments, int position)
{
    return juce::isPositiveAndBelow (position, arguments.size()) ? arguments.getReference (position) : juce::var();
}

// Out-of-range and non-finite numbers would be undefined behaviour in a plain cast.
int truncated (double value)
{
    // NaN compares false with both limits below, so it has to be caught first.
    if (std::isnan (value))
        return 0;

    if (value >= (double) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();

    if (value <= (double) std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();

    return (int) value;
}
} // namespace

juce::String text (const juce::Array<juce::var>& arguments, int position)
{
    const auto value = at (arguments, position);

    if (value.isVoid() || value.isUndefined())
        return {};

    return value.toString();
}

int number (const juce::Array<juce::var>& arguments, int position)
{
    const auto value = at (arguments, position);

    if (value.isDouble())
        return truncated ((double) value);

    // Going through double loses digits only beyond 2^53, and such values are clamped anyway.
    if (value.isInt64())
        return truncated ((double) (juce::int64) value);

    // "12px" gives 12, and "3000000000" is clamped to 2147483647 instead of wrapping.
    if (value.isString())
        return truncated ((double) value.toString().getLargeIntValue());

    return (int) value;
}

std::optional<juce::String> optionalText (const juce::Array<juce::var>& arguments, int position)
{
    const auto value = at (arguments, position);

    if (value.isVoid() || value.isUndefined())
        return std::nullopt;

    return value.toString();
}

} // namespace NativeArguments
