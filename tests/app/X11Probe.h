#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <sys/types.h>

namespace VornaskTest
{

/** Makes X errors non-fatal in this process, as JUCE does in an application (but not in a
    test): a display without a window manager lacks atoms that JUCE sets on its windows. */
void installTolerantXErrorHandler();

/** Looks at the windows on the test's display ($DISPLAY), this program's or another's, through Xlib
    over a connection of its own. */
class X11Probe
{
public:
    /** Make one before starting the program: it also creates the window-manager atoms that
        the program needs to receive a close request. */
    X11Probe();
    ~X11Probe();

    X11Probe (const X11Probe&) = delete;
    X11Probe& operator= (const X11Probe&) = delete;

    bool isOpen() const noexcept { return display != nullptr; }

    /** The mapped top-level window of the given process once it has stayed the same for a
        second, or 0 once timeoutMs pass. */
    unsigned long waitForWindowOf (pid_t pid, int timeoutMs);

    std::string getTitle (unsigned long window);

    struct Geometry { int x = 0, y = 0, width = 0, height = 0; };
    Geometry getGeometry (unsigned long window);

    int getScreenWidth();
    int getScreenHeight();

    /** What the screen shows in an area, as 0xRRGGBB row by row, whichever windows draw it. */
    struct Picture
    {
        Geometry area;
        std::vector<std::uint32_t> pixels;

        bool isValid() const noexcept { return ! pixels.empty(); }
        std::uint32_t at (int x, int y) const { return pixels[(std::size_t) (y * area.width + x)]; }
    };

    Picture grabScreen (Geometry area);

    /** Puts the pointer at a place on the screen, as a user moving the mouse there does. */
    void movePointerTo (int x, int y);

    /** What a window manager sends when the user clicks the close button. */
    bool sendCloseRequest (unsigned long window);

private:
    unsigned long findWindowOf (unsigned long parent, pid_t pid);

    void* display = nullptr;
};

} // namespace VornaskTest
