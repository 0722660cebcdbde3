#include "core/base/ClassicLog.h"

#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Text(const CClassicString& s) {
    return std::string(s.GetText(), s.GetLength());
}

std::string MemoryText(CClassicLog& log, u32 index) {
    return Text(log.GetMemoryStream(index).GetBuffer().GetText());
}

CClassicString Line(const char* text) {
    return CClassicString(text);
}

// A mark of the global log's primary stream, and what it received after a mark.
u64 PrimaryMark() {
    return g_ClassicLog.GetMemoryStream(0).GetBuffer().GetWritten();
}
std::string PrimarySince(u64 mark) {
    const CClassicStringRef text = g_ClassicLog.GetMemoryStream(0).GetBuffer().GetTextSince(mark);
    return std::string(text.m_Text, text.m_Length);
}

// A file sink whose flushes can be made to fail; counts the flushes it is asked for.
class FlakyBuf : public std::stringbuf {
public:
    bool m_Fail = false;
    int m_Syncs = 0;

protected:
    int sync() override {
        ++m_Syncs;
        return m_Fail ? -1 : 0;
    }
};

TEST(ClassicLogStreamBuf, LinesJoinTheTextAtTheirNewlineAndReadOnce) {
    CClassicLogStream stream;
    CClassicLogStreamBuf& buffer = stream.GetBuffer();
    stream << "[A] one\r\n[B] pend";
    EXPECT_EQ(Text(buffer.GetText()), "[A] one\r\n");
    EXPECT_EQ(std::string(buffer.GetPendingLine().m_Text, buffer.GetPendingLine().m_Length),
              "[B] pend");

    // NUL characters are dropped; the newline completes the pending line.
    stream.write("i\0ng\n", 5);
    stream.put('x');
    EXPECT_EQ(Text(buffer.GetText()), "[A] one\r\n[B] pending\n");
    EXPECT_EQ(buffer.GetPendingLine().m_Length, 1u);

    // Reading yields the text once; text added later is read next time.
    std::string read(std::istreambuf_iterator<char>(stream), {});
    EXPECT_EQ(read, "[A] one\r\n[B] pending\n");
    stream.clear();
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), "");
    stream.clear();
    // Many lines move the text to new blocks; the read position survives the moves.
    std::string more;
    for (int i = 0; i < 200; ++i) {
        std::string line = "line " + std::to_string(i) + "\n";
        stream << line;
        more += (i == 0 ? "x" : "") + line;
    }
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), more);
}

// An in-memory stream keeps a bounded tail by default: more than its size in lines leaves its
// last lines, whole, and the count of every byte that came.
TEST(ClassicLogStreamBuf, KeepsABoundedTail) {
    CClassicLogStream stream;
    CClassicLogStreamBuf& buffer = stream.GetBuffer();
    const u32 tail = CClassicLogStreamBuf::s_DefaultTailBytes;
    EXPECT_EQ(buffer.GetTailBytes(), tail);
    const std::string line = "[Net] publi: a host that is not a description skipped\r\n";
    u64 written = 0;
    while (written < tail + tail / 4) {
        stream << line;
        written += line.size();
    }
    const std::string text = Text(buffer.GetText());
    EXPECT_LE(text.size(), tail);
    EXPECT_GE(text.size(), tail / 2);
    EXPECT_LE(buffer.GetText().GetCapacity(), tail);
    EXPECT_EQ(text.size() % line.size(), 0u);
    EXPECT_EQ(text.substr(0, line.size()), line);
    EXPECT_EQ(buffer.GetWritten(), written);
}

