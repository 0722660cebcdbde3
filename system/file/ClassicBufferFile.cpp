#include "system/file/ClassicBufferFile.h"

#include "core/base/ClassicLog.h"
#include "core/nod/MwCmdBufferCore.h"
#include "platform/HostPath.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

constinit u32 CClassicBufferFile::s_ReadByteCount = 0;
constinit u32 CClassicBufferFile::s_WrittenByteCount = 0;
constinit u32 CClassicBufferFile::s_ReadThisFrame = 0;
constinit u32 CClassicBufferFile::s_WrittenThisFrame = 0;

namespace {

// Counts a transfer of n bytes; true when it takes the counter past the threshold, which
// starts it again.
bool CountTransfer(u32& counter, u32& flag, u32 n) {
    flag = 1;
    const u64 total = u64(counter) + n;
    if (total > kClassicBufferFileEnterThreshold) {
        counter = 0;
        return true;
    }
    counter = u32(total);
    return false;
}

// "[Sys] File of <size> bytes refused, ...: <path>".
void LogTooLarge(CClassicWideStringRef path, u64 size, const char* why) {
    g_ClassicLogLine.Assign("[Sys] File of ");
    g_ClassicLogLine.AppendFormat("%" PRIu64 " bytes refused, %s: ", size, why);
    ClassicLogAppendWideText(g_ClassicLogLine, path);
    g_ClassicLogLine.Append("\r\n");
    ClassicLogWriteLine();
}

} // namespace

CClassicBufferFile::~CClassicBufferFile() {
    if (IsOpen()) {
        if (m_TempName && std::uncaught_exceptions() > m_UncaughtAtOpen)
            m_File.Discard();
        else
            Close();
    }
    delete m_TempName;
    delete[] m_Buffer;
}

u32 CClassicBufferFile::Open(CClassicWideStringRef path, bool write, bool throughTemp,
                             bool truncate, bool) {
    if (IsOpen())
        Close();
    if (!write)
        throughTemp = false;
    m_Path.Assign(path);
    m_Reading = m_Writing = false;
    m_TooLarge = false;
    m_Position = 0;
    m_ReadSize = 0;
    DropBuffer();

    std::string host;
    if (!platform::ToHostPath(std::u16string_view(path.m_Text, path.m_Length), host))
        return 0;
    // Names that do not exist as written are found ignoring case: before a write in place, which
    // would create the name as written; for a read, after a failed open, since the name as
    // written is what the search finds when it exists.
    if (write && !throughTemp)
        platform::ResolveHostNames(host);
    if (throughTemp) {
        // The target is checked, never created: a missing target stays missing until Close puts
        // the whole new file in its place, so a writer that dies leaves no empty file behind.
        if (m_File.OpenReplacing(host, true) != 0)
            return 0;
        if (m_NewFileMode >= 0)
            m_File.SetNewFileMode(u32(m_NewFileMode));
        m_TempName =
            new CClassicWideString(platform::FromHostPath(m_File.GetTemporaryName()).c_str());
        m_UncaughtAtOpen = std::uncaught_exceptions();
    } else if (write ? m_File.OpenWrite(host, truncate) : OpenReadIgnoringCase(host)) {
        return 0;
    } else if (const u64 size = m_File.SizeAtOpen(); size > kClassicBufferFileMaxSize) {
        // Sizes and positions are 32-bit: such a file would read, or be written over, as its
        // size modulo 4 GB.
        m_File.Close();
        LogTooLarge(path, size, "larger than a stream can address");
        return 0;
    }
    m_Reading = !write;
    m_Writing = write;
    if (m_Reading)
        m_ReadSize = m_File.SizeAtOpen();
    return 1;
}

int CClassicBufferFile::OpenReadIgnoringCase(const std::string& host) {
    const int error = m_File.OpenRead(host);
    if (error == 0)
        return 0;
    std::string found = host;
    platform::ResolveHostNames(found);
    return found == host ? error : m_File.OpenRead(found);
}

void CClassicBufferFile::DropBuffer() {
    m_BufferNext = m_BufferEnd = 0;
}

bool CClassicBufferFile::Flush() {
    if (!m_Writing || m_BufferEnd == 0)
        return m_File.Error() == 0;
    const u32 pending = m_BufferEnd;
    m_BufferEnd = 0;
    return m_File.Write(m_Buffer, pending) == pending;
}

