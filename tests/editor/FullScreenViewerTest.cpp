// The full-screen picture viewer without a display: the handlers are called
// directly with synthesised events, on the message thread. Putting the window on the desktop is
// covered by viewer_display_test, which runs under Xvfb.

#include "editor/FullScreenImageWindow.h"
#include "editor/ZoomedImageComponent.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace
{
// Headless whatever the machine runs: with DISPLAY empty JUCE connects to ":0", and a console
// program dies on the first X error of a server without a window manager (another test's Xvfb,
// say). Xlib cannot parse this name, so it connects nowhere, before the message thread starts.
[[maybe_unused]] const bool withoutDisplay = []
{
    ::setenv ("DISPLAY", "kelvoro-viewer-test-without-display", 1);
    ::unsetenv ("WAYLAND_DISPLAY");
    // The value is never read: the variable exists so that its initialiser runs during static
    // initialisation and changes the environment. The tests in this program then share that one
    // setting.
    return true;
}();

//==============================================================================
// A picture whose every pixel tells where it lies, so a crop can be recognised by its first pixel.
juce::Image makePicture (int width, int height)
{
    // The image is created without clearing, which is enough because the loops below write all of
    // its pixels.
    juce::Image picture (juce::Image::ARGB, width, height, false);
    juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);

    // Red and green hold the low eight bits of x and y, and blue holds the bits above them, x in
    // the upper half and y in the lower. Pixel (724, 579) becomes red 212, green 67, blue 0x22.
    // Colours stay unique up to 4096 pixels a side; beyond that the shifted x no longer fits into
    // the byte and positions repeat. Full alpha keeps premultiplied ARGB storage from changing the
    // values read back.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) (x & 0xff), (juce::uint8) (y & 0xff),
                                                       (juce::uint8) (((x >> 8) << 4) | (y >> 8)), (juce::uint8) 0xff));

    return picture;
}

// The component is both the event's target and its originator, so x and y are in that component's
// own coordinates. A caller that needs another click count, as the double-click test does, has to
// pass the modifiers as well.
juce::MouseEvent mouseEventAt (juce::Component& component, int x, int y,
                               juce::ModifierKeys modifiers = {}, int clicks = 1)
{
    // Built from the desktop's main mouse source, which exists without a display.
    const juce::Point<float> position ((float) x, (float) y);
    const auto now = juce::Time::getCurrentTime();
    // The press position and time are those of the event itself, and the event is marked as not
    // dragged. Its distance from the drag start is therefore zero, so a pan can be seen in these
    // tests only if the component works from the position it remembered from an earlier call.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                             juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
                             &component, &component, now, position, now, clicks, false);
}

juce::MouseWheelDetails wheelBy (float deltaY)
{
    // Value initialisation also clears the flags for reversed, smooth and inertial scrolling,
    // which would otherwise be indeterminate.
    juce::MouseWheelDetails wheel {};
    wheel.deltaX = 0.0f;
    wheel.deltaY = deltaY;
    return wheel;
}

// The steps come from one fixed point, so the crops expected in the tables follow from the picture
// size and the accumulated zoom, not from where the pointer is.
void turnWheel (ZoomedImageComponent& picture, float deltaY)
{
    picture.mouseWheelMove (mouseEventAt (picture, 10, 10), wheelBy (deltaY));
}

// The picture component of a window is its first child, below the caption strip.
ZoomedImageComponent& pictureOf (FullScreenImageWindow& window)
{
    auto* picture = dynamic_cast<ZoomedImageComponent*> (window.getChildComponent (0));
    // Ties the child order to the accessor, so tests that reach the picture either way act on the
    // same object.
    EXPECT_EQ (picture, &window.getZoomedImage());
    return *picture;
}

// Names each case of a table after its `name`.
struct CaseName
{
    // GoogleTest passes its own parameter info, whose param member is the table row. Being a
    // template, this one functor serves all the tables here. The names become part of the test
    // names, so within a table they must be unique and consist of letters, digits and underscores.
    template <typename ParamInfo>
    std::string operator() (const ParamInfo& param) const   { return param.param.name; }
};

//==============================================================================
// What a ZoomedImageComponent shows, compared with its source picture.
enum class Shown { nothing, wholeSource, part };

