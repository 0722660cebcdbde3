#include "core/base/ClassicLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace {

// The log and its line string, built together on first use and destroyed together at exit.
struct ClassicLogStatics {
    CClassicLog m_Log;
    CClassicString m_Line;
};

ClassicLogStatics& Statics() {
    static ClassicLogStatics s_Statics;
    return s_Statics;
}

// The callback runs at most this often unless a tick is forced.
constexpr f32 kTickPeriod = 0.5f;

// A control character of a text from outside, as "\xNN".
void AppendEscape(CClassicString& line, u8 c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char escape[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    line.Append(CClassicStringRef(escape, 4));
}

} // namespace

CClassicLog& ClassicLogInstance() {
    return Statics().m_Log;
}

CClassicString& ClassicLogLineInstance() {
    return Statics().m_Line;
}

// ---- In-memory stream buffer ----

void CClassicLogStreamBuf::SetTailBytes(u32 bytes) {
    m_TailBytes = std::max(bytes, s_MinTailBytes);
}

CClassicStringRef CClassicLogStreamBuf::GetTextSince(u64 mark) const {
    const u32 length = m_Text.GetLength();
    // Where the text's first byte lies in everything ever written.
    const u64 start = m_Written - length;
    const u64 from = std::min(std::max(mark, start), m_Written);
    return CClassicStringRef(m_Text.GetText() + (from - start), u32(m_Written - from));
}

void CClassicLogStreamBuf::DropFront(u32 line) {
    const u32 length = m_Text.GetLength();
    if (u64(length) + line <= m_TailBytes) {
        return;
    }
    // At least a quarter of the tail at a time, so that the text moves once per many lines; up
    // to the end of the line the cut falls in.
    const u64 cut = std::max<u64>(u64(length) + line - m_TailBytes, m_TailBytes / 4);
    char* text = m_Text.GetText();
    u32 drop = length;
    if (cut < length) {
        const void* end = std::memchr(text + cut - 1, '\n', size_t(length - cut + 1));
        drop = end ? u32(static_cast<const char*>(end) - text) + 1 : length;
    }
    std::memmove(text, text + drop, length - drop);
    m_Text.SetLength(length - drop);
    // Unread bytes that left are not read any more.
    const u32 readOffset = eback() ? u32(gptr() - eback()) : 0;
    const u32 kept = readOffset > drop ? readOffset - drop : 0;
    setg(text, text + kept, text + kept);
}

void CClassicLogStreamBuf::Put(char c) {
    if (c == 0) {
        return;
    }
    if (m_PendingLine.m_Count >= m_TailBytes) {
        // A line as long as the tail keeps its end.
        const u32 drop = m_PendingLine.m_Count - m_TailBytes / 2;
        std::memmove(m_PendingLine.m_Items, m_PendingLine.m_Items + drop,
                     m_PendingLine.m_Count - drop);
        m_PendingLine.m_Count -= drop;
    }
    m_PendingLine.Add(c);
    if (c != '\n') {
        return;
    }
    const u32 line = m_PendingLine.m_Count;
    DropFront(line);
    // The text may move to a larger block: keep the read position as an offset.
    const u32 readOffset = eback() ? u32(gptr() - eback()) : 0;
    const u32 length = m_Text.GetLength() + line;
    if (length > m_Text.GetCapacity()) {
        // Doubling keeps a long log from being copied once per line; the tail bounds it.
        const u64 doubled = std::min<u64>(u64(m_Text.GetCapacity()) * 2, m_TailBytes);
        m_Text.Reserve(u32(std::max<u64>(length, doubled)), true);
    }
    m_Text.Append(CClassicStringRef(m_PendingLine.m_Items, line));
    m_Written += line;
    m_PendingLine.m_Count = 0;
    char* text = m_Text.GetText();
    setg(text, text + readOffset, text + readOffset);
}

CClassicLogStreamBuf::int_type CClassicLogStreamBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    Put(traits_type::to_char_type(c));
    return c;
}

std::streamsize CClassicLogStreamBuf::xsputn(const char* text, std::streamsize n) {
    for (std::streamsize i = 0; i < n; ++i) {
        Put(text[i]);
    }
    return n;
}

CClassicLogStreamBuf::int_type CClassicLogStreamBuf::underflow() {
    const u32 readOffset = eback() ? u32(gptr() - eback()) : 0;
    if (readOffset >= m_Text.GetLength()) {
        return traits_type::eof();
    }
    char* text = m_Text.GetText();
    setg(text, text + readOffset, text + m_Text.GetLength());
    return traits_type::to_int_type(*gptr());
}

// ---- Log ----

CClassicLog::CClassicLog()
    : m_PrimarySink(&m_MemoryStreams[0]), m_SecondarySink(&m_MemoryStreams[2]) {}

CClassicLog::~CClassicLog() {
    CloseFirstFileSink();
}