u32 CClassicBufferFile::Read(void* data, u32 n) {
    std::optional<CMwCmdBufferCoreEntry> entry;
    if (CountTransfer(s_ReadByteCount, s_ReadThisFrame, n))
        entry.emplace(1);
    if (!m_Reading || n == 0)
        return 0;
    u8* to = static_cast<u8*>(data);
    u32 done = std::min(n, m_BufferEnd - m_BufferNext);
    if (done != 0) {
        std::memcpy(to, m_Buffer + m_BufferNext, done);
        m_BufferNext += done;
    }
    if (done < n) {
        const u32 left = n - done;
        if (left >= m_BufferSize) {
            done += u32(m_File.Read(to + done, left));
            // The buffer no longer ends where the file's own position is.
            DropBuffer();
        } else {
            if (!m_Buffer)
                m_Buffer = new u8[m_BufferSize];
            m_BufferNext = 0;
            m_BufferEnd = u32(m_File.Read(m_Buffer, m_BufferSize));
            const u32 more = std::min(left, m_BufferEnd);
            std::memcpy(to + done, m_Buffer, more);
            m_BufferNext = more;
            done += more;
        }
    }
    m_Position += done;
    return done;
}

u32 CClassicBufferFile::Write(const void* data, u32 n) {
    std::optional<CMwCmdBufferCoreEntry> entry;
    if (CountTransfer(s_WrittenByteCount, s_WrittenThisFrame, n))
        entry.emplace(1);
    if (!m_Writing || n == 0 || HasFailed())
        return 0;
    if (m_Position + n > kClassicBufferFileMaxSize) {
        // A failure like a failed write: nothing more is written and Close answers 0.
        m_TooLarge = true;
        LogTooLarge(m_Path, m_Position + n, "a write would take it past what a stream addresses");
        return 0;
    }
    u32 done;
    if (n >= m_BufferSize) {
        // The bytes waiting in the buffer and these go to the file together.
        const u32 pending = m_BufferEnd;
        m_BufferEnd = 0;
        const u64 put = m_File.WriteGathered(m_Buffer, pending, data, n);
        done = put > pending ? u32(put - pending) : 0;
    } else if (m_BufferEnd + u64(n) > m_BufferSize && !Flush()) {
        done = 0;
    } else {
        if (!m_Buffer)
            m_Buffer = new u8[m_BufferSize];
        std::memcpy(m_Buffer + m_BufferEnd, data, n);
        m_BufferEnd += n;
        done = n;
    }
    m_Position += done;
    return done;
}

bool CClassicBufferFile::Close() {
    if (!IsOpen())
        return true;
    Flush();
    bool closed;
    if (m_TempName && (m_TooLarge || std::uncaught_exceptions() > m_UncaughtAtOpen)) {
        m_File.Discard();
        closed = false;
    } else {
        closed = m_File.Close() == 0 && !m_TooLarge;
    }
    delete m_TempName;
    m_TempName = nullptr;
    m_Reading = m_Writing = false;
    DropBuffer();
    return closed;
}

void CClassicBufferFile::Discard() {
    if (!m_TempName) {
        Close();
        return;
    }
    m_File.Discard();
    delete m_TempName;
    m_TempName = nullptr;
    m_Reading = m_Writing = false;
    DropBuffer();
}

u32 CClassicBufferFile::GetSize() const {
    if (m_Reading)
        return u32(m_ReadSize);
    if (!m_Writing)
        return 0;
    // Bytes still in the buffer may lie past the end of the file.
    return u32(std::max(m_File.Size(), m_Position));
}

void CClassicBufferFile::SetPosition(u32 position) {
    if (!IsOpen())
        return;
    if (m_Reading) {
        // A position inside the bytes buffered moves there without a read: readers that seek
        // to where they are, or a little back, before every piece (zip readers do) read each
        // byte of the file once.
        const u64 bufferStart = m_Position - m_BufferNext;
        if (position >= bufferStart && position <= bufferStart + m_BufferEnd) {
            m_BufferNext = u32(position - bufferStart);
            m_Position = position;
            return;
        }
    }
    Flush();
    DropBuffer();
    m_File.Seek(position);
    m_Position = position;
}

void OnFrameSleep() {}

CClassicArchiveFile::CClassicArchiveFile() {
    SetBuffer(new CClassicBufferFile);
}

u32 CClassicArchiveFile::Open(CClassicWideStringRef path, bool write, bool text, bool throughTemp,
                              bool truncate) {
    m_Writing = write ? 1 : 0;
    m_Text = text ? 1 : 0;
    m_Release = 0;
    return GetFile().Open(path, write, throughTemp, truncate, false);
}

bool CClassicArchiveFile::Close() {
    return GetFile().Close();
}
