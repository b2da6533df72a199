// A bare X server (Xvfb without a window manager) lacks the window manager's
// atoms until some client interns them. The framework looks these up "if they
// exist" once, when it opens the display, and later sets some of them on every
// new window without checking, which fails with BadAtom and ends the program
// (the framework's own windows in the standalone application happen not to
// meet it; a host with the plug-in's second copy of the framework does). A
// desktop's window manager interns them at start; this does the same before
// the test opens any window. The connection stays open: the server forgets
// its atoms when its last client leaves.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <initializer_list>

namespace
{
// The connection that keeps the atoms, held where a leak checker sees it.
Display* atomKeeper = nullptr;
} // namespace

void internWindowManagerAtoms()
{
    if (atomKeeper == nullptr)
        atomKeeper = XOpenDisplay (nullptr);

    if (auto* display = atomKeeper)
    {
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            XInternAtom (display, name, False);
        XSync (display, False);
    }
}

// The colour (0xRRGGBB) of one pixel of the screen as shown, or -1 without a
// display: what a user would see there.
long screenPixel (int x, int y)
{
    static Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return -1;

    XSync (display, False);
    XImage* image = XGetImage (display, DefaultRootWindow (display), x, y, 1, 1, AllPlanes, ZPixmap);

    if (image == nullptr)
        return -1;

    const long pixel = (long) (XGetPixel (image, 0, 0) & 0xffffff);
    XDestroyImage (image);
    return pixel;
}
