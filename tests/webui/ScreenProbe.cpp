/*
 * Drives the X display named by $DISPLAY so tests can find a process's window, read its pixels and
 * click in it as a user would. The constructor opens the connection only when DISPLAY is set, and
 * every method after it passes that connection to Xlib, so they assume isOpen() is true.
 * findWindowOf matches top-level windows by their _NET_WM_PID property. keepContents asks the
 * Composite extension to redirect a window, and grab then reads that window's off-screen pixmap,
 * so keepContents must succeed before grab. movePointerOver and setButton inject pointer motion
 * and button 1 through XTest and call XSync so the server has handled them before returning.
 */
#include "tests/webui/ScreenProbe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>

namespace VornaskTest
{

namespace
{
    // The header keeps the connection as void* so it needs no X11 headers; this casts it back.
    Display* asDisplay (void* d) { return static_cast<Display*> (d); }

    // Asks for exactly one 32-bit CARDINAL item; returns 0 when the call fails, the property is
    // absent, or it has another type, format or count.
    pid_t pidOf (Display* d, Window w)
    {
        const auto pidAtom = XInternAtom (d, "_NET_WM_PID", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;

        pid_t pid = 0;
        if (XGetWindowProperty (d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success
            && data != nullptr)
        {
            if (type == XA_CARDINAL && format == 32 && count == 1)
                pid = (pid_t) *reinterpret_cast<unsigned long*> (data);
            // Whatever Xlib returned is freed, even when it was not the expected shape.
            XFree (data);
        }

        return pid;
    }

    // Moves the masked bits down to the mask's lowest set bit, then rescales from the channel's
    // maximum to 0..255 with rounding. Example: mask 0xF800 and pixel 0x8000 give value 16 and
    // maximum 31, so (16*255 + 15) / 31 = 132.
    unsigned char channel (unsigned long pixel, unsigned long mask)
    {
        // A zero mask would keep the shift loop below from ever ending, so that channel reads as
        // 0.
        if (mask == 0)
            return 0;

        int shift = 0;
        while (((mask >> shift) & 1) == 0)
            ++shift;

        const auto value = (pixel & mask) >> shift;
        const auto maximum = mask >> shift;
        return (unsigned char) ((value * 255 + maximum / 2) / maximum);
    }
}

// Without DISPLAY the connection is never attempted, display stays null and isOpen() reports
// false.
ScreenProbe::ScreenProbe()
    : display (std::getenv ("DISPLAY") != nullptr ? XOpenDisplay (nullptr) : nullptr)
{
}

ScreenProbe::~ScreenProbe()
{
    if (display != nullptr)
        XCloseDisplay (asDisplay (display));
}

// Only direct children of the root are checked. The first viewable one whose _NET_WM_PID equals
// pid wins, and the loop stops once found is set. Returns 0 when none matches or XQueryTree fails.
unsigned long ScreenProbe::findWindowOf (pid_t pid)
{
    auto* d = asDisplay (display);
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    unsigned long found = 0;

    if (XQueryTree (d, DefaultRootWindow (d), &rootReturn, &parent, &children, &count) == 0)
        return 0;

    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (d, children[i], &attributes) != 0 && attributes.map_state == IsViewable
            && pidOf (d, children[i]) == pid)
            found = children[i];
    }

    if (children != nullptr)
        XFree (children);

    return found;
}

// Returns false when the server lacks Composite. With automatic redirection the server still
// paints the window on screen while keeping its contents in a pixmap. XSync makes sure the
// redirect is in place before grab runs.
bool ScreenProbe::keepContents (unsigned long window)
{
    auto* d = asDisplay (display);
    int eventBase = 0, errorBase = 0;

    if (! XCompositeQueryExtension (d, &eventBase, &errorBase))
        return false;

    XCompositeRedirectWindow (d, window, CompositeRedirectAutomatic);
    XSync (d, False);
    return true;
}

juce::Image ScreenProbe::grab (unsigned long window)
{
    auto* d = asDisplay (display);
    XWindowAttributes attributes {};

    // A failed query or an empty size gives a null image rather than a zero-sized XGetImage call.
    if (XGetWindowAttributes (d, window, &attributes) == 0 || attributes.width <= 0 || attributes.height <= 0)
        return {};

    // The named pixmap holds the redirected contents. It can be freed straight away because
    // XGetImage has already copied its pixels to the client.
    const auto pixmap = XCompositeNameWindowPixmap (d, window);
    auto* image = XGetImage (d, pixmap, 0, 0, (unsigned int) attributes.width, (unsigned int) attributes.height,
                             AllPlanes, ZPixmap);
    XFreePixmap (d, pixmap);

    if (image == nullptr)
        return {};

    // An image of a pixmap carries no colour masks; the window's are the screen's.
    const auto red = image->red_mask != 0 ? image->red_mask : attributes.visual->red_mask;
    const auto green = image->green_mask != 0 ? image->green_mask : attributes.visual->green_mask;
    const auto blue = image->blue_mask != 0 ? image->blue_mask : attributes.visual->blue_mask;

    // Each pixel is written as a juce::Colour from three channels with full alpha, which is what
    // makes the result opaque.
    juce::Image result (juce::Image::ARGB, attributes.width, attributes.height, false);
    {
        // The BitmapData is scoped so it is released before result is returned.
        const juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
            {
                const auto p = XGetPixel (image, x, y);
                pixels.setPixelColour (x, y, juce::Colour (channel (p, red), channel (p, green), channel (p, blue)));
            }
    }

    XDestroyImage (image);
    return result;
}

// Translates the window's origin (0, 0) into root coordinates.
juce::Point<int> ScreenProbe::screenPositionOf (unsigned long window)
{
    auto* d = asDisplay (display);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (d, window, DefaultRootWindow (d), 0, 0, &x, &y, &child);
    return { x, y };
}

// The window is raised so that it is the topmost window under the pointer. XQueryPointer on the
// root reports the direct child of the root under the pointer. The result is therefore true only
// for a top-level window, such as findWindowOf returns, and only when the pointer landed exactly
// on position.
bool ScreenProbe::movePointerOver (unsigned long window, juce::Point<int> position)
{
    auto* d = asDisplay (display);
    XRaiseWindow (d, window);
    XTestFakeMotionEvent (d, -1, position.x, position.y, CurrentTime);
    XSync (d, False);

    Window rootReturn = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    XQueryPointer (d, DefaultRootWindow (d), &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
    return child == window && rootX == position.x && rootY == position.y;
}

void ScreenProbe::setButton (bool pressed)
{
    auto* d = asDisplay (display);
    // Button 1, at wherever the pointer is now. XSync ensures a check made right after sees the
    // press or release.
    XTestFakeButtonEvent (d, 1, pressed ? True : False, CurrentTime);
    XSync (d, False);
}

// Example: (10, 200, 30) against (12, 190, 30) gives max(2, 10, 0) = 10.
int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()) });
}

} // namespace VornaskTest
