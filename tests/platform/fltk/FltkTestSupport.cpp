/*
 * Test helpers for the FLTK backend on X. SendDeleteWindow and SendClick post events through the X
 * server, so FLTK reads them at its next wait. ForeignModal picks out a modal window that belongs
 * to neither the backend's box nor a dialog frame. Identify reads a picture's size and colour
 * count through ImageMagick's identify. TempFolder and Watchdog tie a folder and a timeout to an
 * object's lifetime.
 */
#include "tests/platform/fltk/FltkTestSupport.h"

#include <FL/x.H>
#include <array>
#include <cstdlib>
#include <filesystem>

namespace fltktest {

void SendDeleteWindow(Fl_Window& window) {
    XEvent event{};
    // A WM_PROTOCOLS client message with the delete atom in data.l[0]; format 32 because data
    // holds longs.
    event.xclient.type = ClientMessage;
    event.xclient.window = fl_xid(&window);
    event.xclient.message_type = XInternAtom(fl_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(fl_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(fl_display, event.xclient.window, False, NoEventMask, &event);
    XFlush(fl_display);
}

void SendClick(Fl_Widget& widget) {
    Fl_Window& window = *widget.top_window();
    // Press then release; the release carries Button1Mask because the button is still held, as X
    // reports it.
    for (const int type : {ButtonPress, ButtonRelease}) {
        XEvent event{};
        XButtonEvent& click = event.xbutton;
        click.type = type;
        click.display = fl_display;
        click.window = fl_xid(&window);
        click.root = RootWindow(fl_display, fl_screen);
        click.time = CurrentTime;
        click.x = widget.x() + widget.w() / 2;
        click.y = widget.y() + widget.h() / 2;
        // The widget's point is window-relative, so the root point adds the window's position.
        click.x_root = window.x() + click.x;
        click.y_root = window.y() + click.y;
        click.button = Button1;
        click.state = type == ButtonRelease ? Button1Mask : 0;
        click.same_screen = True;
        XSendEvent(fl_display, click.window, False,
                   type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    }
    // XSync waits until the server has taken both events, so they are queued once this returns.
    XSync(fl_display, False);
}

Fl_Window* ForeignModal(const ui::fltk::FltkBackend& backend) {
    Fl_Window* modal = Fl::modal();
    if (!modal || modal == backend.BoxWindow())
        return nullptr;
    for (ui::Frame* frame : ui::Frames()) {
        if (frame->Kind == ui::FrameKind::Dialog && backend.WindowOf(*frame->Modal) == modal)
            return nullptr;
    }
    return modal;
}

PictureFacts Identify(const std::string& path) {
    PictureFacts facts;
    const std::string command = "identify -format '%w %h %k' '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return facts;
    std::array<char, 256> line{};
    // Only the first output line is read. Read is set only when identify exits with status 0 and
    // all three numbers parse.
    const bool got = std::fgets(line.data(), int(line.size()), pipe) != nullptr;
    const int status = pclose(pipe);
    if (got && status == 0)
        facts.Read =
            std::sscanf(line.data(), "%d %d %ld", &facts.Width, &facts.Height, &facts.Colours) == 3;
    return facts;
}

TempFolder::TempFolder() {
    char path[] = "/tmp/brisalde-fltk-XXXXXX";
    // mkdtemp fills in the XXXXXX in place. If it fails, m_Path stays empty, so the test fails and
    // the destructor removes nothing.
    if (mkdtemp(path))
        m_Path = path;
    EXPECT_FALSE(m_Path.empty());
}

TempFolder::~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!m_Path.empty())
        std::filesystem::remove_all(m_Path, ignored);
}

Watchdog::Watchdog(double seconds) {
    Fl::add_timeout(seconds, &Watchdog::Fire, this);
}

Watchdog::~Watchdog() {
    // Removing the timeout keeps Fire from running after this object is gone.
    Fl::remove_timeout(&Watchdog::Fire, this);
}

void Watchdog::Fire(void*) {
    ADD_FAILURE() << "the flow did not finish in time";
    // A chooser of FLTK's own ends when its window goes.
    if (Fl_Window* modal = Fl::modal())
        modal->hide();
    // Each open frame is abandoned, so every nested loop ends and the test returns.
    for (ui::Frame* frame : ui::Frames())
        ui::input::Abandon(*frame);
}

} // namespace fltktest
