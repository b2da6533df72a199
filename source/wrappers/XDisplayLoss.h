/*
  Velorin: compiled into the framework's X11 window system (see CMakeLists.txt,
  which includes this header at the top of a patched copy of
  juce_gui_basics/native/x11/juce_linux_XWindowSystem.cpp).

  A plug-in shares its host's process, so the X connection the framework opens
  for it must not take the host down. Xlib's default reaction to a broken
  connection ("X connection to :0 broken") is to end the process, and the
  framework's plug-in message thread opens that connection as soon as the
  plug-in is loaded, window or not. keepProcessOnDisplayLoss makes the loss of
  the plug-in's own display end only that display:
  - a process-wide I/O error handler that returns for our display (so that
    Xlib goes on to the display's exit handler) and hands any other display to
    the handler that was installed before, which keeps the host's behaviour for
    its own connections;
  - a per-display exit handler (libX11 1.7 and later) that returns instead of
    exiting; Xlib then marks the display dead and its calls return at once. The
    handler also takes the connection's descriptor out of the framework's event
    loop, which would otherwise be woken by the closed socket over and over.
  The standalone application is a program of its own: the framework's handlers
  stay, and losing its display ends it as before.
*/

#pragma once

#include <X11/Xlib.h>
#include <atomic>
#include <dlfcn.h>

namespace XDisplayLoss
{

inline std::atomic<::Display*> pluginDisplay { nullptr };
inline XIOErrorHandler previousIoErrorHandler = nullptr;

inline int onIoError (::Display* display)
{
    if (display == pluginDisplay.load())
        return 0; // the display's exit handler below decides

    return previousIoErrorHandler != nullptr ? previousIoErrorHandler (display) : 0;
}

inline void onDisplayLost (::Display* display, void*)
{
    // Runs on the thread that found the connection broken, usually the
    // framework's message thread inside its descriptor callback: the event loop
    // copies each callback before calling it, so removing the running one here
    // is allowed.
    auto* x11 = juce::X11Symbols::getInstance();
    juce::LinuxEventLoop::unregisterFdCallback (x11->xConnectionNumber (display));
    pluginDisplay.store (nullptr);

    // Xlib takes the display's user lock for the exit that would follow and
    // never gives it back: released here, or the framework's later
    // XLockDisplay (closing the display when the plug-in is unloaded) waits
    // for ever.
    x11->xUnlockDisplay (display);
}

/** Called right after the framework opened its display, on the thread that
    opened it. The libX11 entry points are looked up in the copy the framework
    loaded, because the framework links no X11 library itself. */
inline void keepProcessOnDisplayLoss (::Display* display)
{
    if (juce::JUCEApplicationBase::isStandaloneApp())
        return;

    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);

    if (x11 == nullptr)
        return;

    using SetIoErrorHandler = XIOErrorHandler (*) (XIOErrorHandler);
    using SetExitHandler = void (*) (::Display*, XIOErrorExitHandler, void*);

    const auto setIoErrorHandler = reinterpret_cast<SetIoErrorHandler> (dlsym (x11, "XSetIOErrorHandler"));
    const auto setExitHandler = reinterpret_cast<SetExitHandler> (dlsym (x11, "XSetIOErrorExitHandler"));

    if (setIoErrorHandler != nullptr && setExitHandler != nullptr)
    {
        pluginDisplay.store (display);
        setExitHandler (display, onDisplayLost, nullptr);

        if (const auto previous = setIoErrorHandler (onIoError); previous != onIoError)
            previousIoErrorHandler = previous;
    }

    dlclose (x11); // drops only the reference RTLD_NOLOAD took
}

} // namespace XDisplayLoss
