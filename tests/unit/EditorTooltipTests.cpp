// Hovering a control of the window shows its tooltip: the pointer is moved over the control on
// the X server, as a user moves it, and the tooltip window has to come up with the control's text.

#include "EditorTestSupport.h"
#include "XPointer.h"

using namespace auralumen;
using namespace auralumen::test;

namespace
{
// The test moves the display's one pointer.
class EditorTooltipOnOwnDisplayTest : public EditorFixture {};

/** The X server's pointer, moved through a connection of the test's own. */
struct ServerPointer
{
    ServerPointer() : display (XOpenDisplay (nullptr))
    {
        auralumen::testing::HostXErrorHandler::addOwnConnection (display);
    }

    ~ServerPointer()
    {
        if (display == nullptr)
            return;

        auralumen::testing::HostXErrorHandler::removeOwnConnection (display);
        XCloseDisplay (display);
    }

    void moveTo (juce::Point<int> screenPosition) const
    {
        auralumen::testing::movePointerTo (display, DefaultRootWindow (display), screenPosition);
    }

    /** Keeps the pointer at this point of the screen over the top-level component's window. */
    void keepOver (const juce::Component& topLevel, juce::Point<int> screenPosition) const
    {
        auralumen::testing::keepPointerOver (display, (::Window) (juce::pointer_sized_uint) topLevel.getWindowHandle(),
                                             screenPosition - topLevel.getScreenPosition());
    }

    Display* display;

    ServerPointer (const ServerPointer&) = delete;
    ServerPointer& operator= (const ServerPointer&) = delete;
};

/** The tooltip window on the screen, if one is. */
juce::TooltipWindow* shownTooltip()
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* tip = dynamic_cast<juce::TooltipWindow*> (desktop.getComponent (i)))
            if (tip->isShowing() && ! tip->getBounds().isEmpty())
                return tip;

    return nullptr;
}

/** True while a tooltip window is up and draws exactly what it draws for this text. */
bool showsTip (const juce::String& text)
{
    auto* shownTip = shownTooltip();

    if (shownTip == nullptr)
        return false;

    auto& tip = *shownTip;

    const auto shown = tip.createComponentSnapshot (tip.getLocalBounds(), false);
    juce::Image expected (shown.getFormat(), shown.getWidth(), shown.getHeight(), true);

    {
        juce::Graphics g (expected);
        tip.getLookAndFeel().drawTooltip (g, text, tip.getWidth(), tip.getHeight());
    }

    for (int y = 0; y < shown.getHeight(); ++y)
        for (int x = 0; x < shown.getWidth(); ++x)
            if (shown.getPixelAt (x, y) != expected.getPixelAt (x, y))
                return false;

    return true;
}
}

TEST_F (EditorTooltipOnOwnDisplayTest, HoveringAControlShowsItsTooltip)
{
    // The window never gets the keyboard focus here, as a host's window holding it does not hand it on.
    showWindow();
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    ServerPointer pointer;
    ASSERT_NE (pointer.display, nullptr);

    struct Case
    {
        juce::Component* control;
        const char* text;
    };

    const Case cases[] = {
        { &access->recordButton(), "Render a synchronized 16:9 H.264/AAC recording from the selected audio source." },
        { &access->fxPresetButtons()[0], "True clean pass: no tint, overlay, camera motion, glitch, fractal, or 3D treatment." },
        { &access->downloadButton(), "Download one YouTube video you own or are authorized to use via yt-dlp, then load it as the visual source." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        ASSERT_TRUE (c.control->isShowing());

        // Onto the status line, which has no tip, and then onto the control.
        auto& statusLine = access->statusLabel();
        const auto onStatusLine = statusLine.getScreenBounds().getCentre();
        pointer.moveTo (onStatusLine);
        ASSERT_TRUE (pumpUntil ([&]
        {
            pointer.keepOver (*editor, onStatusLine);
            return mouse.getComponentUnderMouse() == &statusLine && shownTooltip() == nullptr;
        }));

        const auto onControl = c.control->getScreenBounds().getCentre();
        pointer.moveTo (onControl);
        ASSERT_TRUE (pumpUntil ([&]
        {
            pointer.keepOver (*editor, onControl);
            return mouse.getComponentUnderMouse() == c.control;
        }));
        EXPECT_TRUE (pumpUntil ([&]
        {
            pointer.keepOver (*editor, onControl);
            return showsTip (c.text);
        }));
    }
}