void CClassicLog::CloseFirstFileSink() {
    if (!m_FirstFileSink) {
        return;
    }
    if (m_FirstFileSink != &m_MemoryStreams[0] && m_FirstFileSink != &m_MemoryStreams[1]) {
        if (m_PrimarySink == m_FirstFileSink) {
            m_PrimarySink = nullptr;
        }
        delete m_FirstFileSink;
    }
    m_FirstFileSink = nullptr;
}

bool CClassicLog::TakeLine() {
    CClassicLogLineBudget* budget = m_LineBudget;
    if (!budget) {
        return true;
    }
    if (budget->m_Written < budget->m_Lines) {
        ++budget->m_Written;
        return true;
    }
    if (budget->m_HeldBack < 0xFFFFFFFF) {
        ++budget->m_HeldBack;
    }
    return false;
}

void CClassicLog::WriteLine(const CClassicString& line) {
    if (m_SuspendCount > 0 || !TakeLine()) {
        return;
    }
    if (m_SecondaryEnableCount > 0 && m_SecondarySink) {
        *m_SecondarySink << line.GetText();
    }
    if (m_PrimarySink) {
        m_PrimarySink->write(line.GetText(), line.GetLength());
        Tick(false);
    }
    if (m_FirstFileEnableCount > 0 && m_FirstFileSink && m_FirstFileSink != m_PrimarySink) {
        m_FirstFileSink->write(line.GetText(), line.GetLength());
    }
    if (m_SecondFileEnableCount > 0 && m_SecondFileSink) {
        m_SecondFileSink->write(line.GetText(), line.GetLength());
    }
}

void CClassicLog::WriteLineToFiles(const CClassicString& line) {
    if (m_SuspendCount > 0 || !TakeLine()) {
        return;
    }
    if (m_SecondaryEnableCount > 0 && m_SecondarySink) {
        *m_SecondarySink << line.GetText();
    }
    if (m_FirstFileSink) {
        m_FirstFileSink->write(line.GetText(), line.GetLength());
    }
    if (m_SecondFileSink) {
        m_SecondFileSink->write(line.GetText(), line.GetLength());
    }
}

void CClassicLog::Tick(bool force) {
    if (m_CallbackContext && m_Callback) {
        // Without a clock every tick calls back.
        if (!force && m_Clock) {
            const f32 now = m_Clock(m_CallbackContext);
            if (now - m_LastCallbackTime < kTickPeriod) {
                return;
            }
            m_LastCallbackTime = now;
        }
        m_Callback(m_CallbackContext, this);
    }
    // A failing flush sets the stream's bad bit, which keeps it from later flushes.
    for (std::ostream* sink : {m_FirstFileSink, m_SecondFileSink}) {
        if (sink && sink->good()) {
            sink->flush();
        }
    }
}

// ---- Line budget ----

CClassicLogLineBudget::CClassicLogLineBudget(CClassicLog& log, const char* what, u32 lines)
    : m_Log(log), m_What(what), m_Lines(lines), m_Outer(log.m_LineBudget) {
    log.m_LineBudget = this;
}

CClassicLogLineBudget::~CClassicLogLineBudget() {
    m_Log.m_LineBudget = m_Outer;
    if (m_HeldBack == 0) {
        return;
    }
    // Its own string: a caller may be composing the global line around the operation.
    CClassicString line;
    line.Format("%s: %u more log lines not written\r\n", m_What, m_HeldBack);
    m_Log.WriteLine(line);
}

void ClassicLogWriteLine() {
    g_ClassicLog.WriteLine(g_ClassicLogLine);
}

void ClassicLogWriteLineToFiles() {
    g_ClassicLog.WriteLineToFiles(g_ClassicLogLine);
}

void ClassicLogFormatLine(const char* format, ...) {
    CClassicString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    g_ClassicLogLine.Assign("");
    ClassicLogAppendText(g_ClassicLogLine, text);
    g_ClassicLogLine.Append("\r\n");
    ClassicLogWriteLine();
}

CClassicString& ClassicLogAppendText(CClassicString& line, CClassicStringRef text) {
    u32 from = 0;
    for (u32 i = 0; i < text.m_Length; ++i) {
        const u8 c = u8(text.m_Text[i]);
        if (c >= 0x20 && c != 0x7F)
            continue;
        line.Append(CClassicStringRef(text.m_Text + from, i - from));
        AppendEscape(line, c);
        from = i + 1;
    }
    return line.Append(CClassicStringRef(text.m_Text + from, text.m_Length - from));
}

CClassicString& ClassicLogAppendWideText(CClassicString& line, CClassicWideStringRef text) {
    u32 from = 0;
    u32 i = 0;
    for (; i < text.m_Length && text.m_Text[i] != 0; ++i) {
        const char16_t c = text.m_Text[i];
        if (c >= 0x20 && !(c >= 0x7F && c < 0xA0))
            continue;
        line.AppendWide(CClassicWideStringRef(text.m_Text + from, i - from));
        AppendEscape(line, u8(c));
        from = i + 1;
    }
    line.AppendWide(CClassicWideStringRef(text.m_Text + from, i - from));
    return line;
}
