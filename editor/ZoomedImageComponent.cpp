#include "editor/ZoomedImageComponent.h"

#include <algorithm>

namespace
{
constexpr float wheelStep = 0.125f;
constexpr float largestZoom = 0.8f;

// The crop's origin lies at 0.45 of the cut-away part, not 0.5: slightly above and left of the
// picture's centre.
constexpr double cropOriginFactor = 0.45;
} // namespace

//==============================================================================
ZoomedImageComponent::ZoomedImageComponent() = default;
ZoomedImageComponent::~ZoomedImageComponent() = default;

//==============================================================================
void ZoomedImageComponent::mouseExit (const juce::MouseEvent&)
{
    needsAnchor = true;
}

void ZoomedImageComponent::mouseDown (const juce::MouseEvent& event)
{
    needsAnchor = false;
    lastX = event.x;
    lastY = event.y;
}

void ZoomedImageComponent::mouseDrag (const juce::MouseEvent& event)
{
    // Nothing pans while the whole picture is shown.
    if (juce::exactlyEqual (zoom, 0.0f))
        return;

    // The first drag after an exit or a release only records where the mouse is.
    if (needsAnchor)
    {
        needsAnchor = false;
        lastX = event.x;
        lastY = event.y;
        return;
    }

    const int dx = event.x - lastX;
    const int dy = event.y - lastY;

    // The crop moves against the mouse, so the picture follows it. The lower bound comes first:
    // a crop wider than the picture (kept from a larger one) ends up at a negative origin.
    crop.setX (std::max (0, crop.getX() - dx));
    crop.setY (std::max (0, crop.getY() - dy));

    // A null source picture has width and height 0.
    const int width = sourceImage.getWidth();
    const int height = sourceImage.getHeight();

    if (crop.getRight() > width)
        crop.setX (width - crop.getWidth());

    if (crop.getBottom() > height)
        crop.setY (height - crop.getHeight());

    lastX = event.x;
    lastY = event.y;
    updateCrop (crop);
}

void ZoomedImageComponent::mouseUp (const juce::MouseEvent&)
{
    needsAnchor = true;
}

void ZoomedImageComponent::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Turning the wheel away from the user (a positive delta) zooms in.
    float z = zoom + wheel.deltaY * wheelStep;

    if (z < 0.0f)
    {
        zoom = 0.0f;
    }
    else
    {
        if (z > largestZoom)
        {
            zoom = largestZoom;
            z = largestZoom;
        }
        else
        {
            zoom = z;
        }

        if (z > 0.0f)
        {
            // Double precision from the single-precision zoom, each result truncated toward zero.
            const double zoomed = z;
            const int width = sourceImage.getWidth();
            const int height = sourceImage.getHeight();

            crop = { static_cast<int> (cropOriginFactor * zoomed * width),
                     static_cast<int> (cropOriginFactor * zoomed * height),
                     static_cast<int> (width * (1.0 - zoomed)),
                     static_cast<int> (height * (1.0 - zoomed)) };
            updateCrop (crop);
        }
    }

    // Zoomed all the way out: the whole picture, while the member crop keeps its last value.
    if (zoom <= 0.0f)
        updateCrop ({ 0, 0, sourceImage.getWidth(), sourceImage.getHeight() });
}

void ZoomedImageComponent::paint (juce::Graphics& g)
{
    // As juce::ImageComponent paints: the shown part scaled to fit, centred, aspect ratio kept.
    const auto& shown = getImage();

    if (shown.isNull())
        return;

    g.setOpacity (1.0f);
    g.drawImage (shown, getLocalBounds().toFloat(), juce::RectanglePlacement::centred);
}

//==============================================================================
void ZoomedImageComponent::setSourceImage (const juce::Image& picture)
{
    sourceImage = picture.createCopy();
}

void ZoomedImageComponent::updateCrop (juce::Rectangle<int> area)
{
    // The source picture itself for the whole rectangle, a null image outside it, otherwise a
    // view of the overlap that shares the source's pixels.
    const auto clipped = sourceImage.getClippedImage (area);

    // setImage repaints when the pixel data object differs from the one shown.
    if (clipped != getImage())
        setImage (clipped);
}

