#pragma once

#include "editor/ZoomedImageComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
// A borderless top-level window that shows one picture alone on the main screen, at the size of
// the whole screen. The wheel zooms, dragging pans, Escape or a double-click on the
// picture hides it; hidden, it lets go of the picture's pixels. The editor owns one for its whole life; it goes on the desktop at the first
// showImage and stays there, hidden or shown, until it is destroyed. Message thread only.
class FullScreenImageWindow : public juce::Component
{
public:
    FullScreenImageWindow();
    ~FullScreenImageWindow() override;

    //==============================================================================
    // Shows a private copy of the picture full screen, putting the window on the desktop the
    // first time. The zoom state of the previous picture is kept.
    void showImage (const juce::Image& picture);

    //==============================================================================
    void mouseDoubleClick (const juce::MouseEvent& event) override;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void visibilityChanged() override;

    //==============================================================================
    const ZoomedImageComponent& getZoomedImage() const noexcept   { return zoomedImage; }
    const juce::Label& getCaptionLabel() const noexcept            { return captionLabel; }

private:
    ZoomedImageComponent zoomedImage;
    juce::Label captionLabel;   // an empty band along the bottom: its text is never set

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FullScreenImageWindow)
};
