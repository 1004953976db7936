// A stand-in for the program, for the start script's tests: a window titled "Vornask" on
// $DISPLAY, among short-lived windows that come and go all the time, as the program's
// replaced first window and the browser view's helper make them on a busy machine.
// Runs until SIGINT or SIGTERM, then ends with 0.
#include <csignal>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace
{
    volatile std::sig_atomic_t stopRequested = 0;

    void requestStop (int) { stopRequested = 1; }

    int ignoreErrors (Display*, XErrorEvent*) { return 0; }

    void setPid (Display* d, Window w)
    {
        const long pid = ::getpid();
        XChangeProperty (d, w, XInternAtom (d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (&pid), 1);
    }
}

int main()
{
    std::signal (SIGINT, requestStop);
    std::signal (SIGTERM, requestStop);
    XSetErrorHandler (ignoreErrors);

    Display* d = nullptr;
    for (int i = 0; i < 500 && d == nullptr && ! stopRequested; ++i)
        if ((d = XOpenDisplay (nullptr)) == nullptr)
            ::usleep (10000);
    if (d == nullptr)
        return 1;

    const auto root = DefaultRootWindow (d);
    const auto screen = DefaultScreen (d);

    Window main = 0;
    unsigned long cycles = 0;

    while (! stopRequested)
    {
        const auto passing = XCreateSimpleWindow (d, root, 0, 0, 50, 50, 0, 0, 0);
        setPid (d, passing);
        XMapWindow (d, passing);
        XFlush (d);
        ::usleep (500);
        XDestroyWindow (d, passing);
        XFlush (d);
        ::usleep (500);

        // The real window comes after about a second of these.
        if (++cycles == 1000)
        {
            main = XCreateSimpleWindow (d, root, 100, 100, 800, 580, 0, 0, WhitePixel (d, screen));
            setPid (d, main);
            XStoreName (d, main, "Vornask");
            XMapWindow (d, main);
        }

        if (main != 0 && cycles % 100 == 0)
        {
            // Two halves of different shades: a picture, not a blank.
            const auto gc = DefaultGC (d, screen);
            XSetForeground (d, gc, BlackPixel (d, screen));
            XFillRectangle (d, main, gc, 0, 0, 800, 290);
        }
    }

    XCloseDisplay (d);
    return 0;
}