// Expects the shown image to be the part of the source picture in `area`: its own size and a
// first pixel that is the source's pixel at the area's origin, sharing the source's pixels.
void expectShowsPart (const ZoomedImageComponent& picture, juce::Rectangle<int> area)
{
    const auto& shown = picture.getImage();
    const auto& source = picture.getSourceImage();
    // A failed assertion leaves this helper but not the calling test. It comes first because the
    // pixel checks below mean nothing on a null image.
    ASSERT_TRUE (shown.isValid());
    // Comparing two juce::Image objects asks whether they refer to the same pixel data object, not
    // whether the colours match. A crop is a different object even though it looks into the same
    // pixels.
    EXPECT_NE (shown, source);
    // An image's own bounds start at (0, 0), so the area is moved there and just the size is
    // compared.
    EXPECT_EQ (shown.getBounds(), area.withZeroOrigin());
    EXPECT_EQ (shown.getPixelAt (0, 0), source.getPixelAt (area.getX(), area.getY()));
    // The last pixel catches a crop with the right origin but the wrong extent or scale. Right and
    // bottom are exclusive, hence the - 1: for the area (225, 180, 500, 400), pixel (499, 399) of
    // the crop must equal pixel (724, 579) of the source.
    EXPECT_EQ (shown.getPixelAt (area.getWidth() - 1, area.getHeight() - 1),
               source.getPixelAt (area.getRight() - 1, area.getBottom() - 1));
}

// The part argument is read for Shown::part alone; table rows may carry any rectangle there for
// the other two values.
void expectShows (const ZoomedImageComponent& picture, Shown shown, juce::Rectangle<int> part = {})
{
    switch (shown)
    {
        case Shown::nothing:     EXPECT_TRUE (picture.getImage().isNull()); break;
        // This is identity again: a copy of the source with equal colours would fail.
        case Shown::wholeSource: EXPECT_EQ (picture.getImage(), picture.getSourceImage()); break;
        case Shown::part:        expectShowsPart (picture, part); break;
    }
}

//==============================================================================
TEST (ZoomedImage, StartsWithNothingShownAndZoomZero)
{
    TestEnvironment::runOnMessageThread ([]
    {
        ZoomedImageComponent picture;
        EXPECT_TRUE (picture.getName().isEmpty());
        EXPECT_TRUE (picture.getImage().isNull());
        EXPECT_TRUE (picture.getSourceImage().isNull());
        EXPECT_TRUE (picture.getTooltip().isEmpty());
        EXPECT_EQ (picture.getImagePlacement(), juce::RectanglePlacement (juce::RectanglePlacement::centred));
        EXPECT_FLOAT_EQ (picture.getZoom(), 0.0f);
        EXPECT_EQ (picture.getCrop(), juce::Rectangle<int>());
        // The flag is set from the start, so a drag that arrives without a press records its
        // position instead of jumping by the distance from (0, 0).
        EXPECT_TRUE (picture.getNeedsAnchor());
        EXPECT_EQ (picture.getLastPosition(), juce::Point<int>());
    });
}

//==============================================================================
struct WheelCase
{
    const char* name;
    int width, height;             // 0 x 0: no picture at all
    std::vector<float> deltas;     // wheel steps in order
    float zoom;
    juce::Rectangle<int> crop;     // the member crop afterwards
    Shown shown;                   // for Shown::part, the part is the crop
};

// A wheel delta of 1 adds 0.125 to the zoom, which is held between 0 and 0.8. The crop measures (1
// - zoom) times the picture, and its origin lies at 0.45 x zoom x size, all truncated to whole
// pixels. One step on 1000 x 800 gives a width of 1000 x 0.875 = 875 and an x of 0.45 x 125 =
// 56.25, so 56. A step that ends at zoom 0 shows the whole source and leaves the crop of the step
// before. In OutAndInAgain the clamped value is what is stored: 0.5 - 1.0 becomes 0, and two steps
// from there give 0.25.
const WheelCase wheelCases[] = {
    { "FourStepsToHalf",       1000, 800, { 1, 1, 1, 1 },  0.5f,   { 225, 180, 500, 400 }, Shown::part },
    { "OneBigStepToHalf",      1000, 800, { 4 },           0.5f,   { 225, 180, 500, 400 }, Shown::part },
    { "OneStep",               1000, 800, { 1 },           0.125f, { 56, 45, 875, 700 },   Shown::part },
    // 0.3 x 0.125 in single precision is 0.0375000015: the height 800 x 0.9624999985 truncates to 769.
    { "SmoothStep",            1000, 800, { 0.3f },        0.0375f, { 16, 13, 962, 769 },  Shown::part },
    // The clamped 0.8 is 0.800000012 in double precision: 1000 x 0.199999988 truncates to 199.
    { "CappedAtPointEight",    1000, 800, { 7 },           0.8f,   { 360, 288, 199, 159 }, Shown::part },
    { "StaysAtPointEight",     1000, 800, { 10, 1, 1 },    0.8f,   { 360, 288, 199, 159 }, Shown::part },
    { "BackToExactlyZero",     1000, 800, { 1, -1 },       0.0f,   { 56, 45, 875, 700 },   Shown::wholeSource },
    { "BelowZeroKeepsCrop",    1000, 800, { 4, -8 },       0.0f,   { 225, 180, 500, 400 }, Shown::wholeSource },
    { "BelowZeroFromStart",    1000, 800, { -1 },          0.0f,   {},                     Shown::wholeSource },
    { "OutAndInAgain",         1000, 800, { 4, -8, 2 },    0.25f,  { 112, 90, 750, 600 },  Shown::part },
    { "OtherPicture",           600, 400, { 2 },           0.25f,  { 67, 45, 450, 300 },   Shown::part },
    { "NoPicture",                0,   0, { 1 },           0.125f, {},                     Shown::nothing },
    { "NoPictureBelowZero",       0,   0, { -1 },          0.0f,   {},                     Shown::nothing },
};

