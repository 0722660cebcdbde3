#include "launcher/import/MusicImport.h"

#include "core/base/ClassicBufferCipher.h"
#include "core/base/ClassicLog.h"
#include "platform/Clock.h"
#include "platform/Crt.h"
#include "system/file/ClassicBufferFile.h"
#include "system/file/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The source is read, enciphered in place and written in pieces of this size (the key stream's
// position decides each byte, whatever the pieces): few calls, and a piece that stays in cache.
constexpr u32 kReadPiece = 256u << 10;
// Every page of an OGG stream begins with its capture pattern.
constexpr char kOggCapturePattern[4] = {'O', 'g', 'g', 'S'};

// Logs why a conversion failed, with both paths, and hands the problem to the caller.
bool Fail(const char* why, EImportProblem what, CClassicWideStringRef source,
          CClassicWideStringRef target, EImportProblem* problem) {
    g_ClassicLogLine.Format("[Launcher] The music was not converted, %s: ", why);
    ClassicLogAppendWideText(g_ClassicLogLine, source);
    g_ClassicLogLine.Append(" -> ");
    ClassicLogAppendWideText(g_ClassicLogLine, target);
    g_ClassicLogLine.Append("\r\n");
    ClassicLogWriteLine();
    if (problem)
        *problem = what;
    return false;
}

struct SCopyFailure {
    const char* Why;
    EImportProblem What;
};

// Copies the source through the enciphered stream onto the target: the first `firstSize` bytes
// already read into `piece` (of `pieceSize` bytes), then the rest of the source through the same
// piece. The failure, or null.
const SCopyFailure* CopyEnciphered(u8* piece, u32 pieceSize, u32 firstSize, u32 remaining,
                                   CClassicBufferFile& source, CClassicBufferFile& target) {
    static constexpr SCopyFailure kNoHeader = {"the header could not be written",
                                               EImportProblem::NotWritten};
    static constexpr SCopyFailure kShort = {"the source ended before its size",
                                            EImportProblem::Unreadable};
    static constexpr SCopyFailure kWrite = {"a write failed", EImportProblem::NotWritten};
    CClassicBufferCipher cipher;
    if (!cipher.Open(&target, true, 0, nullptr))
        return &kNoHeader;
    if (cipher.WriteInPlace(piece, firstSize) != firstSize)
        return &kWrite;
    while (remaining > 0) {
        const u32 got = source.Read(piece, std::min(remaining, pieceSize));
        if (got == 0)
            return &kShort;
        remaining -= got;
        if (cipher.WriteInPlace(piece, got) != got)
            return &kWrite;
    }
    return nullptr;
}

} // namespace

bool ConvertMusicFile(CClassicWideStringRef source, CClassicWideStringRef target,
                      EImportProblem* problem) {
    platform::RandomSetState(u32(u64(platform::WallClockNow() / 1000000000)));
    CClassicBufferFile in;
    if (!in.Open(source, false, false, false, false)) {
        // The stream refuses a file of 4 GB or more at open; its size tells the player why.
        if (GetPathFileSize(source) > 0xFFFFFFFFu)
            return Fail("the source is 4 GB or more", EImportProblem::FileTooLarge, source, target,
                        problem);
        return Fail("the source could not be opened", EImportProblem::Unreadable, source, target,
                    problem);
    }
    // The first piece is read before the target is touched: a file that is not music leaves
    // nothing behind. It is shorter by the header, which goes out with it, so that every later
    // piece starts at a page of the target: a page written in two pieces costs the system's
    // cache a second look.
    const u32 size = in.GetSize();
    const u32 pieceSize = std::min(size, kReadPiece);
    const std::unique_ptr<u8[]> piece(new u8[pieceSize]);
    const u32 firstWanted = std::min(size, kReadPiece - u32(kClassicCipherHeaderSize));
    const u32 firstSize = size == 0 ? 0 : in.Read(piece.get(), firstWanted);
    const u32 patternSize = sizeof kOggCapturePattern;
    if (firstSize < std::min(size, patternSize))
        return Fail("the source ended before its size", EImportProblem::Unreadable, source, target,
                    problem);
    // An empty file holds no music either: its ".mux" would be a header the game cannot play.
    if (size < patternSize || std::memcmp(piece.get(), kOggCapturePattern, patternSize) != 0)
        return Fail(size == 0 ? "the source is empty"
                              : "the source does not begin with the OGG capture pattern",
                    EImportProblem::NotMusic, source, target, problem);
    // A read-only target is made writable and replaced; the attribute is only looked at when the
    // open refuses the target, which a writable one never makes it do. A conversion that fails
    // after that makes the target read-only again: it is left as it was.
    CReadOnlyCleared writable;
    CClassicBufferFile out;
    if (!out.Open(target, true, true, true, false) &&
        (!writable.Clear(target) || !out.Open(target, true, true, true, false)))
        return Fail("the target could not be opened", EImportProblem::NotWritten, source, target,
                    problem);
    if (const SCopyFailure* failure =
            CopyEnciphered(piece.get(), pieceSize, firstSize, size - firstSize, in, out)) {
        out.Discard();
        return Fail(failure->Why, failure->What, source, target, problem);
    }
    in.Close();
    if (!out.Close())
        return Fail("the target could not be written", EImportProblem::NotWritten, source, target,
                    problem);
    writable.Keep();
    return true;
}
