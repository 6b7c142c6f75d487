// The full-screen picture viewer on a real desktop: run under Xvfb (xvfb-run) by
// ctest. A JUCE GUI application, because only one installs JUCE's X error handlers: a bare Xvfb
// has no window manager, and a console program dies on the first X error. The tests run on a
// thread of their own while the application's message loop runs on the main thread; everything
// that touches the window runs on the message thread (onMessageThread). Mouse events go through
// the window's native peer, so the framework's own routing of events to listeners is covered.

#include "editor/FullScreenImageWindow.h"
#include "tests/support/TestDeadline.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <memory>
#include <thread>

namespace
{
//==============================================================================
// Runs the function on the message thread and waits for it.
void onMessageThread (std::function<void()> work)
{
    juce::WaitableEvent done;
    juce::MessageManager::callAsync ([&] { work(); done.signal(); });
    done.wait();
}

// Polls the condition on the message thread until it holds or the time is up.
bool waitUntil (std::function<bool()> condition, int timeoutMs = testDeadlineMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        bool holds = false;
        onMessageThread ([&] { holds = condition(); });

        if (holds)
            return true;

        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (10);
    }
}

juce::Image makePicture (int width, int height)
{
    juce::Image picture (juce::Image::RGB, width, height, false);
    picture.clear (picture.getBounds(), juce::Colours::darkseagreen);
    return picture;
}

//==============================================================================
// Feeds mouse events to the window's native peer as the X event loop would. Every test starts
// its clock a few seconds after the last one, so no click pairs up with an earlier test's click.
class PeerMouse
{
public:
    explicit PeerMouse (juce::ComponentPeer& p) : peer (p) { clock += 5000; }

    void move (juce::Point<float> at)   { send (at, {}); }
    void press (juce::Point<float> at)  { send (at, juce::ModifierKeys::leftButtonModifier); }
    void release (juce::Point<float> at) { send (at, {}); }
    void dragTo (juce::Point<float> at) { send (at, juce::ModifierKeys::leftButtonModifier); }

    void click (juce::Point<float> at)
    {
        press (at);
        release (at);
    }

    void wheel (juce::Point<float> at, float deltaY)
    {
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        peer.handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, at, tick(), details);
    }

private:
    void send (juce::Point<float> at, juce::ModifierKeys buttons)
    {
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                               juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, tick());
    }

    juce::int64 tick() { return clock += 10; }

    juce::ComponentPeer& peer;
    static inline juce::int64 clock = juce::Time::currentTimeMillis();
};

//==============================================================================
// A window showing a 1000 x 800 picture full screen, created and destroyed on the message thread.
class ShownViewer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        onMessageThread ([this]
        {
            window = std::make_unique<FullScreenImageWindow>();
            window->showImage (makePicture (1000, 800));
        });
    }

    void TearDown() override
    {
        onMessageThread ([this] { window.reset(); });
    }

    // Points in the window: over the picture, and over the caption strip along the bottom.
    juce::Point<float> overPicture() const     { return { window->getWidth() / 2.0f, 100.0f }; }
    juce::Point<float> overCaption() const     { return { window->getWidth() / 2.0f, window->getHeight() - 20.0f }; }

    std::unique_ptr<FullScreenImageWindow> window;
};

//==============================================================================
TEST (ViewerOnDesktop, ShowImageFillsTheMainScreen)
{
    onMessageThread ([]
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        ASSERT_NE (display, nullptr);

        // xvfb-run starts a screen of 1280 x 1024 for this test.
        EXPECT_EQ (display->totalArea, juce::Rectangle<int> (0, 0, 1280, 1024));

        const int peersBefore = juce::ComponentPeer::getNumPeers();
        FullScreenImageWindow window;
        EXPECT_FALSE (window.isOnDesktop());

        window.showImage (makePicture (640, 480));

        EXPECT_TRUE (window.isOnDesktop());
        EXPECT_TRUE (window.isVisible());
        EXPECT_TRUE (window.isShowing());
        ASSERT_NE (window.getPeer(), nullptr);
        EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore + 1);

        // No title bar, no border, no taskbar entry, no drop shadow. JUCE adds its own
        // semi-transparency flag because the window is not marked opaque.
        EXPECT_EQ (window.getPeer()->getStyleFlags() & ~juce::ComponentPeer::windowIsSemiTransparent, 0);
        EXPECT_EQ (window.getBounds(), display->totalArea);
        EXPECT_EQ (window.getPeer()->getBounds(), display->totalArea);
        EXPECT_EQ (window.getZoomedImage().getBounds(), juce::Rectangle<int> (0, 0, 1280, 984));
        EXPECT_EQ (window.getCaptionLabel().getBounds(), juce::Rectangle<int> (0, 984, 1280, 40));
    });
}