class ZoomedImageWheel : public ::testing::TestWithParam<WheelCase> {};

TEST_P (ZoomedImageWheel, ZoomsAndCrops)
{
    const auto& c = GetParam();

    TestEnvironment::runOnMessageThread ([&]
    {
        ZoomedImageComponent picture;

        // Without a source the wheel still changes the zoom, as the NoPicture rows expect, but the
        // crop stays empty and nothing is shown.
        if (c.width > 0)
            picture.setSourceImage (makePicture (c.width, c.height));

        for (const auto delta : c.deltas)
            turnWheel (picture, delta);

        // Allows a few units in the last place, because the zoom is a sum of single-precision
        // steps.
        EXPECT_FLOAT_EQ (picture.getZoom(), c.zoom);
        EXPECT_EQ (picture.getCrop(), c.crop);
        expectShows (picture, c.shown, c.crop);
    });
}

INSTANTIATE_TEST_SUITE_P (Cases, ZoomedImageWheel, ::testing::ValuesIn (wheelCases),
                          CaseName());

// A delta of 100 would mean a zoom of 12.5. The comparison is exact here, unlike the tolerant one
// in the table test, so the cap has to be the single-precision 0.8 itself and not a value computed
// close to it.
TEST (ZoomedImage, TheCapIsExactlyPointEight)
{
    TestEnvironment::runOnMessageThread ([]
    {
        ZoomedImageComponent picture;
        picture.setSourceImage (makePicture (1000, 800));
        turnWheel (picture, 100.0f);
        EXPECT_EQ (picture.getZoom(), 0.8f);
    });
}

//==============================================================================
// One mouse action given to the picture component directly.
struct Down  { int x, y; };
struct Drag  { int x, y; };
// Up and Exit carry no position; perform sends them at (0, 0), and the last position expected
// afterwards is still the one from the press or drag before.
struct Up    {};
struct Exit  {};
struct Wheel { float deltaY; };
// Replaces the source in the middle of a sequence while zoom and crop stay, which leads to a crop
// that may not fit the new picture.
struct NewPicture { int width, height; };
using Action = std::variant<Down, Drag, Up, Exit, Wheel, NewPicture>;

void perform (ZoomedImageComponent& picture, const Action& action)
{
    // The branches need if constexpr because a generic lambda is compiled once for each
    // alternative, and Up, for instance, has no x. A type added to Action needs a branch of its
    // own: without one the code still compiles and the action does nothing.
    std::visit ([&picture] (const auto& a)
    {
        using A = std::decay_t<decltype (a)>;

        if constexpr (std::is_same_v<A, Down>)             picture.mouseDown (mouseEventAt (picture, a.x, a.y));
        else if constexpr (std::is_same_v<A, Drag>)        picture.mouseDrag (mouseEventAt (picture, a.x, a.y));
        else if constexpr (std::is_same_v<A, Up>)          picture.mouseUp (mouseEventAt (picture, 0, 0));
        else if constexpr (std::is_same_v<A, Exit>)        picture.mouseExit (mouseEventAt (picture, 0, 0));
        else if constexpr (std::is_same_v<A, Wheel>)       turnWheel (picture, a.deltaY);
        else if constexpr (std::is_same_v<A, NewPicture>)  picture.setSourceImage (makePicture (a.width, a.height));
    }, action);
}

struct DragCase
{
    const char* name;
    std::vector<Action> actions;   // on a 1000 x 800 picture at zoom 0.5, crop (225, 180, 500, 400)
    juce::Rectangle<int> crop;
    bool needsAnchor;
    juce::Point<int> last;
    Shown shown;                   // for Shown::part, the part is the overlap of crop and picture
};

