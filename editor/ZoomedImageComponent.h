#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
// The picture inside the full-screen viewer. The mouse wheel zooms into a private
// copy of the picture and dragging pans the zoomed part; every crop is cut from that copy, so the
// viewer never touches the caller's picture again. Message thread only.
class ZoomedImageComponent : public juce::ImageComponent
{
public:
    ZoomedImageComponent();
    ~ZoomedImageComponent() override;

    //==============================================================================
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    void paint (juce::Graphics& g) override;

    //==============================================================================
    // Keeps a deep copy of the picture to cut crops from (an invalid picture gives an invalid
    // copy). Leaves the shown image and the zoom state alone.
    void setSourceImage (const juce::Image& picture);

    // Shows the given part of the source picture, in picture pixels: the whole rectangle shows
    // the source picture itself, a rectangle outside it shows nothing.
    void updateCrop (juce::Rectangle<int> area);

    //==============================================================================
    const juce::Image& getSourceImage() const noexcept    { return sourceImage; }
    float getZoom() const noexcept                        { return zoom; }
    juce::Rectangle<int> getCrop() const noexcept         { return crop; }
    bool getNeedsAnchor() const noexcept                  { return needsAnchor; }
    juce::Point<int> getLastPosition() const noexcept     { return { lastX, lastY }; }

private:
    juce::Image sourceImage;
    bool needsAnchor = true;
    float zoom = 0.0f;   // 0 shows the whole picture; 0.8 at most
    int lastX = 0, lastY = 0;
    juce::Rectangle<int> crop;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZoomedImageComponent)
};
