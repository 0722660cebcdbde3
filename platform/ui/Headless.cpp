/*
 * Runs dialog flows without a display: a Script records steps, Play queues them, and the layer's
 * callbacks both write transcript lines and drive the queue. Each LoopPass from a modal loop
 * counts a pass, then either fires a due timer or takes the front step. RunStep handles Expect,
 * RunTimers and RunTimersUntil itself and hands every other step to the dialog, box or file
 * handler for the kind of the top frame, which calls the matching input function. Fail sets a
 * flag, empties the queue and reports the transcript; later passes abandon each open frame until
 * the flow unwinds. Constructing the backend installs it (and, in virtual time, its own counter
 * source), and destroying it restores what was there before.
 */
#include "platform/ui/Headless.h"

#include "platform/Crt.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace ui {

namespace {

// printf-style formatting in the "C" locale into a string of its own (Format's buffer is
// shared by every call, so two of them cannot meet in one expression).
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // FormatV's result is copied into a local string here, before any other format call can reuse
    // its buffer.
    std::string text = platform::FormatV(format, args).text;
    va_end(args);
    return text;
}

// Virtual time in counter ticks. It is constinit, so it is zero before any constructor runs. The
// constructor and MoveTimeTo write it; once installed as the counter source, the layer reads it
// through VirtualCounter.
constinit i64 s_VirtualCounter = 0;

// Handed to platform::SetCounterSource, so every clock read goes through s_VirtualCounter.
i64 VirtualCounter() {
    return s_VirtualCounter;
}

// Where the backend's own virtual counter starts: far from 0, which callers use as "never".
constexpr i64 VirtualStartSeconds = 1000;

// Loop passes allowed past the limit while a failed flow unwinds, before the process stops.
constexpr u64 UnwindPasses = 100000;

// Wraps the text in double quotes and escapes the quote, the backslash, CR, LF and tab by name.
// Example: a<tab>b"c becomes "a\tb\"c".
std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Any other byte below 0x20 is written as \xHH, so 0x01 becomes \x01. The u8 cast
                // keeps UTF-8 bytes from 0x80 up from reading as negative, so they pass through
                // unchanged.
                if (u8(c) < 0x20)
                    out += Printf("\\x%02X", unsigned(u8(c)));
                else
                    out += c;
        }
    }
    return out + "\"";
}

std::string Name(const Dialog& dialog) {
    return Printf("%u", dialog.TemplateId());
}

// Written as template/control, e.g. "137/1033". The control's dialog is reached through GetDialog.
std::string Name(const Control& control) {
    return Printf("%u/%u", control.GetDialog()->TemplateId(), control.Id());
}

// Left and top, then width and height: a rect at 2,23 that is 510 wide and 327 high gives "2,23
// 510x327".
std::string PlaceText(const Rect& rect) {
    return Printf("%d,%d %dx%d", rect.Left, rect.Top, rect.Width(), rect.Height());
}

// The words failure messages use for the open frame: a dialog by its template id, a box by its
// caption, a file dialog by its title.
std::string Describe(const Frame& frame) {
    switch (frame.Kind) {
        case FrameKind::Dialog:
            return "dialog " + Name(*frame.Modal);
        case FrameKind::Box:
            return "the message box " + Quote(frame.Caption);
        case FrameKind::File:
            return "the file dialog " + Quote(frame.File->Title);
    }
    return {};
}

const char* KeyName(Key key) {
    // Only Enter is named as itself; any other key is written as Escape.
    return key == Key::Enter ? "Enter" : "Escape";
}