TEST (ViewerOnDesktop, ShowImageTakesTheKeyboardFocus)
{
    std::unique_ptr<FullScreenImageWindow> window;
    onMessageThread ([&]
    {
        window = std::make_unique<FullScreenImageWindow>();
        window->showImage (makePicture (640, 480));
    });

    // The X server confirms the focus asynchronously.
    EXPECT_TRUE (waitUntil ([&] { return window->hasKeyboardFocus (false); }));
    onMessageThread ([&] { window.reset(); });
}

TEST (ViewerOnDesktop, ShowingAgainKeepsTheNativeWindow)
{
    onMessageThread ([]
    {
        FullScreenImageWindow window;
        window.showImage (makePicture (640, 480));
        auto* const peer = window.getPeer();

        window.setVisible (false);
        EXPECT_TRUE (window.isOnDesktop());   // hidden, still on the desktop

        window.setBounds (10, 10, 200, 100);
        window.showImage (makePicture (300, 200));

        EXPECT_EQ (window.getPeer(), peer);
        EXPECT_TRUE (window.isVisible());
        EXPECT_EQ (window.getBounds(), juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea);
    });
}

TEST (ViewerOnDesktop, TheDestructorTakesTheWindowOffTheDesktop)
{
    onMessageThread ([]
    {
        auto& desktop = juce::Desktop::getInstance();
        const int componentsBefore = desktop.getNumComponents();
        const int peersBefore = juce::ComponentPeer::getNumPeers();

        auto window = std::make_unique<FullScreenImageWindow>();
        window->showImage (makePicture (640, 480));
        EXPECT_EQ (desktop.getNumComponents(), componentsBefore + 1);

        window.reset();
        EXPECT_EQ (desktop.getNumComponents(), componentsBefore);
        EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore);
    });
}

TEST (ViewerOnDesktop, AWindowNeverShownHasNoNativeWindow)
{
    onMessageThread ([]
    {
        const int peersBefore = juce::ComponentPeer::getNumPeers();
        {
            FullScreenImageWindow window;
            EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore);
        }
        EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore);
    });
}

//==============================================================================
// The framework sends an event over the picture to the picture, to its listeners (the window)
// and to the listeners of its ancestors that asked for nested events (the picture again).
TEST_F (ShownViewer, AWheelStepOverThePictureCountsTwice)
{
    onMessageThread ([this]
    {
        PeerMouse mouse (*window->getPeer());
        mouse.wheel (overPicture(), 1.0f);
        EXPECT_FLOAT_EQ (window->getZoomedImage().getZoom(), 0.25f);
    });
}

TEST_F (ShownViewer, AWheelStepOverTheCaptionCountsOnce)
{
    onMessageThread ([this]
    {
        PeerMouse mouse (*window->getPeer());
        mouse.wheel (overCaption(), 1.0f);
        EXPECT_FLOAT_EQ (window->getZoomedImage().getZoom(), 0.125f);
    });
}

TEST_F (ShownViewer, EachOfTheTwoCallsIsClamped)
{
    onMessageThread ([this]
    {
        PeerMouse mouse (*window->getPeer());
        mouse.wheel (overPicture(), 3.0f);   // 0.375, then 0.75
        mouse.wheel (overPicture(), 1.0f);   // 0.875 clamped to 0.8, then 0.8 again
        EXPECT_FLOAT_EQ (window->getZoomedImage().getZoom(), 0.8f);
        mouse.wheel (overPicture(), -4.0f);  // 0.3, then below 0: the whole picture
        EXPECT_FLOAT_EQ (window->getZoomedImage().getZoom(), 0.0f);
        EXPECT_EQ (window->getZoomedImage().getImage(), window->getZoomedImage().getSourceImage());
    });
}