// The crop moves against the pointer, one source pixel for each component pixel whatever the zoom.
// In PressThenDragPans the pointer goes (+30, -10), so the origin goes from (225, 180) to (195,
// 190). The origin is then raised to at least 0 and afterwards lowered to at most picture size
// minus crop size: in ClampedAtBottomRight 225 + 400 = 625 becomes 1000 - 500 = 500. At zoom 0 a
// drag changes neither crop, last position nor anchor flag, while a press still clears the flag.
const DragCase dragCases[] = {
    { "PressThenDragPans",         { Down { 100, 100 }, Drag { 130, 90 } },
      { 195, 190, 500, 400 }, false, { 130, 90 }, Shown::part },
    { "DragsAddUp",                { Down { 100, 100 }, Drag { 110, 100 }, Drag { 120, 105 } },
      { 205, 175, 500, 400 }, false, { 120, 105 }, Shown::part },
    // The second call of a doubly dispatched drag finds no movement.
    { "SameDragTwiceMovesOnce",    { Down { 100, 100 }, Drag { 110, 100 }, Drag { 110, 100 } },
      { 215, 180, 500, 400 }, false, { 110, 100 }, Shown::part },
    { "FirstDragOnlyAnchors",      { Drag { 100, 100 } },
      { 225, 180, 500, 400 }, false, { 100, 100 }, Shown::part },
    { "AnchoredDragPans",          { Drag { 100, 100 }, Drag { 90, 120 } },
      { 235, 160, 500, 400 }, false, { 90, 120 }, Shown::part },
    { "ReleaseNeedsNewAnchor",     { Down { 0, 0 }, Drag { 10, 10 }, Up {}, Drag { 50, 50 } },
      { 215, 170, 500, 400 }, false, { 50, 50 }, Shown::part },
    { "ReleaseAloneSetsAnchorFlag", { Down { 0, 0 }, Up {} },
      { 225, 180, 500, 400 }, true, { 0, 0 }, Shown::part },
    { "ExitNeedsNewAnchor",        { Down { 0, 0 }, Exit {}, Drag { 50, 50 }, Drag { 60, 50 } },
      { 215, 180, 500, 400 }, false, { 60, 50 }, Shown::part },
    { "PressReanchors",            { Drag { 0, 0 }, Down { 300, 300 }, Drag { 310, 300 } },
      { 215, 180, 500, 400 }, false, { 310, 300 }, Shown::part },
    { "ClampedAtTopLeft",          { Down { 0, 0 }, Drag { 300, 300 } },
      { 0, 0, 500, 400 }, false, { 300, 300 }, Shown::part },
    { "ClampedAtBottomRight",      { Down { 0, 0 }, Drag { -400, -400 } },
      { 500, 400, 500, 400 }, false, { -400, -400 }, Shown::part },
    // The crop of the large picture on a smaller one: the upper bound, applied last, moves the
    // origin below 0, and the crop then covers the whole picture.
    { "LowerBoundBeforeUpper",     { NewPicture { 300, 200 }, Down { 0, 0 }, Drag { 10, 10 } },
      { -200, -200, 500, 400 }, false, { 10, 10 }, Shown::wholeSource },
    { "UpperBoundOnlyWhereNeeded", { NewPicture { 1000, 300 }, Down { 0, 0 }, Drag { 10, 10 } },
      { 215, -100, 500, 400 }, false, { 10, 10 }, Shown::part },
    { "ZoomedOutDoesNotPan",       { Wheel { -4 }, Down { 0, 0 }, Drag { 50, 50 } },
      { 225, 180, 500, 400 }, false, { 0, 0 }, Shown::wholeSource },
    { "ZoomedOutKeepsAnchorFlag",  { Wheel { -4 }, Drag { 50, 50 } },
      { 225, 180, 500, 400 }, true, { 0, 0 }, Shown::wholeSource },
};

class ZoomedImageDrag : public ::testing::TestWithParam<DragCase> {};

TEST_P (ZoomedImageDrag, PansWithinThePicture)
{
    const auto& c = GetParam();

    TestEnvironment::runOnMessageThread ([&]
    {
        ZoomedImageComponent picture;
        picture.setSourceImage (makePicture (1000, 800));
        turnWheel (picture, 4.0f);
        // The rows are worked out from this crop, so the case stops here if the wheel did not
        // produce it. The assertion returns from the lambda, which is all that is left of the
        // test.
        ASSERT_EQ (picture.getCrop(), juce::Rectangle<int> (225, 180, 500, 400));

        for (const auto& action : c.actions)
            perform (picture, action);

        EXPECT_EQ (picture.getCrop(), c.crop);
        EXPECT_EQ (picture.getNeedsAnchor(), c.needsAnchor);
        EXPECT_EQ (picture.getLastPosition(), c.last);
        // The member crop can reach outside a smaller picture, while the shown image cannot. In
        // UpperBoundOnlyWhereNeeded the crop (215, -100, 500, 400) on 1000 x 300 shows (215, 0,
        // 500, 300).
        expectShows (picture, c.shown, c.crop.getIntersection (picture.getSourceImage().getBounds()));
    });
}

