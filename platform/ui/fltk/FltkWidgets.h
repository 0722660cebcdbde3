#pragma once
// FLTK widgets of the backend (internal: only the backend's sources include FLTK's headers).
#include "platform/Types.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Text_Display.H>
#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace ui::fltk {

// The size of every label and text, in pixels: the line height of the dialogs' 8-point layouts.
inline constexpr int FontSize = 11;
// The height of a tab control's row of tabs.
inline constexpr int TabRowHeight = 20;

// What a top-level window of the backend hands back: keys it keeps from FLTK's own rules, its
// close box and its first draw.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    // Enter (true) or Escape (false); answers whether the key was taken.
    virtual bool Key(bool enter) = 0;
    virtual void CloseBox() = 0;
};

// A modal top-level window: Enter and Escape go to the layer's rules instead of FLTK's (the
// default button's shortcut, Escape hiding the window), the close box to the layer's rule, and
// Tab from the window itself (no control focused yet) to the first control.
class Window final : public Fl_Double_Window {
public:
    Window(int w, int h, WindowEvents& events);

    int handle(int event) override;
    // Draws counted, so a snapshot waits for the first.
    u32 Draws() const { return m_Draws; }

protected:
    void draw() override;

private:
    static void OnClose(Fl_Widget* widget, void* data);

    WindowEvents& m_Events;
    u32 m_Draws = 0;
};

// The smallest size a text is shrunk to when it does not fit its control.
inline constexpr int MinLabelSize = 8;
// The face a default button keeps between its text and its box's edge, and its return arrow;
// the smallest square that arrow is drawn in.
inline constexpr int ButtonLabelMargin = 4;
inline constexpr int MinArrowSize = 13;

// The default push button: the look of FLTK's return button, without its Enter shortcut. Its
// text keeps ButtonLabelMargin from the box's edge and from the return arrow: when FLTK's layout
// leaves less, the arrow is drawn smaller (down to MinArrowSize), then the text (down to
// MinLabelSize), instead of the text touching the edge or running under the arrow.
class DefaultButton final : public Fl_Return_Button {
public:
    DefaultButton(int x, int y, int w, int h) : Fl_Return_Button(x, y, w, h) {}
    int handle(int event) override;

protected:
    void draw() override;
};

// A drop-down list whose entries are plain items of the caller's. The selected entry is drawn
// smaller, down to MinLabelSize, when it is wider than the room its box leaves beside the arrow
// (the templates were laid out for a font narrower than FLTK's); the open list keeps the size.
class DropDown final : public Fl_Choice {
public:
    DropDown(int x, int y, int w, int h) : Fl_Choice(x, y, w, h) {}
    // The size the selected entry is drawn at.
    Fl_Fontsize EntrySize() const;

protected:
    void draw() override;
};

// Static text: left-aligned from the top edge and the left edge (FLTK's own labels keep three
// pixels from it), wrapped, clipped to its rectangle; with shortcuts, '&' marks the underlined
// letter as in buttons, else it shows as it stands. A text whose wrapped lines are taller than
// the rectangle is drawn smaller, down to MinLabelSize: the templates were laid out for a font
// narrower than FLTK's, so that a label of one line would otherwise lose its second. The last
// line may reach LabelOverhang pixels below the rectangle, in the room under its baseline: the
// templates give a line one pixel less than FLTK's, which alone must not make it smaller than
// its neighbours.
inline constexpr int LabelOverhang = 1;

class LabelBox final : public Fl_Box {
public:
    LabelBox(int x, int y, int w, int h, bool shortcuts = true);
    // The size the text is drawn at.
    Fl_Fontsize DrawnSize();

protected:
    void draw() override;
};

// The error sign of a message box: a red disc with a white cross, size x size pixels.
class ErrorSign final : public Fl_Widget {
public:
    ErrorSign(int x, int y, int size) : Fl_Widget(x, y, size, size) {}

protected:
    void draw() override;
};

// A group box: an engraved frame with its title at the top left, drawn behind the controls
// inside it (a sibling, so that events reach them).
class GroupFrame final : public Fl_Box {
public:
    GroupFrame(int x, int y, int w, int h);

protected:
    void draw() override;
};

// A single-line edit. A number-only edit drops typed keys other than digits (pasted text is not
// filtered, as on the platform).
class Edit : public Fl_Input {
public:
    Edit(int x, int y, int w, int h, bool numberOnly);
    int handle(int event) override;

private:
    bool m_NumberOnly;
};

// A read-only multi-line text. Without a scroll bar of its own (fit), it shows none, and a text
// whose wrapped lines are taller than the control is drawn smaller, down to MinLabelSize, as a
// label's: the templates were laid out for a font narrower than FLTK's. Refit after the text
// changed.
class ReadOnlyText final : public Fl_Text_Display {
public:
    ReadOnlyText(int x, int y, int w, int h, bool fit);
    void resize(int x, int y, int w, int h) override;
    // Shows the text (line ends as '\n'), a word longer than a line (a path) broken after a '/'
    // (BreakLongWords), again whenever the width changes; then fits it.
    void ShowText(std::string_view text);
    // A fitted text at the largest size that shows every line, at most its cap.
    void Refit();
    bool IsFitted() const { return m_Fit; }
    // The largest size up to FontSize at which every wrapped line of a fitted text fits between
    // the frame and the one-pixel margins (MinLabelSize at least); FontSize for another text.
    // Leaves the text at that size.
    Fl_Fontsize FittingSize();
    // The size a fitted text is never drawn above, so that the texts of a dialog share one.
    void SetSizeCap(Fl_Fontsize cap) { m_Cap = cap; }
    // The width the wrapping gives a line: the text area less the room of a vertical scroll bar
    // that a longer text would show.
    int LineWidth() const;

private:
    // The buffer's text from the text shown, broken for the current width.
    void Rewrap();

    bool m_Fit;
    Fl_Fontsize m_Cap = FontSize;
    std::string m_Text;
    std::string m_Broken;
};

// A horizontal slider with tick marks under its track every tick-frequency positions.
class TickSlider final : public Fl_Slider {
public:
    TickSlider(int x, int y, int w, int h);
    void Ticks(int frequency);

protected:
    void draw() override;

private:
    int m_Frequency = 1;
};

// Four number fields of at most three digits with dots between them. A field above 255 becomes
// 255 when it loses the focus; '.' moves to the next field. Pasted text must be digits only.
class AddressBox final : public Fl_Group {
public:
    AddressBox(int x, int y, int w, int h);
    void resize(int x, int y, int w, int h) override;

    Fl_Input& Field(int index);
    // Called after a field changed (typed or set to 255).
    std::function<void()> Changed;

private:
    class AddressField;
    void Layout();
    void FocusNext(const AddressField& from);

    std::array<AddressField*, 4> m_Fields{};
    std::array<Fl_Box*, 3> m_Dots{};
};

} // namespace ui::fltk
