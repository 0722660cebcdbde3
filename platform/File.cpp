#include "platform/File.h"

#include "platform/HostPath.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char kTempPrefix[] = "Fbx";
constexpr u32 kTempRandomLength = 6;
constexpr char kTempSuffix[] = ".tmp";
constexpr char kNameAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Largest single read or write handed to the system.
constexpr u64 kMaxTransfer = u64(1) << 30;
// A replacing write starts the write-out of its bytes to disk every this many bytes.
constexpr u64 kWriteOutStep = u64(1) << 20;
// Files read from this size on are announced as read in order: the hint doubles the read-ahead
// window (usually to 256 KB), which a file of a few windows does not need.
constexpr u64 kSequentialHintSize = u64(1) << 20;

int LastError() {
    return errno != 0 ? errno : EIO;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Join(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

u64 RandomSeed() {
    u64 word = 0;
    if (getrandom(&word, sizeof word, 0) != sizeof word) {
        // Never expected on Linux; the names are still tried until one is free.
        word = u64(getpid()) * 0x9E3779B97F4A7C15ull;
    }
    return word;
}

// Words for temporary names: drawn from the system once per process, then mixed from a counter
// (no system call per name). Names only need to differ; one already taken, by another process
// or after a fork, is skipped by the callers' retries.
u64 RandomWord() {
    static const u64 s_Seed = RandomSeed();
    static std::atomic<u64> s_Count{0};
    u64 word =
        s_Seed + (s_Count.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9E3779B97F4A7C15ull;
    word = (word ^ (word >> 30)) * 0xBF58476D1CE4E5B9ull;
    word = (word ^ (word >> 27)) * 0x94D049BB133111EBull;
    return word ^ (word >> 31);
}

std::string RandomTempName() {
    std::string name = kTempPrefix;
    u64 word = RandomWord();
    for (u32 i = 0; i < kTempRandomLength; ++i) {
        name += kNameAlphabet[word % (sizeof kNameAlphabet - 1)];
        word /= sizeof kNameAlphabet - 1;
    }
    name += kTempSuffix;
    return name;
}

bool IsTempName(std::string_view name) {
    const size_t prefix = sizeof kTempPrefix - 1, suffix = sizeof kTempSuffix - 1;
    if (name.size() != prefix + kTempRandomLength + suffix ||
        name.substr(0, prefix) != kTempPrefix ||
        name.substr(prefix + kTempRandomLength) != kTempSuffix)
        return false;
    for (char c : name.substr(prefix, kTempRandomLength))
        if (!std::strchr(kNameAlphabet, c) || c == 0)
            return false;
    return true;
}

std::string_view LeafOf(const std::string& path) {
    return std::string_view(path).substr(path.rfind('/') + 1);
}

// The file a chain of symbolic links ends at, which need not exist. `exists` tells whether it
// does, and `st` is then its status (that of a link when the chain is too long to follow).
std::string FollowLinks(const std::string& path, struct stat& st, bool& exists) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        exists = lstat(current.c_str(), &st) == 0;
        if (!exists || !S_ISLNK(st.st_mode))
            return current;
        std::string link(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t got = readlink(current.c_str(), link.data(), link.size());
        if (got <= 0 || size_t(got) >= link.size())
            return current;
        link.resize(size_t(got));
        current = link[0] == '/' ? link : Join(FolderOf(current), link);
    }
    return current;
}

u32 CurrentUmask() {
    FILE* status = std::fopen("/proc/self/status", "re");
    u32 mask = 022;
    if (!status)
        return mask;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "Umask:", 6) == 0) {
            u32 value = 0;
            for (const char* p = line + 6; *p; ++p)
                if (*p >= '0' && *p <= '7')
                    value = value * 8 + u32(*p - '0');
            mask = value & 0777;
            break;
        }
    }
    std::fclose(status);
    return mask;
}