INSTANTIATE_TEST_SUITE_P (Cases, ZoomedImageDrag, ::testing::ValuesIn (dragCases),
                          CaseName());

TEST (ZoomedImage, ZoomZeroDoesNotPanAtAll)
{
    TestEnvironment::runOnMessageThread ([]
    {
        ZoomedImageComponent picture;
        picture.setSourceImage (makePicture (1000, 800));
        // Puts the source on show by hand, since no wheel step does it here. The last check can
        // then tell that the drags did not replace the shown image.
        picture.setImage (picture.getSourceImage());

        perform (picture, Down { 5, 6 });
        perform (picture, Drag { 100, 100 });
        perform (picture, Drag { 200, 200 });

        EXPECT_EQ (picture.getCrop(), juce::Rectangle<int>());
        // The press is remembered even at zoom 0, but the two drags leave that position untouched.
        EXPECT_EQ (picture.getLastPosition(), juce::Point<int> (5, 6));
        EXPECT_EQ (picture.getImage(), picture.getSourceImage());
    });
}

//==============================================================================
struct CropCase
{
    const char* name;
    juce::Rectangle<int> area;     // on a 1000 x 800 picture
    Shown shown;
    juce::Rectangle<int> part;     // for Shown::part
};

// The area is cut to the picture, and an empty overlap shows nothing. Overlapping starts at (900,
// 700), so of its 200 x 200 pixels 100 x 100 remain; OverlappingOrigin keeps the 50 x 50 that lie
// at or beyond 0. In RightOfPicture x = 1000 is the first column outside, as the right edge is
// exclusive. An area that covers the picture gives the source image itself, not a crop of it.
const CropCase cropCases[] = {
    { "WholePicture",      { 0, 0, 1000, 800 },        Shown::wholeSource, {} },
    { "LargerThanPicture", { -10, -20, 1100, 900 },    Shown::wholeSource, {} },
    { "Inside",            { 100, 200, 300, 400 },     Shown::part,        { 100, 200, 300, 400 } },
    { "Overlapping",       { 900, 700, 200, 200 },     Shown::part,        { 900, 700, 100, 100 } },
    { "OverlappingOrigin", { -50, -50, 100, 100 },     Shown::part,        { 0, 0, 50, 50 } },
    { "RightOfPicture",    { 1000, 0, 10, 10 },        Shown::nothing,     {} },
    { "FarAway",           { 5000, 5000, 10, 10 },     Shown::nothing,     {} },
    { "Empty",             { 10, 10, 0, 0 },           Shown::nothing,     {} },
};

class ZoomedImageUpdateCrop : public ::testing::TestWithParam<CropCase> {};

TEST_P (ZoomedImageUpdateCrop, ShowsThePart)
{
    const auto& c = GetParam();

    TestEnvironment::runOnMessageThread ([&]
    {
        ZoomedImageComponent picture;
        picture.setSourceImage (makePicture (1000, 800));
        picture.updateCrop (c.area);
        expectShows (picture, c.shown, c.part);

        // The member crop belongs to the wheel and the drag, not to updateCrop.
        EXPECT_EQ (picture.getCrop(), juce::Rectangle<int>());
    });
}

INSTANTIATE_TEST_SUITE_P (Cases, ZoomedImageUpdateCrop, ::testing::ValuesIn (cropCases),
                          CaseName());

TEST (ZoomedImage, UpdateCropWithoutPictureShowsNothing)
{
    TestEnvironment::runOnMessageThread ([]
    {
        ZoomedImageComponent picture;
        // An image is on show first, so the null result below proves that updateCrop removed it
        // and not just that the component started empty.
        picture.setImage (makePicture (10, 10));
        picture.updateCrop ({ 0, 0, 10, 10 });
        EXPECT_TRUE (picture.getImage().isNull());
    });
}