// The tail's edges, with a small tail: text just at the size stays whole, a line more makes
// whole lines leave the front (at least a quarter of the tail at a time); marks, the read
// position and a pending line longer than the tail.
TEST(ClassicLogStreamBuf, TailEdges) {
    CClassicLogStream stream;
    CClassicLogStreamBuf& buffer = stream.GetBuffer();
    buffer.SetTailBytes(10);
    EXPECT_EQ(buffer.GetTailBytes(), CClassicLogStreamBuf::s_MinTailBytes);
    buffer.SetTailBytes(100);
    // Ten lines of ten bytes: exactly the tail.
    std::string all;
    for (int i = 0; i < 10; ++i) {
        const std::string line = "line " + std::to_string(1000 + i) + "\n";
        stream << line;
        all += line;
    }
    EXPECT_EQ(Text(buffer.GetText()), all);
    const u64 mark = buffer.GetWritten();
    EXPECT_EQ(mark, 100u);
    // Three bytes read of the text.
    EXPECT_EQ(stream.get(), 'l');
    EXPECT_EQ(stream.get(), 'i');
    EXPECT_EQ(stream.get(), 'n');

    // One line more: the first three lines leave (25 bytes cut, up to the end of its line).
    stream << "x\n";
    EXPECT_EQ(Text(buffer.GetText()), all.substr(30) + "x\n");
    EXPECT_EQ(buffer.GetWritten(), 102u);
    EXPECT_EQ(std::string(buffer.GetTextSince(mark).m_Text, buffer.GetTextSince(mark).m_Length),
              "x\n");
    EXPECT_EQ(buffer.GetTextSince(0).m_Length, 72u);
    EXPECT_EQ(buffer.GetTextSince(200).m_Length, 0u);
    // The unread bytes of the lines that left are not read.
    std::string read(std::istreambuf_iterator<char>(stream), {});
    EXPECT_EQ(read, all.substr(30) + "x\n");
    stream.clear();

    // A pending line that reaches the tail keeps its last half.
    std::string longLine;
    for (int i = 0; i < 300; ++i)
        longLine += char('a' + i % 26);
    stream << longLine;
    EXPECT_EQ(buffer.GetPendingLine().m_Length, 100u);
    stream << "\n";
    const std::string text = Text(buffer.GetText());
    EXPECT_LE(text.size(), 100u);
    EXPECT_EQ(text.substr(text.size() - 51), longLine.substr(250) + "\n");
    EXPECT_EQ(buffer.GetWritten(), 153u);
}

// A line budget lets the first lines of an operation out and counts the rest, which one line
// reports at its end. Nested budgets: the inner one decides and its report counts against the
// outer one. Lines the suspend counter holds back are not counted.
TEST(ClassicLog, LineBudget) {
    CClassicLog log;
    std::ostringstream file;
    log.m_SecondFileSink = &file;
    log.m_SecondFileEnableCount = 1;
    {
        CClassicLogLineBudget budget(log, "[Test] answer", 3);
        EXPECT_EQ(log.GetLineBudget(), &budget);
        for (int i = 0; i < 5; ++i)
            log.WriteLine(Line(("[Test] skip " + std::to_string(i) + "\r\n").c_str()));
        log.WriteLineToFiles(Line("[Test] to files\r\n"));
        log.m_SuspendCount = 1;
        log.WriteLine(Line("[Test] suspended\r\n"));
        log.m_SuspendCount = 0;
        EXPECT_EQ(budget.GetWritten(), 3u);
        EXPECT_EQ(budget.GetHeldBack(), 3u);
    }
    EXPECT_EQ(log.GetLineBudget(), nullptr);
    const std::string expected = "[Test] skip 0\r\n[Test] skip 1\r\n[Test] skip 2\r\n"
                                 "[Test] answer: 3 more log lines not written\r\n";
    EXPECT_EQ(MemoryText(log, 0), expected);
    EXPECT_EQ(file.str(), expected);

    log.GetMemoryStream(0).GetBuffer().SetTailBytes(256);
    const u64 mark = log.GetMemoryStream(0).GetBuffer().GetWritten();
    {
        CClassicLogLineBudget outer(log, "[Test] outer", 2);
        log.WriteLine(Line("[Test] a\r\n"));
        {
            CClassicLogLineBudget inner(log, "[Test] inner", 0);
            log.WriteLine(Line("[Test] b\r\n"));
            log.WriteLine(Line("[Test] c\r\n"));
        }
        // Within its budget, an operation writes no report.
        { CClassicLogLineBudget quiet(log, "[Test] quiet", 5); }
        log.WriteLine(Line("[Test] d\r\n"));
        EXPECT_EQ(outer.GetHeldBack(), 1u);
    }
    const CClassicStringRef since = log.GetMemoryStream(0).GetBuffer().GetTextSince(mark);
    EXPECT_EQ(std::string(since.m_Text, since.m_Length),
              "[Test] a\r\n[Test] inner: 2 more log lines not written\r\n"
              "[Test] outer: 1 more log lines not written\r\n");
    log.m_SecondFileSink = nullptr;
}