// Depth-first search: the dialog itself first, then each page in the order Pages gives, recursing
// into the page's own pages. The first match wins, and the result is null when nothing matches.
Dialog* FindIn(Dialog& dialog, u32 templateId) {
    if (dialog.TemplateId() == templateId)
        return &dialog;
    for (Dialog* page : dialog.Pages()) {
        if (Dialog* found = FindIn(*page, templateId))
            return found;
    }
    return nullptr;
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx). The 6 bytes of "Größe" count
// as 5.
i32 CharacterCount(std::string_view text) {
    i32 count = 0;
    for (const char c : text)
        count += (u8(c) & 0xC0) != 0x80;
    return count;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// View

const Dialog* View::Find(u32 templateId) const {
    // Walks the frames from the top down and skips box and file frames, so a template open at
    // several levels yields the top-most one.
    const std::span<Frame* const> frames = Frames();
    for (auto at = frames.rbegin(); at != frames.rend(); ++at) {
        if ((*at)->Kind != FrameKind::Dialog)
            continue;
        if (const Dialog* found = FindIn(*(*at)->Modal, templateId))
            return found;
    }
    return nullptr;
}

const Control* View::Item(u32 templateId, u32 id) const {
    const Dialog* dialog = Find(templateId);
    return dialog ? dialog->FindItem(id) : nullptr;
}

const Frame* View::Box() const {
    const std::span<Frame* const> frames = Frames();
    // Only the top frame is looked at; a box under a dialog is not returned.
    return !frames.empty() && frames.back()->Kind == FrameKind::Box ? frames.back() : nullptr;
}

const std::vector<std::string>& View::Transcript() const {
    return m_Backend.Transcript();
}

i64 View::ElapsedMs() const {
    return m_Backend.ElapsedMs();
}

TextMatch Exactly(std::string text) {
    // The text is moved into the closure, so the matcher owns its copy.
    return [text = std::move(text)](std::string_view value) { return value == text; };
}

TextMatch Contains(std::string part) {
    return [part = std::move(part)](std::string_view value) {
        return value.find(part) != std::string_view::npos;
    };
}

// ---------------------------------------------------------------------------------------------
// Script

Script& Script::Add(Step step) {
    // Every step gets the target from the last In call (0 before any), whether or not it uses it.
    // In must therefore come before the steps it is meant for.
    step.Target = m_Target;
    m_Steps.push_back(std::move(step));
    return *this;
}

Script& Script::In(u32 templateId) {
    m_Target = templateId;
    return *this;
}

Script& Script::Click(u32 id) {
    return Add({.What = Action::Click, .Id = id});
}

Script& Script::Check(u32 id, bool checked) {
    return Add({.What = Action::Check, .Id = id, .Value = checked});
}

Script& Script::Select(u32 id, i32 index) {
    return Add({.What = Action::Select, .Id = id, .Value = index});
}

Script& Script::SetText(u32 id, std::string text) {
    return Add({.What = Action::SetText, .Id = id, .Text = std::move(text)});
}

Script& Script::SetSlider(u32 id, i32 position) {
    return Add({.What = Action::SetSlider, .Id = id, .Value = position});
}

Script& Script::SetAddress(u32 id, i32 a, i32 b, i32 c, i32 d) {
    return Add({.What = Action::SetAddress, .Id = id, .Fields = {a, b, c, d}});
}

// Parses "a.b.c.d". "10.0.0." and "10.0.0.-" both give 10,0,0,-1. "10.x.0.1" stops at x and leaves
// -2 from there on. "10.0" stops when no second dot is found, so fields 1 to 3 stay -2.
Script& Script::SetAddress(u32 id, std::string_view text) {
    // -2 stands for a field that is not one: the step then fails as a bad value.
    std::array<i32, 4> fields = {-2, -2, -2, -2};
    size_t at = 0;
    for (size_t i = 0; i < 4 && at <= text.size(); ++i) {
        // The fourth field runs to the end of the text, so "1.2.3.4.5" makes "4.5" the last field,
        // and its dot is not a digit.
        const size_t dot = i < 3 ? text.find('.', at) : text.size();
        if (dot == std::string_view::npos)
            break;
        const std::string_view field = text.substr(at, dot - at);
        at = dot + 1;
        if (field.empty() || field == "-") {
            fields[i] = -1;
            continue;
        }
        if (field.find_first_not_of("0123456789") != std::string_view::npos)
            break;
        // Typed digits past 255 become 255 in the control.
        i32 value = 0;
        for (const char digit : field)
            value = std::min(value * 10 + (digit - '0'), 256);
        fields[i] = value;
    }
    // Both forms end in the same step, so the transcript and the control see the same fields.
    return SetAddress(id, fields[0], fields[1], fields[2], fields[3]);
}

Script& Script::SelectTab(u32 id, i32 index) {
    return Add({.What = Action::SelectTab, .Id = id, .Value = index});
}

Script& Script::Key(ui::Key key) {
    return Add({.What = Action::Key, .KeyValue = key});
}

Script& Script::Close() {
    return Add({.What = Action::Close});
}

// Value holds the button result code. RunBoxStep checks each matcher only when it is set.
Script& Script::Answer(int result, TextMatch caption, TextMatch text) {
    return Add({.What = Action::Answer,
                .Value = result,
                .Caption = std::move(caption),
                .Body = std::move(text)});
}

Script& Script::BoxKey(ui::Key key) {
    return Add({.What = Action::BoxKey, .KeyValue = key});
}

Script& Script::BoxClose() {
    return Add({.What = Action::BoxClose});
}

Script& Script::ChooseFile(std::string path) {
    return Add({.What = Action::ChooseFile, .Text = std::move(path)});
}

Script& Script::CancelFile() {
    return Add({.What = Action::CancelFile});
}

// TimerEvent counts Count down on each firing and pops the step at zero.
Script& Script::RunTimers(u32 count) {
    return Add({.What = Action::RunTimers, .Count = count});
}

// maxMs is kept in Count. The deadline is fixed the first time the step runs, not when it is
// queued.
Script& Script::RunTimersUntil(Predicate condition, u32 maxMs, std::string what) {
    return Add({.What = Action::RunTimersUntil,
                .Text = std::move(what),
                .Condition = std::move(condition),
                .Count = maxMs});
}

Script& Script::Expect(Predicate condition, std::string what) {
    return Add(
        {.What = Action::Expect, .Text = std::move(what), .Condition = std::move(condition)});
}

// ---------------------------------------------------------------------------------------------
// HeadlessBackend

std::string HeadlessBackend::StepText(const Step& step) {
    // Control steps are written as target/id. Key and Close write only the target, and box and
    // file steps write no ids.
    const std::string control = Printf("%u/%u", step.Target, step.Id);
    switch (step.What) {
        case Action::Click:
            return "click " + control;
        case Action::Check:
            return "check " + control + (step.Value ? " on" : " off");
        case Action::Select:
            return "select " + control + Printf(" %d", step.Value);
        case Action::SetText:
            return "type " + control + " " + Quote(step.Text);
        case Action::SetSlider:
            return "slide " + control + Printf(" %d", step.Value);
        case Action::SetAddress: {
            std::string text = "address " + control + " ";
            for (size_t i = 0; i < 4; ++i) {
                if (i)
                    text += '.';
                // "?" for a field of an address text that did not read.
                text += step.Fields[i] < -1  ? std::string("?")
                        : step.Fields[i] < 0 ? std::string("-")
                                             : std::string(Printf("%d", step.Fields[i]));
            }
            return text;
        }
        case Action::SelectTab:
            return "tab " + control + Printf(" %d", step.Value);
        case Action::Key:
            return Printf("key %u %s", step.Target, KeyName(step.KeyValue));
        case Action::Close:
            return Printf("close %u", step.Target);
        case Action::Answer:
            return "answer " + ResultName(step.Value);
        case Action::BoxKey:
            return std::string("box key ") + KeyName(step.KeyValue);
        case Action::BoxClose:
            return "box close";
        case Action::ChooseFile:
            return "choose " + Quote(step.Text);
        case Action::CancelFile:
            return "cancel file";
        case Action::RunTimers:
            return Printf("run %u timers", step.Count);
        case Action::RunTimersUntil:
            return "run timers until " + step.Text;
        case Action::Expect:
            return "expect " + step.Text;
    }
    return {};
}

HeadlessBackend::HeadlessBackend(HeadlessOptions options) : m_Options(std::move(options)) {
    // A counter is installed only for virtual time without the test's MoveCounterTo. It starts at
    // 1000 seconds of ticks (1,000,000,000 at a frequency of 1,000,000), and the previous source
    // is kept for the destructor.
    if (m_Options.Time == TimeMode::Virtual && !m_Options.MoveCounterTo) {
        s_VirtualCounter = VirtualStartSeconds * platform::CounterFrequency();
        m_PreviousCounter = platform::SetCounterSource(&VirtualCounter);
        m_OwnCounter = true;
    }
    // m_Start is read after the counter is installed, so ElapsedMs counts from 0 on the same clock
    // MoveTimeTo moves.
    m_Start = platform::CounterNow();
    m_Previous = SetBackend(this);
}

HeadlessBackend::~HeadlessBackend() {
    // Restores in the reverse order of the constructor: the backend first, then the counter
    // source, and the counter only when this backend installed it.
    SetBackend(m_Previous);
    if (m_OwnCounter)
        platform::SetCounterSource(m_PreviousCounter);
}

void HeadlessBackend::Play(Script script) {
    // The steps are appended after any still queued; the Script argument is left holding
    // moved-from steps.
    for (Step& step : script.m_Steps)
        m_Steps.push_back(std::move(step));
}

bool HeadlessBackend::Finish() {
    // Leftover steps fail the flow only when it has not already failed. With 3 left the message
    // reads: 3 steps were not taken; the first is "click 137/1028".
    if (!m_Failed && !m_Steps.empty()) {
        Fail(Printf("%zu steps were not taken; the first is \"", m_Steps.size()) +
             StepText(m_Steps.front()) + "\"");
    }
    return !m_Failed;
}

std::string HeadlessBackend::TranscriptText() const {
    std::string text;
    for (const std::string& line : m_Transcript)
        text += line + "\n";
    return text;
}

i64 HeadlessBackend::ElapsedMs() const {
    // Ticks are multiplied by 1000 before dividing, to keep millisecond precision: 15,000,000
    // ticks at 10,000,000 per second give 1500 ms.
    return (platform::CounterNow() - m_Start) * 1000 / platform::CounterFrequency();
}

void HeadlessBackend::Line(std::string line) {
    m_Transcript.push_back(std::move(line));
}

// The flag is set and the queue emptied first, so LoopPass runs no further steps and abandons
// frames. The FAILED line is written before reporting, so the reported transcript ends with it.
void HeadlessBackend::Fail(const std::string& message) {
    m_Failed = true;
    m_Steps.clear();
    Line("FAILED: " + message);
    if (m_Options.OnFailure)
        m_Options.OnFailure(message, TranscriptText());
    else
        std::fprintf(stderr, "[ui] flow failed: %s\n%s", message.c_str(), TranscriptText().c_str());
}

// Fails once, on exactly the pass after the limit; later passes do not fail again. With the
// default 100000, pass 100001 fails and pass 200001 aborts. The u64 casts keep the +1 from
// wrapping at the top of u32.
void HeadlessBackend::CountPass() {
    ++m_Passes;
    if (m_Passes == u64(m_Options.MaxLoopPasses) + 1)
        Fail(Printf("more than %u loop passes", m_Options.MaxLoopPasses));
    if (m_Passes > u64(m_Options.MaxLoopPasses) + UnwindPasses) {
        // The caller keeps opening dialogs after the failure: nothing else ends the flow.
        std::fprintf(stderr, "[ui] the flow does not unwind\n%s", TranscriptText().c_str());
        std::abort();
    }
}

// Time never moves backward: a target at or before now does nothing. In virtual time the counter
// is set directly, or through the test's hook, without sleeping.
void HeadlessBackend::MoveTimeTo(i64 counter) {
    const i64 now = platform::CounterNow();
    if (counter <= now)
        return;
    if (m_Options.Time == TimeMode::Virtual) {
        if (m_Options.MoveCounterTo)
            m_Options.MoveCounterTo(counter);
        else
            s_VirtualCounter = counter;
        return;
    }
    const i64 frequency = platform::CounterFrequency();
    const i64 delta = counter - now;
    // Whole seconds and the remainder are converted apart to keep the product from growing. At a
    // frequency of 1,000,000, a delta of 1,500,000 gives 1,000,000,000 + 500,000,000 ns, so tv_sec
    // is 1 and tv_nsec is 500,000,000.
    const i64 nanoseconds =
        delta / frequency * 1000000000 + delta % frequency * 1000000000 / frequency;
    timespec wait{};
    wait.tv_sec = time_t(nanoseconds / 1000000000);
    wait.tv_nsec = decltype(wait.tv_nsec)(nanoseconds % 1000000000);
    nanosleep(&wait, nullptr);
}

void HeadlessBackend::DialogCreated(Dialog& dialog) {
    CountPass();
    // A page (a dialog with a host control) is written as "page X in T/C" with no owner part.
    if (const Control* host = dialog.Host()) {
        Line("page " + Name(dialog) + " in " + Name(*host));
        return;
    }
    std::string line = "open " + Name(dialog);
    if (const Dialog* owner = dialog.Owner())
        line += " owner " + Name(*owner);
    Line(line);
}

void HeadlessBackend::DialogChanged(Dialog& dialog, Change what) {
    // Only text, state and place changes are written; any other change leaves no line.
    switch (what) {
        case Change::Text:
            Line("caption " + Name(dialog) + " " + Quote(dialog.GetWindowText()));
            break;
        case Change::State:
            Line((dialog.IsVisible() ? "show " : "hide ") + Name(dialog));
            break;
        case Change::Place:
            Line("place " + Name(dialog) + " " + PlaceText(dialog.WindowRect()));
            break;
        default:
            break;
    }
}

void HeadlessBackend::DialogDestroyed(Dialog& dialog, int code) {
    // A page's close line carries no result code.
    if (dialog.IsPage())
        Line("close page " + Name(dialog));
    else
        Line("close " + Name(dialog) + " -> " + ResultName(code));
}

void HeadlessBackend::ControlChanged(Control& control, Change what) {
    switch (what) {
        case Change::Text:
            Line("text " + Name(control) + " " + Quote(control.GetText()));
            break;
        case Change::Picture: {
            // The size appears only when the control has a picture, e.g. "picture 102/1024 147
            // 492x203"; otherwise "none".
            std::string line = "picture " + Name(control) + Printf(" %u ", control.PictureId());
            const Rect rect = control.WindowRect();
            line += control.HasPicture() ? Printf("%dx%d", rect.Width(), rect.Height()) : "none";
            Line(line);
            break;
        }
        case Change::Place:
            Line("move " + Name(control) + " " + PlaceText(control.WindowRect()));
            break;
        default:
            break;
    }
}

// Counts a pass like a created dialog. A dialog frame writes nothing here, since DialogCreated has
// already written its open line.
void HeadlessBackend::FrameOpened(Frame& frame) {
    CountPass();
    const std::string owner = frame.Owner ? "owner " + Name(*frame.Owner) + " " : "";
    if (frame.Kind == FrameKind::Box) {
        std::string buttons;
        // Buttons are joined with '|', e.g. "OK|Cancel".
        for (const int button : BoxButtons(frame.BoxType))
            buttons += (buttons.empty() ? "" : "|") + ButtonText(button);
        Line("box " + owner + Quote(frame.Caption) + " " + Quote(frame.Text) + " " +
             BoxTypeName(frame.BoxType) + " " + buttons);
    } else if (frame.Kind == FrameKind::File) {
        const OpenFileSpec& spec = *frame.File;
        Line("file " + owner + "title " + Quote(spec.Title) + " filter " +
             Quote(spec.FilterDescription) + " " + Quote(spec.Patterns) + " ext " +
             Quote(spec.DefaultExtension) + " folder " + Quote(spec.InitialFolder) +
             Printf(" flags 0x%X", spec.Flags));
    }
}

// A dialog frame writes nothing here; its close line comes from DialogDestroyed.
void HeadlessBackend::FrameClosed(Frame& frame) {
    if (frame.Kind == FrameKind::Box)
        Line("box -> " + ResultName(frame.Result));
    else if (frame.Kind == FrameKind::File)
        Line("file -> " + (frame.Path ? Quote(*frame.Path) : std::string("none")));
}

// One action per pass, and a due timer comes before the next step. Once the flow has failed, no
// timer fires and no step runs. The top frame is abandoned on this same pass, including when the
// step just taken failed.
void HeadlessBackend::LoopPass(Frame& top) {
    CountPass();
    if (!m_Failed && !FireDueTimer()) {
        if (m_Steps.empty())
            Fail("the script ran out while " + Describe(top) + " is open");
        else
            RunStep(top, m_Steps.front());
    }
    if (m_Failed && !top.Ended)
        input::Abandon(top);
}

void HeadlessBackend::RunStep(Frame& top, Step& step) {
    switch (step.What) {
        case Action::Expect: {
            // The step is moved out and popped before the condition runs, so Fail's clearing of
            // the queue cannot touch the step it reports.
            const Step taken = std::move(step);
            m_Steps.pop_front();
            if (!taken.Condition(View(*this)))
                Fail("expectation failed: " + StepText(taken));
            return;
        }
        case Action::RunTimers: {
            // A count of 0 is dropped without firing anything. Otherwise the step stays at the
            // front, and time is moved only to the next due time.
            if (step.Count == 0) {
                m_Steps.pop_front();
                return;
            }
            const i64 due = NextTimerDue();
            if (due < 0) {
                Fail("RunTimers: no timer is set while " + Describe(top) + " is open");
                return;
            }
            // The next pass fires it.
            MoveTimeTo(due);
            return;
        }
        case Action::RunTimersUntil: {
            const i64 now = platform::CounterNow();
            // At a frequency of 1,000,000, a 500 ms limit puts the deadline 500,000 ticks after
            // the first run.
            if (step.Deadline < 0)
                step.Deadline = now + i64(step.Count) * platform::CounterFrequency() / 1000;
            // The condition is tested before the deadline, so a condition that holds exactly at
            // the deadline still passes.
            if (step.Condition(View(*this))) {
                m_Steps.pop_front();
                return;
            }
            if (now >= step.Deadline) {
                Fail(StepText(step) + Printf(": still false after %u ms", step.Count));
                return;
            }
            const i64 due = NextTimerDue();
            // Time moves to the next timer due before the deadline, or else to the deadline
            // itself, so the last test happens at the deadline.
            MoveTimeTo(due >= 0 && due < step.Deadline ? due : step.Deadline);
            return;
        }
        default:
            break;
    }
    // Every remaining step is a user action. It is popped before dispatch, so the queue's front is
    // already the next step while the action runs.
    const Step taken = std::move(step);
    m_Steps.pop_front();
    switch (top.Kind) {
        case FrameKind::Dialog:
            RunDialogStep(top, taken);
            break;
        case FrameKind::Box:
            RunBoxStep(top, taken);
            break;
        case FrameKind::File:
            RunFileStep(top, taken);
            break;
    }
}

void HeadlessBackend::RunDialogStep(Frame& top, const Step& step) {
    // The actions up to Close in the enum are the dialog steps. A target is looked up only in the
    // top modal and its pages, so a dialog lower in the stack cannot be addressed.
    Dialog* target = step.What <= Action::Close ? FindIn(*top.Modal, step.Target) : nullptr;
    if (!target) {
        Fail("the step \"" + StepText(step) + "\" does not address " + Describe(top));
        return;
    }
    Line("> " + StepText(step));
    InputResult result = InputResult::Done;
    if (step.What == Action::Key) {
        result = input::PressKey(*target, step.KeyValue);
    } else if (step.What == Action::Close) {
        result = input::Close(*target);
    } else {
        Control* control = nullptr;
        // The loop does not stop at a match, so with a repeated id the last matching control is
        // used.
        for (Control& candidate : target->Controls()) {
            if (candidate.Id() == step.Id)
                control = &candidate;
        }
        if (!control) {
            Fail(Printf("dialog %u has no control %u", step.Target, step.Id));
            return;
        }
        switch (step.What) {
            case Action::Click:
                result = input::Click(*control);
                break;
            case Action::Check:
                result = input::Check(*control, step.Value != 0);
                break;
            case Action::Select:
                result = input::Select(*control, step.Value);
                break;
            case Action::SetText:
                result = input::Type(*control, step.Text);
                break;
            case Action::SetSlider:
                result = input::Slide(*control, step.Value);
                break;
            case Action::SetAddress:
                result = input::SetAddress(*control, step.Fields);
                break;
            case Action::SelectTab:
                result = input::SelectTab(*control, step.Value);
                break;
            default:
                break;
        }
    }
    // Ignored is only written down; any other result except Done fails with its name.
    if (result == InputResult::Ignored)
        Line("ignored");
    else if (result != InputResult::Done)
        Fail("\"" + StepText(step) + "\": " + InputResultName(result));
}

void HeadlessBackend::RunBoxStep(Frame& top, const Step& step) {
    if (step.What != Action::Answer && step.What != Action::BoxKey &&
        step.What != Action::BoxClose) {
        Fail("the step \"" + StepText(step) + "\" does not address " + Describe(top));
        return;
    }
    Line("> " + StepText(step));
    InputResult result = InputResult::Done;
    if (step.What == Action::Answer) {
        // Each matcher is checked only when it is set, and a mismatch fails before the box is
        // answered.
        if ((step.Caption && !step.Caption(top.Caption)) || (step.Body && !step.Body(top.Text))) {
            Fail(Describe(top) + " with the text " + Quote(top.Text) +
                 " is not the box the answer expects");
            return;
        }
        result = input::AnswerBox(top, step.Value);
    } else if (step.What == Action::BoxKey) {
        result = input::BoxKey(top, step.KeyValue);
    } else {
        result = input::CloseBox(top);
    }
    if (result == InputResult::Ignored)
        Line("ignored");
    else if (result != InputResult::Done)
        Fail(ResultName(step.Value) + " is not a button of " + Describe(top));
}

void HeadlessBackend::RunFileStep(Frame& top, const Step& step) {
    if (step.What != Action::ChooseFile && step.What != Action::CancelFile) {
        Fail("the step \"" + StepText(step) + "\" does not address " + Describe(top));
        return;
    }
    Line("> " + StepText(step));
    if (step.What == Action::CancelFile) {
        input::CancelFile(top);
        return;
    }
    std::string problem;
    // A refused choice is only written down. The file dialog stays open, and the next step goes to
    // it.
    if (input::ChooseFile(top, step.Text, problem) == InputResult::Refused)
        Line("file refused " + Quote(step.Text) + ": " + problem);
}

// Items sit left to right from x = 2. For tabs "ab" and "cde", item 1 starts at 2 + 12 + 12 = 26
// and is 12 + 18 = 30 wide, giving {26, 2, 56, 22}.
Rect HeadlessBackend::TabItemRect(const Control& tab, i32 index) {
    i32 left = 2;
    for (i32 i = 0; i < index; ++i)
        left += 12 + 6 * CharacterCount(tab.GetItemText(i));
    return {left, 2, left + 12 + 6 * CharacterCount(tab.GetItemText(index)), 22};
}

void HeadlessBackend::Misuse(std::string_view what) {
    Fail("programming error: " + std::string(what));
}

// Set, kill and dropped changes are written down. A fire also counts a pass and counts down a
// RunTimers step at the front of the queue.
void HeadlessBackend::TimerEvent(Dialog& dialog, TimerChange what, u32 id, u32 periodMs) {
    switch (what) {
        case TimerChange::Set:
            Line("timer " + Name(dialog) + Printf(" set %u %ums", id, periodMs));
            break;
        case TimerChange::Kill:
            Line("timer " + Name(dialog) + Printf(" kill %u", id));
            break;
        case TimerChange::Fire: {
            CountPass();
            std::string line = "timer " + Name(dialog) + Printf(" fire %u", id);
            // The time is appended only in virtual time.
            if (m_Options.Time == TimeMode::Virtual)
                line += Printf(" at %" PRId64 "ms", ElapsedMs());
            Line(line);
            // The step is popped when its count reaches zero, so RunTimers(2) stays at the front
            // through the first firing.
            if (!m_Steps.empty() && m_Steps.front().What == Action::RunTimers &&
                --m_Steps.front().Count == 0)
                m_Steps.pop_front();
            break;
        }
        case TimerChange::Dropped:
            Line("timer " + Name(dialog) + Printf(" dropped %u", id));
            // A dropped timer fails the flow only when the option asks for it and nothing has
            // failed before.
            if (m_Options.FailOnDroppedTimer && !m_Failed)
                Fail(Printf("dialog %u was destroyed with its timer %u still set",
                            dialog.TemplateId(), id));
            break;
    }
}

void HeadlessBackend::Busy(Dialog& dialog, bool on) {
    Line("busy " + Name(dialog) + (on ? " on" : " off"));
}

void HeadlessBackend::ExchangeRefused(Control& control, std::string_view text) {
    Line("refuse " + Name(control) + " " + Quote(text));
}

void HeadlessBackend::PageEndIgnored(Dialog& page, int code) {
    Line("page " + Name(page) + " end " + ResultName(code) + " ignored");
}

// Lines from other fakes go into the same transcript, in order with the backend's own.
void HeadlessBackend::Trace(std::string_view line) {
    Line(std::string(line));
}

} // namespace ui