TEST_F (ShownViewer, ADoubleClickOnThePictureHidesTheWindow)
{
    onMessageThread ([this]
    {
        PeerMouse mouse (*window->getPeer());
        mouse.click (overPicture());
        EXPECT_TRUE (window->isVisible());
        mouse.click (overPicture());
        EXPECT_FALSE (window->isVisible());
        EXPECT_TRUE (window->isOnDesktop());
    });
}

TEST_F (ShownViewer, ADoubleClickOnTheCaptionDoesNothing)
{
    onMessageThread ([this]
    {
        PeerMouse mouse (*window->getPeer());
        mouse.click (overCaption());
        mouse.click (overCaption());
        EXPECT_TRUE (window->isVisible());
    });
}

TEST_F (ShownViewer, DraggingOverThePictureMovesOnce)
{
    onMessageThread ([this]
    {
        PeerMouse mouse (*window->getPeer());
        mouse.wheel (overCaption(), 4.0f);
        ASSERT_EQ (window->getZoomedImage().getCrop(), juce::Rectangle<int> (225, 180, 500, 400));

        // Both calls see the same event: the second finds no movement.
        const auto start = overPicture();
        mouse.move (start);
        mouse.press (start);
        mouse.dragTo (start + juce::Point<float> (-40.0f, -14.0f));
        mouse.release (start + juce::Point<float> (-40.0f, -14.0f));
        EXPECT_EQ (window->getZoomedImage().getCrop(), juce::Rectangle<int> (265, 194, 500, 400));
        EXPECT_TRUE (window->getZoomedImage().getNeedsAnchor());
    });
}

TEST_F (ShownViewer, DraggingOverTheCaptionPans)
{
    onMessageThread ([this]
    {
        PeerMouse mouse (*window->getPeer());
        mouse.wheel (overCaption(), 4.0f);

        const auto start = overCaption();
        mouse.move (start);
        mouse.press (start);
        mouse.dragTo (start + juce::Point<float> (30.0f, -10.0f));
        EXPECT_EQ (window->getZoomedImage().getCrop(), juce::Rectangle<int> (195, 190, 500, 400));
    });
}

TEST_F (ShownViewer, EscapeThroughTheNativeWindowHidesIt)
{
    onMessageThread ([this]
    {
        auto& peer = *window->getPeer();
        EXPECT_FALSE (peer.handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
        EXPECT_TRUE (window->isVisible());
        EXPECT_TRUE (peer.handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
        EXPECT_FALSE (window->isVisible());
    });
}

//==============================================================================
class ViewerDisplayTestApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override       { return "viewer_display_test"; }
    const juce::String getApplicationVersion() override    { return "1"; }
    bool moreThanOneInstanceAllowed() override             { return true; }

    void initialise (const juce::String&) override
    {
        tests = std::thread ([this]
        {
            const int result = RUN_ALL_TESTS();
            juce::MessageManager::callAsync ([this, result]
            {
                setApplicationReturnValue (result);
                quit();
            });
        });
    }

    void shutdown() override
    {
        tests.join();
    }

    void systemRequestedQuit() override {}   // only the tests end the program

private:
    std::thread tests;
};

juce::JUCEApplicationBase* createApplication()
{
    return new ViewerDisplayTestApplication();
}

// JUCE opens the X libraries with dlopen and closes them when it shuts down. What they allocated
// for the display then stays behind unreachable, and LeakSanitizer reports it without a module to
// suppress it by. Kept loaded until the process ends, those allocations stay reachable.
void keepXLibrariesLoaded()
{
    for (const auto* library : { "libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                                 "libXrender.so.1", "libXrandr.so.2" })
        ::dlopen (library, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}
} // namespace

// START_JUCE_APPLICATION, with GoogleTest's arguments taken out first.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    keepXLibrariesLoaded();
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
