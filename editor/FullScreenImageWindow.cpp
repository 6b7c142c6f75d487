#include "editor/FullScreenImageWindow.h"

namespace
{
constexpr int captionHeight = 40;
} // namespace

//==============================================================================
FullScreenImageWindow::FullScreenImageWindow()
{
    setWantsKeyboardFocus (true);
    addAndMakeVisible (zoomedImage);

    // Each listens to the other, nested events included: the picture also hears the window and
    // every child of it (dragging over the caption strip pans), and the window hears the
    // picture (a double-click on the picture reaches mouseDoubleClick).
    addMouseListener (&zoomedImage, true);
    zoomedImage.addMouseListener (this, true);

    captionLabel.setJustificationType (juce::Justification::centred);
    captionLabel.setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    captionLabel.setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
    addAndMakeVisible (captionLabel);   // after the picture, so it lies above it
}

FullScreenImageWindow::~FullScreenImageWindow()
{
    removeMouseListener (&zoomedImage);
    zoomedImage.removeMouseListener (this);
    removeFromDesktop();
}

//==============================================================================
void FullScreenImageWindow::showImage (const juce::Image& picture)
{
    // The deep copy makes the viewer independent of later changes to the caller's picture.
    zoomedImage.setSourceImage (picture);
    zoomedImage.setImage (picture);

    // No title bar, no border, no taskbar entry, no drop shadow.
    if (getPeer() == nullptr)
        addToDesktop (0, nullptr);

    // The whole screen, taskbar area included.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        setBounds (display->totalArea);

    setVisible (true);
    toFront (true);
    grabKeyboardFocus();
}

//==============================================================================
void FullScreenImageWindow::mouseDoubleClick (const juce::MouseEvent&)
{
    setVisible (false);
}

void FullScreenImageWindow::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
}

bool FullScreenImageWindow::keyPressed (const juce::KeyPress& key)
{
    // Mouse-button state is ignored; shift, ctrl or alt with Escape does nothing.
    const auto mods = key.getModifiers();

    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        setVisible (false);
        return true;
    }

    return false;
}

void FullScreenImageWindow::resized()
{
    // A window lower than the strip is all strip.
    const int strip = std::min (captionHeight, getHeight());
    captionLabel.setBounds (0, getHeight() - strip, getWidth(), strip);
    zoomedImage.setBounds (0, 0, getWidth(), getHeight() - strip);
}

void FullScreenImageWindow::visibilityChanged()
{
    // A full-size picture is tens of megabytes decoded: none is kept while nothing is shown.
    // The zoom state stays for the next picture.
    if (! isVisible())
    {
        zoomedImage.setSourceImage ({});
        zoomedImage.setImage ({});
    }
}
