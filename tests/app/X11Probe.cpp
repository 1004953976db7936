/*
 * Lets a test find and drive a program it started on an X display. It opens one connection, finds
 * the program's top-level window by the process id stored in _NET_WM_PID, and reads that window's
 * title, place and size. waitForWindowOf polls findWindowOf and getGeometry until the window stops
 * changing. grabScreen turns an area of the root window into 0xRRGGBB values, and movePointerTo
 * and sendCloseRequest act on the display. Every method uses the one connection held in display,
 * which the constructor opens and the destructor closes.
 */
#include "X11Probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "ChildProcess.h"

namespace VornaskTest
{

namespace
{
    // Converts the handle passed as void* back into the Xlib Display it points to.
    Display* asDisplay (void* d) { return static_cast<Display*> (d); }

    // Another program's window may go away between listing and asking: no abort for that.
    int ignoreErrors (Display*, XErrorEvent*) { return 0; }
}

// Installs the same process-wide handler without opening a connection.
void installTolerantXErrorHandler()
{
    XSetErrorHandler (ignoreErrors);
}

X11Probe::X11Probe()
{
    // The handler applies to the whole process, so it is set before the first request can fail.
    XSetErrorHandler (ignoreErrors);
    // A virtual display resets when its last client leaves, and refuses connections for a
    // moment while it does.
    waitUntil ([this] { display = XOpenDisplay (nullptr); return display != nullptr; }, 5000);

    // A window manager creates these; on a bare virtual display nobody has, and JUCE only
    // looks them up, so a program started without them would ignore a close request.
    if (display != nullptr)
        for (const auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING",
                                  "WM_STATE", "WM_CHANGE_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE" })
            XInternAtom (asDisplay (display), name, False);
}

X11Probe::~X11Probe()
{
    if (display != nullptr)
        XCloseDisplay (asDisplay (display));
}

