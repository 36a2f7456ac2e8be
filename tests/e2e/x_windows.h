#pragma once
// The program's windows as the X server sees them: found by title, and the pixels of the
// stage in a caption's colour.
#include <QByteArray>
#include <QList>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

inline const QByteArray STAGE_TITLE = "Lumetta｜舞台輸出";

inline int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

inline QByteArray net_wm_name(Display* d, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QByteArray name;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
        data) {
        if (format == 8) name = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count));
        XFree(data);
    }
    return name;
}

inline void find_titled(Display* d, Window w, const QByteArray& title, QList<Window>& out) {
    if (net_wm_name(d, w) == title) out << w;
    Window root_return, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root_return, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) find_titled(d, children[i], title, out);
    if (children) XFree(children);
}

// Every window with this title, shown or not, wherever the window manager put it.
inline QList<Window> all_titled(Display* d, const QByteArray& title) {
    QList<Window> all;
    find_titled(d, DefaultRootWindow(d), title, all);
    return all;
}

// Those of them that are on the screen.
inline QList<Window> viewable_titled(Display* d, const QByteArray& title) {
    QList<Window> viewable;
    for (Window w : all_titled(d, title)) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) viewable << w;
    }
    return viewable;
}

// The test's own connection to the X server of the tests; windows come and go while the
// tree is walked, so their errors mean nothing here.
using DisplayHandle = std::unique_ptr<Display, int (*)(Display*)>;
inline DisplayHandle open_display() {
    XSetErrorHandler(ignore_x_errors);
    return DisplayHandle(XOpenDisplay(nullptr), XCloseDisplay);
}

// Pixels in the caption's colour on the viewable stage window; -1 while no stage is shown.
inline int caption_pixels(Display* d) {
    QList<Window> stages;
    find_titled(d, DefaultRootWindow(d), STAGE_TITLE, stages);
    for (Window w : stages) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
        const auto destroy = [](XImage* i) { XDestroyImage(i); };
        const std::unique_ptr<XImage, decltype(destroy)> image(
            XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap),
            destroy);
        if (!image) continue;
        int red = 0;
        for (int y = 0; y < a.height; y += 2)
            for (int x = 0; x < a.width; x += 2) {
                const unsigned long p = XGetPixel(image.get(), x, y);
                const unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
                red += r > 200 && g < 80 && b < 80;
            }
        return red;
    }
    return -1;
}