// Which sinks one line reaches, for each combination of counters and attached file sinks.
TEST(ClassicLog, WriteLineReachesExactlyTheEnabledSinks) {
    struct Case {
        const char* name;
        u32 suspend, secondary, first, second;
        bool attachFirst, attachSecond, firstIsPrimary;
        bool toFiles; // ClassicLogWriteLineToFiles instead of ClassicLogWriteLine
        // Expected receivers: primary, secondary, first file, second file.
        bool primary, secondaryGot, firstGot, secondGot;
    };
    const Case cases[] = {
        {"nothing enabled", 0, 0, 0, 0, true, true, false, false, true, false, false, false},
        {"all enabled", 0, 1, 1, 2, true, true, false, false, true, true, true, true},
        {"suspended", 1, 1, 1, 1, true, true, false, false, false, false, false, false},
        {"enabled but detached", 0, 1, 1, 1, false, false, false, false, true, true, false, false},
        {"first file is the primary", 0, 0, 1, 0, true, false, true, false, true, false, true,
         false},
        {"to files, none enabled", 0, 0, 0, 0, false, false, false, true, false, false, false,
         false},
        {"to files ignores file counters", 0, 0, 0, 0, true, true, false, true, false, false, true,
         true},
        {"to files, secondary enabled", 0, 1, 0, 0, true, false, false, true, false, true, true,
         false},
        {"to files, suspended", 2, 1, 1, 1, true, true, false, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CClassicLog log;
        auto first = std::make_unique<std::ostringstream>();
        std::ostringstream second;
        std::ostringstream* firstStream = first.get();
        if (c.firstIsPrimary) {
            log.m_PrimarySink = first.get();
        }
        if (c.attachFirst) {
            log.m_FirstFileSink = first.release(); // the log deletes it
        }
        if (c.attachSecond) {
            log.m_SecondFileSink = &second;
        }
        log.m_SuspendCount = c.suspend;
        log.m_SecondaryEnableCount = c.secondary;
        log.m_FirstFileEnableCount = c.first;
        log.m_SecondFileEnableCount = c.second;

        const CClassicString line = Line("[Test] line\r\n");
        if (c.toFiles) {
            log.WriteLineToFiles(line);
        } else {
            log.WriteLine(line);
        }
        const std::string expected = "[Test] line\r\n";
        if (!c.firstIsPrimary) {
            EXPECT_EQ(MemoryText(log, 0), c.primary ? expected : "");
        }
        EXPECT_EQ(MemoryText(log, 2), c.secondaryGot ? expected : "");
        EXPECT_EQ(firstStream->str(), c.firstGot ? expected : "");
        EXPECT_EQ(second.str(), c.secondGot ? expected : "");
        EXPECT_EQ(MemoryText(log, 1), "");
    }
}

// The secondary sink takes the text up to its first NUL, the other sinks the whole line.
TEST(ClassicLog, SecondaryStopsAtTheFirstNul) {
    CClassicLog log;
    std::ostringstream file;
    log.m_SecondFileSink = &file;
    log.m_SecondFileEnableCount = 1;
    log.m_SecondaryEnableCount = 1;
    CClassicString line("ab\r\n-cd\r\n");
    line.GetText()[4] = 0;
    log.WriteLine(line);
    EXPECT_EQ(MemoryText(log, 2), "ab\r\n");
    EXPECT_EQ(MemoryText(log, 0), "ab\r\ncd\r\n");
    EXPECT_EQ(file.str(), std::string("ab\r\n\0cd\r\n", 9));
}

struct CallbackRecord {
    f32 m_Now = 0;
    std::vector<f32> m_Calls;
    CClassicLog* m_Log = nullptr;
};

void RecordCallback(void* context, CClassicLog* log) {
    auto* record = static_cast<CallbackRecord*>(context);
    record->m_Calls.push_back(record->m_Now);
    record->m_Log = log;
}

f32 FakeClock(void* context) {
    return static_cast<CallbackRecord*>(context)->m_Now;
}

TEST(ClassicLog, TickCallsBackAtMostTwiceASecondUnlessForced) {
    CClassicLog log;
    CallbackRecord record;
    log.m_CallbackContext = &record;
    log.m_Callback = RecordCallback;
    log.m_Clock = FakeClock;

    struct Step {
        f32 now;
        bool force;
    };
    const Step steps[] = {{0.3f, false}, {1.0f, false}, {1.2f, false}, {1.3f, true},
                          {1.4f, false}, {1.5f, false}, {1.9f, false}};
    for (const Step& s : steps) {
        record.m_Now = s.now;
        log.Tick(s.force);
    }
    // 0.3 is within 0.5 s of the start; a forced tick does not move the last time.
    EXPECT_EQ(record.m_Calls, (std::vector<f32>{1.0f, 1.3f, 1.5f}));
    EXPECT_EQ(record.m_Log, &log);

    // Writing a line ticks unforced.
    record.m_Now = 2.1f;
    log.WriteLine(Line("[Test] tick\r\n"));
    EXPECT_EQ(record.m_Calls.size(), 4u);
}

TEST(ClassicLog, TickFlushesGoodFileSinksAndAFailedFlushMarksTheSinkBad) {
    CClassicLog log;
    FlakyBuf firstBuf, secondBuf;
    std::ostream first(&firstBuf), second(&secondBuf);
    log.m_FirstFileSink = &first;
    log.m_SecondFileSink = &second;
    secondBuf.m_Fail = true;

    log.Tick(false);
    EXPECT_EQ(firstBuf.m_Syncs, 1);
    EXPECT_EQ(secondBuf.m_Syncs, 1);
    EXPECT_TRUE(first.good());
    EXPECT_TRUE(second.bad());

    log.Tick(true);
    EXPECT_EQ(firstBuf.m_Syncs, 2);
    EXPECT_EQ(secondBuf.m_Syncs, 1); // no longer in a good state
    log.m_FirstFileSink = nullptr;   // not the log's to delete
}

TEST(ClassicLog, ClosingTheFirstFileSinkDeletesOnlyForeignStreams) {
    {
        // A heap stream standing as first file sink and primary: deleted, primary cleared.
        CClassicLog log;
        auto* file = new std::ostringstream;
        log.m_FirstFileSink = file;
        log.m_PrimarySink = file;
        log.CloseFirstFileSink();
        EXPECT_EQ(log.m_FirstFileSink, nullptr);
        EXPECT_EQ(log.m_PrimarySink, nullptr);
        log.WriteLine(Line("[Test] nowhere\r\n"));
        EXPECT_EQ(MemoryText(log, 0), "");
    }
    for (u32 index : {0u, 1u}) {
        // The log's own first and second streams are never deleted.
        CClassicLog log;
        log.m_FirstFileSink = &log.GetMemoryStream(index);
        log.CloseFirstFileSink();
        EXPECT_EQ(log.m_FirstFileSink, nullptr);
        EXPECT_EQ(log.m_PrimarySink, &log.GetMemoryStream(0));
        log.WriteLine(Line("[Test] still here\r\n"));
        EXPECT_EQ(MemoryText(log, 0), "[Test] still here\r\n");
    }
    {
        // The destructor closes the first file sink (the leak checker sees a missed delete).
        CClassicLog log;
        log.m_FirstFileSink = new std::ostringstream;
    }
}

// A static initialiser of a file that includes the log header may log before main.
struct LogsAtStart {
    LogsAtStart() {
        g_ClassicLogLine.Format("[Test] static start %d\r\n", 42);
        ClassicLogWriteLine();
    }
} s_LogsAtStart;

} // namespace