// A juce::Image is a reference-counted handle, and plain assignment would share the pixels. The
// test checks this twice: the handles must differ, and painting the original must not show in the
// source.
TEST (ZoomedImage, SourceIsADeepCopy)
{
    TestEnvironment::runOnMessageThread ([]
    {
        ZoomedImageComponent picture;
        auto original = makePicture (20, 10);
        const auto before = original.getPixelAt (3, 4);
        picture.setSourceImage (original);

        EXPECT_NE (picture.getSourceImage(), original);
        original.setPixelAt (3, 4, juce::Colours::red);
        EXPECT_EQ (picture.getSourceImage().getPixelAt (3, 4), before);

        // A null picture is accepted and drops the earlier source.
        picture.setSourceImage ({});
        EXPECT_FALSE (picture.getSourceImage().isValid());
    });
}

//==============================================================================
// Paints the component into an image of its own size, transparent where nothing is drawn.
juce::Image paintInto (juce::Component& component, void (*paint) (juce::Component&, juce::Graphics&))
{
    // The canvas is cleared to transparent, so an alpha of 0 afterwards means that nothing was
    // painted at that place. The component needs a size first, because the canvas takes its own
    // from it.
    juce::Image canvas (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (canvas);
    paint (component, g);
    return canvas;
}

TEST (ZoomedImage, PaintsTheShownPartCentredAndScaled)
{
    TestEnvironment::runOnMessageThread ([]
    {
        ZoomedImageComponent picture;
        picture.setBounds (0, 0, 200, 100);

        juce::Image square (juce::Image::ARGB, 50, 50, false);
        square.clear (square.getBounds(), juce::Colours::red);
        // Sets the shown image without any source: painting depends on what is shown, not on the
        // source picture.
        picture.setImage (square);

        const auto canvas = paintInto (picture, [] (juce::Component& c, juce::Graphics& g) { c.paint (g); });

        // Scaled up to 100 x 100 and centred: x 50 to 150.
        EXPECT_EQ (canvas.getPixelAt (100, 50), juce::Colours::red);
        // The probes stay five pixels away from the edges of the scaled square, where smoothing
        // could mix colours.
        EXPECT_EQ (canvas.getPixelAt (55, 5), juce::Colours::red);
        EXPECT_EQ (canvas.getPixelAt (145, 95), juce::Colours::red);
        // Both sides must stay transparent: the picture keeps its proportions, with the scale
        // being the smaller of 200 / 50 and 100 / 50, and the component fills no background of its
        // own.
        EXPECT_EQ (canvas.getPixelAt (45, 50).getAlpha(), 0);
        EXPECT_EQ (canvas.getPixelAt (155, 50).getAlpha(), 0);
    });
}

TEST (ZoomedImage, PaintsNothingWithoutImage)
{
    TestEnvironment::runOnMessageThread ([]
    {
        ZoomedImageComponent picture;
        picture.setBounds (0, 0, 20, 10);
        const auto canvas = paintInto (picture, [] (juce::Component& c, juce::Graphics& g) { c.paint (g); });

        // Stops at the first painted pixel, naming its position, instead of reporting up to 200
        // failures.
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ (canvas.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;
    });
}

//==============================================================================
TEST (FullScreenWindow, ConstructionLeavesItOffTheDesktop)
{
    TestEnvironment::runOnMessageThread ([]
    {
        FullScreenImageWindow window;

        // Creating the window must not open a native one, which could not work without a display.
        // Showing it is tested below through the visible flag alone.
        EXPECT_EQ (window.getPeer(), nullptr);
        EXPECT_FALSE (window.isOnDesktop());
        EXPECT_FALSE (window.isVisible());
        EXPECT_TRUE (window.getWantsKeyboardFocus());

        // The picture first, the caption strip above it.
        ASSERT_EQ (window.getNumChildComponents(), 2);
        EXPECT_EQ (window.getChildComponent (0), &window.getZoomedImage());
        EXPECT_EQ (window.getChildComponent (1), &window.getCaptionLabel());
        EXPECT_TRUE (window.getZoomedImage().isVisible());

        const auto& caption = window.getCaptionLabel();
        EXPECT_TRUE (caption.isVisible());
        EXPECT_TRUE (caption.getName().isEmpty());
        EXPECT_TRUE (caption.getText().isEmpty());
        EXPECT_EQ (caption.getJustificationType(), juce::Justification (juce::Justification::centred));
        EXPECT_EQ (caption.findColour (juce::Label::textColourId), juce::Colour (0xffffffff));
        // The zero alpha makes the strip transparent, so the window's own black is seen behind the
        // white text.
        EXPECT_EQ (caption.findColour (juce::Label::backgroundColourId), juce::Colour (0x00000000));
    });
}

TEST (FullScreenWindow, PaintsOpaqueBlack)
{
    TestEnvironment::runOnMessageThread ([]
    {
        FullScreenImageWindow window;
        window.setSize (30, 20);
        // Calling paint directly draws the window without its children, so the colour comes from
        // the window itself and not from the picture or the caption.
        const auto canvas = paintInto (window, [] (juce::Component& c, juce::Graphics& g) { c.paint (g); });
        EXPECT_EQ (canvas.getPixelAt (0, 0), juce::Colour (0xff000000));
        EXPECT_EQ (canvas.getPixelAt (29, 19), juce::Colour (0xff000000));
    });
}

//==============================================================================
struct LayoutCase
{
    const char* name;
    int width, height;
    juce::Rectangle<int> caption, picture;
};

// The strip takes 40 pixels, or the whole height if there is less, and the picture gets the rest:
// at height 41 one row remains, and at 25 the strip has all 25 while the picture has height 0. No
// height may become negative.
const LayoutCase layoutCases[] = {
    { "FullHd",        1920, 1080, { 0, 1040, 1920, 40 }, { 0, 0, 1920, 1040 } },
    { "JustTaller",     300,   41, { 0, 1, 300, 40 },     { 0, 0, 300, 1 } },
    { "ExactlyStrip",   300,   40, { 0, 0, 300, 40 },     { 0, 0, 300, 0 } },
    { "LowerThanStrip", 300,   25, { 0, 0, 300, 25 },     { 0, 0, 300, 0 } },
    { "Empty",            0,    0, { 0, 0, 0, 0 },        { 0, 0, 0, 0 } },
};

class FullScreenWindowLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P (FullScreenWindowLayout, StripAlongTheBottom)
{
    const auto& c = GetParam();

    TestEnvironment::runOnMessageThread ([&]
    {
        FullScreenImageWindow window;
        window.setBounds (10, 20, 5, 5);   // a size first, so the next one is a change
        // The children's bounds are relative to the window, so its position (10, 20) must not turn
        // up in the expected rectangles.
        window.setBounds (10, 20, c.width, c.height);
        EXPECT_EQ (window.getCaptionLabel().getBounds(), c.caption);
        EXPECT_EQ (window.getZoomedImage().getBounds(), c.picture);
    });
}

INSTANTIATE_TEST_SUITE_P (Cases, FullScreenWindowLayout, ::testing::ValuesIn (layoutCases),
                          CaseName());

//==============================================================================
// Key code and modifiers rather than a juce::KeyPress: a static KeyPress outlives JUCE's leak
// detector and is reported as leaked.
struct KeyCase
{
    const char* name;
    int keyCode;
    int modifiers;
    bool handled;                  // and so the window is hidden
};

// Shift, ctrl and alt each stop Escape from hiding the window. A held mouse button does not,
// although JUCE keeps it in the same set of flags as the keyboard modifiers.
const KeyCase keyCases[] = {
    { "EscapeAlone",           juce::KeyPress::escapeKey, 0,                                     true },
    { "KeyCode27",             27,                        0,                                     true },
    { "EscapeWithMouseButton", juce::KeyPress::escapeKey, juce::ModifierKeys::leftButtonModifier, true },
    { "EscapeWithShift",       juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier,      false },
    { "EscapeWithCtrl",        juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier,       false },
    { "EscapeWithAlt",         juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier,        false },
    { "Letter",                'a',                       0,                                     false },
    { "Return",                juce::KeyPress::returnKey, 0,                                     false },
    { "Space",                 juce::KeyPress::spaceKey,  0,                                     false },
};

class FullScreenWindowKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P (FullScreenWindowKeys, OnlyEscapeHides)
{
    const auto& c = GetParam();

    TestEnvironment::runOnMessageThread ([&]
    {
        FullScreenImageWindow window;
        // The window has to be visible first, or the check after the key press would pass for
        // Escape without anything having happened.
        window.setVisible (true);
        // The return value tells JUCE whether the key was used up. An unhandled key must return
        // false, so that it can be passed on, and must leave the window visible.
        EXPECT_EQ (window.keyPressed (juce::KeyPress (c.keyCode, juce::ModifierKeys (c.modifiers), 0)), c.handled);
        EXPECT_EQ (window.isVisible(), ! c.handled);
    });
}

INSTANTIATE_TEST_SUITE_P (Cases, FullScreenWindowKeys, ::testing::ValuesIn (keyCases),
                          CaseName());

TEST (FullScreenWindow, DoubleClickHides)
{
    TestEnvironment::runOnMessageThread ([]
    {
        FullScreenImageWindow window;
        window.setBounds (0, 0, 400, 300);
        window.setVisible (true);
        auto& picture = pictureOf (window);
        // The event names the picture as its component, as a click on the picture would, but goes
        // to the window's handler directly. How the window comes to receive its child's clicks is
        // not tested here.
        window.mouseDoubleClick (mouseEventAt (picture, 100, 100, {}, 2));
        EXPECT_FALSE (window.isVisible());
    });
}
//==============================================================================
TEST (FullScreenWindow, ShowImageShowsTheCallersPictureAndKeepsACopy)
{
    TestEnvironment::runOnMessageThread ([]
    {
        FullScreenImageWindow window;
        auto caller = makePicture (40, 30);
        const auto before = caller.getPixelAt (3, 4);
        window.showImage (caller);

        const auto& picture = window.getZoomedImage();
        // The shown image is the caller's own handle, not the copy. A wheel or drag step that
        // crops replaces it with a part of the copy.
        EXPECT_EQ (picture.getImage(), caller);
        EXPECT_NE (picture.getSourceImage(), caller);
        EXPECT_EQ (picture.getSourceImage().getBounds(), caller.getBounds());
        EXPECT_TRUE (window.isVisible());

        // Changing the caller's picture afterwards leaves the viewer's copy alone.
        caller.setPixelAt (3, 4, juce::Colours::red);
        EXPECT_EQ (picture.getSourceImage().getPixelAt (3, 4), before);
    });
}

TEST (FullScreenWindow, ShowImageOfAnInvalidPicture)
{
    TestEnvironment::runOnMessageThread ([]
    {
        FullScreenImageWindow window;
        // A valid picture comes first, so the checks show that the null one clears both the source
        // and the shown image.
        window.showImage (makePicture (40, 30));
        window.showImage ({});
        EXPECT_FALSE (window.getZoomedImage().getSourceImage().isValid());
        EXPECT_TRUE (window.getZoomedImage().getImage().isNull());
    });
}

namespace
{
// A 1000 x 800 picture shown at zoom 0.5.
ZoomedImageComponent& showZoomed (FullScreenImageWindow& window)
{
    window.showImage (makePicture (1000, 800));
    auto& picture = pictureOf (window);
    turnWheel (picture, 4.0f);
    return picture;
}
} // namespace

TEST (FullScreenWindow, HidingLetsGoOfThePixelsButKeepsTheZoomState)
{
    TestEnvironment::runOnMessageThread ([]
    {
        FullScreenImageWindow window;
        auto& picture = showZoomed (window);
        // Hiding releases both images, the source copy and the crop that shares its pixels. If
        // either were kept, the pixel memory would stay in use while the window is hidden.
        window.setVisible (false);
        EXPECT_FALSE (picture.getSourceImage().isValid());
        EXPECT_TRUE (picture.getImage().isNull());
        EXPECT_FLOAT_EQ (picture.getZoom(), 0.5f);

        const auto next = makePicture (600, 400);
        window.showImage (next);
        // The new picture appears whole although the zoom is still 0.5: showImage does not apply
        // the zoom, the next wheel or drag step does.
        EXPECT_EQ (picture.getImage(), next);
        EXPECT_EQ (picture.getSourceImage().getBounds(), next.getBounds());
    });
}

TEST (FullScreenWindow, ShowImageKeepsTheZoomState)
{
    TestEnvironment::runOnMessageThread ([]
    {
        FullScreenImageWindow window;
        auto& picture = showZoomed (window);
        // Gives the anchor flag and the last position values that differ from the initial ones, so
        // a reset by showImage would be noticed.
        perform (picture, Down { 7, 8 });

        // The second picture is shown whole, with the zoom state of the first.
        const auto second = makePicture (600, 400);
        window.showImage (second);
        EXPECT_EQ (picture.getImage(), second);
        EXPECT_FLOAT_EQ (picture.getZoom(), 0.5f);
        EXPECT_EQ (picture.getCrop(), juce::Rectangle<int> (225, 180, 500, 400));
        EXPECT_FALSE (picture.getNeedsAnchor());
        EXPECT_EQ (picture.getLastPosition(), juce::Point<int> (7, 8));

        // The next drag applies the old crop to the new picture, within its bounds.
        perform (picture, Drag { 7, 8 });
        EXPECT_EQ (picture.getCrop(), juce::Rectangle<int> (100, 0, 500, 400));
        expectShowsPart (picture, { 100, 0, 500, 400 });

        // The next wheel step computes the crop for the new picture.
        turnWheel (picture, 1.0f);
        EXPECT_FLOAT_EQ (picture.getZoom(), 0.625f);
        EXPECT_EQ (picture.getCrop(), juce::Rectangle<int> (168, 112, 225, 150));
        expectShowsPart (picture, { 168, 112, 225, 150 });
    });
}
} // namespace