// A link named `leaf` in the folder `dirFd` to the open file `fd`, which may have no name yet.
// Linking the descriptor itself needs no /proc; kernels that refuse it to this process get the
// /proc road, remembered for the process (the refusal depends on the kernel and privileges).
int LinkDescriptor(int fd, int dirFd, const char* leaf) {
    static std::atomic<bool> s_ProcOnly{false};
    if (!s_ProcOnly.load(std::memory_order_relaxed)) {
        if (linkat(fd, "", dirFd, leaf, AT_EMPTY_PATH) == 0)
            return 0;
        if (errno == EEXIST)
            return EEXIST;
        s_ProcOnly.store(true, std::memory_order_relaxed);
    }
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, source.c_str(), dirFd, leaf, AT_SYMLINK_FOLLOW) == 0 ? 0 : LastError();
}

void SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// EACCES for an existing read-only file, EISDIR for a folder, EINVAL for anything else that is
// not a regular file (a pipe, a device, a socket), 0 otherwise (a missing file too).
int CheckWritable(const std::string& host) {
    struct stat st;
    if (stat(host.c_str(), &st) != 0)
        return 0;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    return (st.st_mode & S_IWUSR) ? 0 : EACCES;
}

// Opens without waiting (a pipe without a writer or reader would block the open) and keeps the
// descriptor only for a regular file: a pipe or a device would block the transfers or never end.
// EISDIR for a folder, EINVAL for the others. `size` receives the file's size at the open.
int OpenRegular(const std::string& host, int flags, int& fd, u64& size) {
    fd = open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return LastError();
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = LastError();
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    // The status flags asked for, without O_NONBLOCK (F_SETFL ignores the access mode and the
    // creation flags).
    else if (fcntl(fd, F_SETFL, flags) != 0)
        error = LastError();
    size = u64(st.st_size);
    if (error) {
        close(fd);
        fd = -1;
    }
    return error;
}

bool ProcFdUsable() {
    static const bool s_Usable = access("/proc/self/fd", X_OK) == 0;
    return s_Usable;
}

} // namespace

int GetFileInfo(const std::string& host, FileInfo& info) {
    struct stat st;
    if (stat(host.c_str(), &st) != 0)
        return LastError();
    info.IsFolder = S_ISDIR(st.st_mode);
    info.IsFile = S_ISREG(st.st_mode);
    info.ReadOnly = (st.st_mode & S_IWUSR) == 0;
    info.Mode = st.st_mode & 07777;
    info.Size = u64(st.st_size);
    info.ModifiedNs = i64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    info.Device = u64(st.st_dev);
    info.Inode = u64(st.st_ino);
    return 0;
}

int SetOwnerWritable(const std::string& host, bool writable) {
    struct stat st;
    if (stat(host.c_str(), &st) != 0)
        return LastError();
    const mode_t mode = writable ? (st.st_mode | S_IWUSR) : (st.st_mode & ~mode_t(S_IWUSR));
    return chmod(host.c_str(), mode & 07777) == 0 ? 0 : LastError();
}

int RemoveFile(const std::string& host) {
    struct stat st;
    if (lstat(host.c_str(), &st) != 0)
        return LastError();
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))
        return EACCES;
    return unlink(host.c_str()) == 0 ? 0 : LastError();
}

int MakeFolder(const std::string& host) {
    return mkdir(host.c_str(), 0777) == 0 ? 0 : LastError();
}

int MoveNoReplace(const std::string& from, const std::string& to) {
    struct stat st;
    if (lstat(from.c_str(), &st) != 0)
        return LastError();
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        SyncFolder(FolderOf(to));
        return 0;
    }
    int error = LastError();
    if (error == EINVAL || error == ENOSYS) {
        // File systems without the no-replace rename: a new link fails when the name is taken.
        if (S_ISDIR(st.st_mode))
            return error;
        if (link(from.c_str(), to.c_str()) != 0)
            return LastError();
        unlink(from.c_str());
        SyncFolder(FolderOf(to));
        return 0;
    }
    if (error == EXDEV && S_ISREG(st.st_mode)) {
        error = CopyFile(from, to, true);
        if (error == 0 && unlink(from.c_str()) != 0)
            error = LastError();
    }
    return error;
}