// Depth-first search below parent. A child matches only if it is viewable, holds exactly one
// _NET_WM_PID item equal to pid and has a non-empty title; otherwise its own children are
// searched. Returns 0 when nothing matches or the tree query fails.
unsigned long X11Probe::findWindowOf (unsigned long parent, pid_t pid)
{
    auto* d = asDisplay (display);
    Window root = 0, parentReturn = 0;
    Window* children = nullptr;
    unsigned int numChildren = 0;

    if (XQueryTree (d, parent, &root, &parentReturn, &children, &numChildren) == 0)
        return 0;

    const auto pidAtom = XInternAtom (d, "_NET_WM_PID", False);
    unsigned long found = 0;

    for (unsigned int i = 0; i < numChildren && found == 0; ++i)
    {
        XWindowAttributes attributes {};
        // The continue also skips the recursive search, so a window that is not viewable hides its
        // whole subtree.
        if (XGetWindowAttributes (d, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
            continue;

        Atom type = 0;
        int format = 0;
        unsigned long numItems = 0, bytesAfter = 0;
        unsigned char* data = nullptr;

        if (XGetWindowProperty (d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                &numItems, &bytesAfter, &data) == Success && data != nullptr)
        {
            // Xlib returns format-32 data as an array of long, hence the unsigned long read.
            // Requiring a title skips windows of the same process that have none.
            if (numItems == 1 && (pid_t) *reinterpret_cast<unsigned long*> (data) == pid && ! getTitle (children[i]).empty())
                found = children[i];

            XFree (data);
        }

        // Under a window manager the program's window sits inside a frame.
        if (found == 0)
            found = findWindowOf (children[i], pid);
    }

    if (children != nullptr)
        XFree (children);

    return found;
}

unsigned long X11Probe::waitForWindowOf (pid_t pid, int timeoutMs)
{
    if (display == nullptr)
        return 0;

    // While it starts, the program replaces its first window (switching to the native
    // title bar makes a new one): wait until the same window has kept its place and size
    // for a while.
    unsigned long window = 0;
    Geometry geometry;
    double stableSince = 0;

    // Any change of window or geometry restarts the clock. If window A at 10,10 with size 600x400
    // is seen at 0 ms, and nothing changes, the poll succeeds once 1000 ms have passed. If it is
    // replaced by window B at 300 ms, success comes no earlier than 1300 ms.
    const auto found = waitUntil ([&]
    {
        const auto w = findWindowOf (DefaultRootWindow (asDisplay (display)), pid);
        const auto g = w != 0 ? getGeometry (w) : Geometry();
        const auto now = monotonicMs();

        // A zero result also resets, so a window that vanishes restarts the wait.
        if (w == 0 || w != window || g.x != geometry.x || g.y != geometry.y
             || g.width != geometry.width || g.height != geometry.height)
        {
            window = w;
            geometry = g;
            stableSince = now;
            return false;
        }

        return now - stableSince >= 1000.0;
    }, timeoutMs);

    return found ? window : 0;
}

// Tries _NET_WM_NAME as UTF8_STRING first, then WM_NAME of any type, accepted only as 8-bit data.
// Each read asks for up to 1024 32-bit units. Returns an empty string when neither gives text.
std::string X11Probe::getTitle (unsigned long window)
{
    auto* d = asDisplay (display);
    const auto netName = XInternAtom (d, "_NET_WM_NAME", False);
    const auto utf8 = XInternAtom (d, "UTF8_STRING", False);

    Atom type = 0;
    int format = 0;
    unsigned long numItems = 0, bytesAfter = 0;
    unsigned char* data = nullptr;
    std::string title;

    if (XGetWindowProperty (d, window, netName, 0, 1024, False, utf8, &type, &format,
                            &numItems, &bytesAfter, &data) == Success && data != nullptr)
    {
        // For 8-bit data, numItems is the byte count.
        title.assign (reinterpret_cast<const char*> (data), numItems);
        XFree (data);
    }

    if (title.empty())
    {
        // JUCE sets WM_NAME in UTF-8 and no _NET_WM_NAME.
        const auto wmName = XInternAtom (d, "WM_NAME", False);

        if (XGetWindowProperty (d, window, wmName, 0, 1024, False, AnyPropertyType, &type, &format,
                                &numItems, &bytesAfter, &data) == Success && data != nullptr)
        {
            if (format == 8)
                title.assign (reinterpret_cast<const char*> (data), numItems);

            XFree (data);
        }
    }

    return title;
}

X11Probe::Geometry X11Probe::getGeometry (unsigned long window)
{
    auto* d = asDisplay (display);
    XWindowAttributes attributes {};
    Geometry g;

    if (XGetWindowAttributes (d, window, &attributes) != 0)
    {
        Window child = 0;
        // Translating the window's origin gives its position relative to the root, not to an
        // enclosing frame.
        XTranslateCoordinates (d, window, DefaultRootWindow (d), 0, 0, &g.x, &g.y, &child);
        g.width = attributes.width;
        g.height = attributes.height;
    }

    return g;
}

int X11Probe::getScreenWidth()
{
    // Size of the default screen in pixels, or 0 without a connection.
    return display != nullptr ? DisplayWidth (asDisplay (display), DefaultScreen (asDisplay (display))) : 0;
}

int X11Probe::getScreenHeight()
{
    return display != nullptr ? DisplayHeight (asDisplay (display), DefaultScreen (asDisplay (display))) : 0;
}

X11Probe::Picture X11Probe::grabScreen (Geometry area)
{
    auto* d = asDisplay (display);
    Picture picture;
    picture.area = area;

    if (d == nullptr || area.width <= 0 || area.height <= 0)
        return picture;

    auto* image = XGetImage (d, DefaultRootWindow (d), area.x, area.y, (unsigned int) area.width,
                             (unsigned int) area.height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return picture;

    // Scales a masked field to 0..255 with rounding. For the mask 0xF800, the shift is 11 and the
    // maximum 31. A field of 31 gives (31*255+15)/31 = 255, and a field of 16 gives (4080+15)/31 =
    // 132.
    const auto channel = [] (unsigned long pixel, unsigned long mask) -> std::uint32_t
    {
        if (mask == 0)
            return 0;

        int shift = 0;
        // Ends because the mask is non-zero here.
        while (((mask >> shift) & 1) == 0)
            ++shift;

        const auto maximum = mask >> shift;
        return (std::uint32_t) ((((pixel & mask) >> shift) * 255 + maximum / 2) / maximum);
    };

    // Pixels are stored row by row, one 0xRRGGBB value per point of the area.
    picture.pixels.reserve ((std::size_t) (area.width * area.height));

    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x)
        {
            const auto p = XGetPixel (image, x, y);
            picture.pixels.push_back ((channel (p, image->red_mask) << 16) | (channel (p, image->green_mask) << 8)
                                      | channel (p, image->blue_mask));
        }

    XDestroyImage (image);
    return picture;
}

void X11Probe::movePointerTo (int x, int y)
{
    auto* d = asDisplay (display);
    // XSync waits until the server has handled the warp, so a following request sees the pointer
    // in its new place.
    XWarpPointer (d, None, DefaultRootWindow (d), 0, 0, 0, 0, x, y);
    XSync (d, False);
}

// Sends the same WM_PROTOCOLS/WM_DELETE_WINDOW message a window manager would. With NoEventMask it
// goes to the client that created the window. A true result only means Xlib sent the event, not
// that the program closed. XFlush pushes the event out without waiting for a reply.
bool X11Probe::sendCloseRequest (unsigned long window)
{
    auto* d = asDisplay (display);

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (d, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;

    const auto sent = XSendEvent (d, window, False, NoEventMask, &event) != 0;
    XFlush (d);
    return sent;
}

} // namespace VornaskTest