// ClassicLogStaticStartTest.cpp, which does not include the log header, reads a damaged LZO
// block from a static initialiser.
bool DamagedBlockAtStartRefused();

namespace {

TEST(ClassicLog, StaticInitialisersCanLog) {
    const std::string text = MemoryText(g_ClassicLog, 0);
    EXPECT_NE(text.find("[Test] static start 42\r\n"), std::string::npos);
    EXPECT_TRUE(DamagedBlockAtStartRefused());
    EXPECT_NE(text.find("[Buffer] LZO block damaged: "), std::string::npos) << text;
}

TEST(ClassicLog, GlobalLineIsComposedInOneStringAndWrittenToTheGlobalLog) {
    const u64 start = PrimaryMark();
    g_ClassicLogLine.Assign("[Test] global line");
    g_ClassicLogLine.Append("\r\n");
    ClassicLogWriteLine();
    EXPECT_EQ(PrimarySince(start), "[Test] global line\r\n");

    // Nothing enabled: the files-only writer writes nowhere.
    ClassicLogWriteLineToFiles();
    EXPECT_EQ(PrimaryMark(), start + g_ClassicLogLine.GetLength());
    EXPECT_EQ(MemoryText(g_ClassicLog, 2), "");

    // A formatted line is composed in the same string, in the "C" locale, and ends the line.
    const u64 before = PrimaryMark();
    ClassicLogFormatLine("[Test] %s %u %.1f", "formatted", 7u, 0.5);
    EXPECT_EQ(PrimarySince(before), "[Test] formatted 7 0.5\r\n");
    EXPECT_STREQ(g_ClassicLogLine.GetText(), "[Test] formatted 7 0.5\r\n");
}

// Text from a file or a server reaches a line with its control characters escaped: it can
// neither end the line nor forge another. Other bytes, UTF-8 among them, stay.
TEST(ClassicLog, TextFromOutsideCannotForgeLines) {
    struct Case {
        std::string Narrow;
        std::u16string Wide;
        const char* Logged;
    };
    const Case cases[] = {
        {"racer\r\n[Sys] Login = admin", u"racer\r\n[Sys] Login = admin",
         "racer\\x0D\\x0A[Sys] Login = admin"},
        {"\t\x1B[2J\x7F", u"\t\x1B[2J\x7F", "\\x09\\x1B[2J\\x7F"},
        {"plain \\path\\", u"plain \\path\\", "plain \\path\\"},
        {"", u"", ""},
    };
    for (const Case& c : cases) {
        CClassicString line("<");
        ClassicLogAppendText(line, CClassicStringRef(c.Narrow.data(), u32(c.Narrow.size())))
            .Append(">");
        EXPECT_EQ(Text(line), std::string("<").append(c.Logged).append(">"));
        line.Assign("<");
        ClassicLogAppendWideText(line, CClassicWideStringRef(c.Wide.data(), u32(c.Wide.size())))
            .Append(">");
        EXPECT_EQ(Text(line), std::string("<").append(c.Logged).append(">"));
    }
    // Bytes from 0x80 on may be UTF-8 and stay; a NUL is escaped.
    CClassicString line;
    ClassicLogAppendText(line, CClassicStringRef("caf\xC3\xA9\0x", 7));
    EXPECT_EQ(Text(line), "caf\xC3\xA9\\x00x");
    // Wide text: 8 bits as AppendWide copies it, the C1 controls escaped, the end at a NUL.
    line.Assign("");
    const char16_t wide[] = u"\u00E9\u009B\u4E2Dz\0tail";
    ClassicLogAppendWideText(line, CClassicWideStringRef(wide, 9));
    EXPECT_EQ(Text(line), "\xE9\\x9B_z");

    // A formatted line carries its values the same way, and ends once.
    const u64 before = PrimaryMark();
    ClassicLogFormatLine("[Test] name %s.", "a\r\n[Test] forged");
    EXPECT_EQ(PrimarySince(before), "[Test] name a\\x0D\\x0A[Test] forged.\r\n");
}

} // namespace