int MoveReplacing(const std::string& from, const std::string& to) {
    struct stat st;
    if (lstat(from.c_str(), &st) != 0)
        return LastError();
    if (const int error = CheckWritable(to))
        return error;
    if (rename(from.c_str(), to.c_str()) != 0)
        return LastError();
    SyncFolder(FolderOf(to));
    return 0;
}

int CopyFile(const std::string& from, const std::string& to, bool failIfExists) {
    File source;
    if (const int error = source.OpenRead(from))
        return error;
    struct stat st;
    if (fstat(source.GetDescriptor(), &st) != 0)
        return LastError();
    if (failIfExists && access(to.c_str(), F_OK) == 0)
        return EEXIST;
    File target;
    if (const int error = target.OpenReplacing(to))
        return error;
    target.SetFlushOnlyOverFiles();

    // In-kernel copy where the file systems allow it, else through a buffer.
    bool kernelCopy = true;
    std::vector<u8> buffer;
    for (;;) {
        if (kernelCopy) {
            const ssize_t got = copy_file_range(source.GetDescriptor(), nullptr,
                                                target.GetDescriptor(), nullptr, kMaxTransfer, 0);
            if (got > 0)
                continue;
            if (got == 0)
                break;
            const int error = LastError();
            if (error == EINTR)
                continue;
            if (error != EXDEV && error != ENOSYS && error != EINVAL && error != EOPNOTSUPP) {
                target.Discard();
                return error;
            }
            kernelCopy = false;
            buffer.resize(1 << 20);
        }
        const u64 got = source.Read(buffer.data(), buffer.size());
        if (got == 0 || target.Write(buffer.data(), got) != got)
            break;
    }
    if (source.Error()) {
        target.Discard();
        return source.Error();
    }
    target.SetCommitMode(st.st_mode);
    target.SetCommitTime(i64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    return target.Close(failIfExists);
}

int MakeUniqueFile(const std::string& folder, std::string_view prefix, std::string& name) {
    name.clear();
    prefix = prefix.substr(0, std::min<size_t>(prefix.find('\0'), 3));
    if (prefix.find('/') != std::string_view::npos)
        return EINVAL;
    const u32 start = u32(RandomWord() % 0xFFFF);
    for (u32 i = 0; i < 0xFFFF; ++i) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%X", (start + i) % 0xFFFF + 1);
        std::string candidate(prefix);
        candidate += digits;
        candidate += kTempSuffix;
        const int fd =
            open(Join(folder, candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            name = std::move(candidate);
            return 0;
        }
        if (errno != EEXIST)
            return LastError();
    }
    return EEXIST;
}

int GetCurrentFolder(std::string& host) {
    std::string buffer(256, '\0');
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) {
            host.assign(buffer.c_str());
            return 0;
        }
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return LastError();
        buffer.resize(buffer.size() * 2);
    }
}

int ListFolder(const std::string& host, std::vector<FolderEntry>& entries) {
    entries.clear();
    DIR* dir = opendir(host.c_str());
    if (!dir)
        return LastError();
    const int dirFd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        bool isFile = entry->d_type == DT_REG;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirFd, entry->d_name, &st, 0) != 0)
                continue;
            isFolder = S_ISDIR(st.st_mode);
            isFile = S_ISREG(st.st_mode);
        }
        if (isFolder || isFile)
            entries.push_back(FolderEntry{std::string(name), isFolder});
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return NameLess(a.Name, b.Name); });
    return 0;
}

int GetFolderIdentity(const std::string& host, u64& device, u64& inode) {
    struct stat st;
    if (stat(host.c_str(), &st) != 0)
        return LastError();
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    device = u64(st.st_dev);
    inode = u64(st.st_ino);
    return 0;
}

namespace {

// RemoveStaleTemporaries in the open folder `dirFd`, whose entries are read from where its
// position is (the start for a folder just opened).
void RemoveStaleTemporariesAt(int dirFd) {
    std::vector<std::string> names;
    alignas(8) char buffer[16384];
    for (;;) {
        const ssize_t got = getdents64(dirFd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            if (IsTempName(entry->d_name))
                names.emplace_back(entry->d_name);
            at += entry->d_reclen;
        }
    }
    for (const std::string& name : names) {
        const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat held, named;
        // A live writer holds its lock; the name must still be this file when it is removed.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
            fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino && S_ISREG(held.st_mode))
            unlinkat(dirFd, name.c_str(), 0);
        close(fd);
    }
}

} // namespace

void RemoveStaleTemporaries(const std::string& folder) {
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    RemoveStaleTemporariesAt(dirFd);
    close(dirFd);
}

// ---- File ----

File::~File() {
    if (m_Replacing)
        Discard();
    else if (m_Fd >= 0)
        close(m_Fd);
}

void File::Reset() {
    if (m_FolderFd >= 0)
        close(m_FolderFd);
    m_FolderFd = -1;
    m_SizeAtOpen = 0;
    m_CreatedUnderUmask = false;
    m_Fd = -1;
    m_Error = 0;
    m_Replacing = false;
    m_Unnamed = false;
    m_Named = false;
    m_FlushOnlyOverFiles = false;
    m_HasCommitTime = false;
    m_CommitMode = -1;
    m_NewFileMode = -1;
    m_Unstarted = 0;
    m_CommitTime = 0;
    m_Target.clear();
    m_Folder.clear();
    m_TempName.clear();
}

int File::OpenRead(const std::string& host) {
    if (m_Fd >= 0)
        return EBUSY;
    int fd = -1;
    u64 size = 0;
    if (const int error = OpenRegular(host, O_RDONLY, fd, size))
        return error;
    if (size >= kSequentialHintSize)
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Reset();
    m_Fd = fd;
    m_SizeAtOpen = size;
    return 0;
}

int File::OpenWrite(const std::string& host, bool truncate) {
    if (m_Fd >= 0)
        return EBUSY;
    if (const int error = CheckWritable(host))
        return error;
    int fd = -1;
    u64 size = 0;
    if (const int error =
            OpenRegular(host, O_WRONLY | O_CREAT | (truncate ? O_TRUNC : 0), fd, size))
        return error;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Reset();
    m_Fd = fd;
    m_SizeAtOpen = size;
    return 0;
}

int File::OpenReplacing(const std::string& target, bool findNames) {
    if (m_Fd >= 0)
        return EBUSY;
    struct stat st;
    bool exists = false;
    std::string real = FollowLinks(target, st, exists);
    if (findNames && !exists && real == target) {
        std::string found = target;
        ResolveHostNames(found);
        if (found != target)
            real = FollowLinks(found, st, exists);
    }
    if (exists && S_ISLNK(st.st_mode)) {
        // A chain of links too long to follow: the target is what the system makes of it.
        if (const int error = CheckWritable(real))
            return error;
    } else if (exists) {
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        if (!S_ISREG(st.st_mode))
            return EINVAL;
        if (!(st.st_mode & S_IWUSR))
            return EACCES;
    }
    const std::string folder = FolderOf(real);
    // The folder stays open until the commit: its listing, the temporary file, the rename and
    // the folder's flush all go through it.
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return LastError();
    const auto fail = [folderFd](int error) {
        close(folderFd);
        return error;
    };
    // An existing target is refused as opening it for writing would refuse it (another user's).
    if (exists && faccessat(folderFd, std::string(LeafOf(real)).c_str(), W_OK, AT_EACCESS) != 0 &&
        errno != ENOENT)
        return fail(LastError());
    RemoveStaleTemporariesAt(folderFd);

    int fd = -1;
    bool unnamed = false;
    std::string name;
    if (ProcFdUsable()) {
        // Unnamed, nobody can open it: it is made with the permissions it is to have, as far as
        // the umask lets them through (for a new target what a plain create gives: 0666 less
        // the umask, or the folder's default ACL), so that the commit seldom has to change them.
        fd = openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC,
                    exists ? (st.st_mode & 0777) : 0666);
        if (fd >= 0)
            unnamed = true;
        else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return fail(LastError());
    }
    if (fd < 0) {
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            name = Join(folder, RandomTempName());
            fd = openat(folderFd, std::string(LeafOf(name)).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST)
                return fail(LastError());
        }
        if (fd < 0)
            return fail(EEXIST);
    }
    // Marks the temporary file as in use for RemoveStaleTemporaries of other writers.
    flock(fd, LOCK_EX);
    Reset();
    m_Fd = fd;
    m_FolderFd = folderFd;
    m_Replacing = true;
    m_Unnamed = unnamed;
    m_Named = !unnamed;
    m_CreatedUnderUmask = unnamed && !exists;
    m_Target = real;
    m_Folder = folder;
    m_TempName = unnamed ? Join(folder, RandomTempName()) : name;
    return 0;
}

u64 File::Read(void* data, u64 n) {
    u8* to = static_cast<u8*>(data);
    u64 done = 0;
    while (done < n && m_Fd >= 0 && m_Error == 0) {
        const ssize_t got = read(m_Fd, to + done, size_t(std::min(n - done, kMaxTransfer)));
        if (got > 0) {
            done += u64(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            m_Error = LastError();
        }
    }
    return done;
}

u64 File::Write(const void* data, u64 n) {
    return WriteGathered(data, n, nullptr, 0);
}

u64 File::WriteGathered(const void* first, u64 firstSize, const void* second, u64 secondSize) {
    iovec parts[2] = {{const_cast<void*>(first), size_t(firstSize)},
                      {const_cast<void*>(second), size_t(secondSize)}};
    const u64 n = firstSize + secondSize;
    u64 done = 0;
    while (done < n && m_Fd >= 0 && m_Error == 0) {
        // The parts not written yet; a single write hands over at most kMaxTransfer bytes.
        iovec left[2];
        int count = 0;
        u64 skip = done, room = kMaxTransfer;
        for (const iovec& part : parts) {
            if (skip >= part.iov_len) {
                skip -= part.iov_len;
                continue;
            }
            const size_t length = size_t(std::min<u64>(part.iov_len - skip, room));
            if (length == 0)
                break;
            left[count++] = {static_cast<u8*>(part.iov_base) + skip, length};
            room -= length;
            skip = 0;
        }
        const ssize_t put = writev(m_Fd, left, count);
        if (put > 0) {
            done += u64(put);
            if (m_Replacing)
                StartWriteOut(u64(put));
        } else if (put == 0)
            m_Error = EIO;
        else if (errno != EINTR)
            m_Error = LastError();
    }
    if (m_Fd < 0 && n != 0 && m_Error == 0)
        m_Error = EBADF;
    return done;
}

// A replacing write ends with a flush to disk: starting the write-out of what is already written
// lets the disk work while the rest is produced, so that the flush waits for less.
void File::StartWriteOut(u64 written) {
    m_Unstarted += written;
    if (m_Unstarted < kWriteOutStep)
        return;
    m_Unstarted = 0;
    sync_file_range(m_Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int File::Seek(u64 offset) {
    if (m_Fd < 0)
        return EBADF;
    if (offset > u64(INT64_MAX) || lseek(m_Fd, off_t(offset), SEEK_SET) < 0) {
        const int error = offset > u64(INT64_MAX) ? EINVAL : LastError();
        if (m_Error == 0)
            m_Error = error;
        return error;
    }
    return 0;
}

u64 File::Size() const {
    struct stat st;
    if (m_Fd < 0 || fstat(m_Fd, &st) != 0)
        return 0;
    return u64(st.st_size);
}

int File::LinkTemporary() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int error = LinkDescriptor(m_Fd, m_FolderFd, std::string(LeafOf(m_TempName)).c_str());
        if (error == 0) {
            m_Named = true;
            return 0;
        }
        if (error != EEXIST)
            return error;
        m_TempName = Join(m_Folder, RandomTempName());
    }
    return EEXIST;
}

int File::Commit(bool noReplace) {
    if (m_Error)
        return m_Error;
    const std::string targetLeaf(LeafOf(m_Target));
    struct stat target;
    const bool targetExists = fstatat(m_FolderFd, targetLeaf.c_str(), &target, 0) == 0;
    if (targetExists && noReplace)
        return EEXIST;
    if (targetExists && S_ISDIR(target.st_mode))
        return EISDIR;
    if (targetExists && !(target.st_mode & S_IWUSR))
        return EACCES;

    if ((targetExists || !m_FlushOnlyOverFiles) && fsync(m_Fd) != 0)
        return LastError();
    if (targetExists) {
        // A replaced file keeps its owner when this process may give it (root may), and its
        // permissions; only what differs is changed, the owner first, since a change of owner
        // may strip the permissions of their set-id bits.
        struct stat own;
        const bool known = fstat(m_Fd, &own) == 0;
        const bool owner = !known || own.st_uid != target.st_uid || own.st_gid != target.st_gid;
        const mode_t mode = m_CommitMode >= 0 ? mode_t(m_CommitMode) : (target.st_mode & 07777);
        if (owner)
            (void)!fchown(m_Fd, target.st_uid, target.st_gid);
        if ((owner || (own.st_mode & 07777) != mode) && fchmod(m_Fd, mode) != 0)
            return LastError();
    } else if (m_CommitMode >= 0 || m_NewFileMode >= 0 || !m_CreatedUnderUmask) {
        // A new target's file made under the umask has its permissions already.
        const mode_t mode = m_CommitMode >= 0    ? mode_t(m_CommitMode)
                            : m_NewFileMode >= 0 ? mode_t(m_NewFileMode)
                                                 : mode_t(0666 & ~CurrentUmask());
        if (fchmod(m_Fd, mode) != 0)
            return LastError();
    }
    if (m_HasCommitTime) {
        const timespec times[2] = {
            {0, UTIME_OMIT}, {time_t(m_CommitTime / 1000000000), long(m_CommitTime % 1000000000)}};
        if (futimens(m_Fd, times) != 0)
            return LastError();
    }

    if (noReplace && m_Unnamed) {
        if (const int error = LinkDescriptor(m_Fd, m_FolderFd, targetLeaf.c_str()))
            return error;
    } else {
        if (m_Unnamed)
            if (const int error = LinkTemporary())
                return error;
        const std::string tempLeaf(LeafOf(m_TempName));
        if (!noReplace) {
            if (renameat(m_FolderFd, tempLeaf.c_str(), m_FolderFd, targetLeaf.c_str()) != 0)
                return LastError();
        } else if (renameat2(m_FolderFd, tempLeaf.c_str(), m_FolderFd, targetLeaf.c_str(),
                             RENAME_NOREPLACE) != 0) {
            // File systems without the no-replace rename: a new link fails when the name is
            // taken, and the temporary name goes with Discard's unlink or here.
            if ((errno != EINVAL && errno != ENOSYS) ||
                linkat(m_FolderFd, tempLeaf.c_str(), m_FolderFd, targetLeaf.c_str(), 0) != 0)
                return LastError();
            unlinkat(m_FolderFd, tempLeaf.c_str(), 0);
        }
    }
    m_Named = false;
    fsync(m_FolderFd);
    return 0;
}

int File::Close(bool noReplace) {
    if (m_Fd < 0) {
        Reset();
        return 0;
    }
    int error = m_Error;
    if (m_Replacing) {
        error = Commit(noReplace);
        if (error) {
            Discard();
            return error;
        }
    }
    if (close(m_Fd) != 0 && error == 0 && !m_Replacing)
        error = LastError();
    Reset();
    return error;
}

void File::Discard() {
    if (m_Named && !m_TempName.empty())
        unlinkat(m_FolderFd, std::string(LeafOf(m_TempName)).c_str(), 0);
    if (m_Fd >= 0)
        close(m_Fd);
    Reset();
}

} // namespace platform
