/*
 * Starts, watches and stops the helper processes of the HTTP tests, and keeps their files in
 * temporary folders. Spawn forks and execs a program with optional pipes and ties the child's life
 * to the test process. WaitChild polls for the child's end. The Python server reports its ports as
 * the first line on its standard output. Nginx gets a generated configuration on a freshly picked
 * port and is retried if it fails to come up. The slow lookup globals, guarded by one mutex, are
 * shared between TestSlowNameLookup and the getaddrinfo defined here.
 */
#include "tests/support/http/TestServers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A fixed path: execv does no PATH search.
constexpr const char* kNginx = "/usr/sbin/nginx";

// The host whose lookups are slow, and how slow. Nothing here has a destructor: a lookup thread
// libcurl let go may still call in while the process ends.
constinit std::mutex s_SlowLookupMutex;
// The host is truncated to 255 bytes plus the terminator. A zero s_SlowLookupMs turns the slowdown
// off whatever the host holds.
constinit char s_SlowLookupHost[256] = {};
constinit u32 s_SlowLookupMs = 0;

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Blank lines are dropped. A last line without a newline is still kept, and a trailing '\r' is not
// removed.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Starts the program with pipes on its standard input and output (either may be skipped).
pid_t Spawn(const std::vector<std::string>& argv, int* stdinWrite, int* stdoutRead) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe ends out of the exec'd program; the copies made by dup2 do not
    // carry the flag, so they survive.
    if ((stdinWrite && pipe2(in, O_CLOEXEC) != 0) || (stdoutRead && pipe2(out, O_CLOEXEC) != 0))
        return -1;
    // Taken before fork so the child can tell whether its parent died before prctl took effect.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A server outlives no test program that crashed: left running, it would keep the test
        // runner waiting on the output it holds.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended between fork and prctl, the child has already been reparented and
        // would never get the signal, so it exits.
        if (getppid() != parent)
            _exit(127);
        if (stdinWrite)
            dup2(in[0], 0);
        if (stdoutRead)
            dup2(out[1], 1);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // args[0] must be a full path, and the list must end with nullptr as execv needs.
        execv(args[0], args.data());
        // Reached only when execv fails; TestRunProgram then sees exit code 127.
        _exit(127);
    }
    // The parent closes the child's ends so that end-of-file arrives: the child sees it on
    // standard input when m_Stdin is closed, and the parent sees it when the child's output
    // closes.
    if (stdinWrite) {
        close(in[0]);
        *stdinWrite = in[1];
    }
    if (stdoutRead) {
        close(out[1]);
        *stdoutRead = out[0];
    }
    return pid;
}

// Waits for the child at most `ms`; true when it ended.
bool WaitChild(pid_t pid, int ms, int* status = nullptr) {
    // Checks every 10 ms. ms = 0 still checks once (0 <= 0), and ms = 10000 checks up to 1001
    // times.
    for (int waited = 0; waited <= ms; waited += 10) {
        int s = 0;
        const pid_t done = waitpid(pid, &s, WNOHANG);
        if (done == pid) {
            if (status)
                *status = s;
            return true;
        }
        // A waitpid error, such as a child already reaped, counts as ended.
        if (done < 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// One line from the descriptor, waiting at most `ms` in all.
std::string ReadLine(int fd, int ms) {
    // Reads one byte at a time so nothing past the newline is taken from the pipe. On timeout, end
    // of file or error, it returns what it has, without a newline.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Polls in 100 ms slices so the deadline is checked again while no data comes.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c = 0;
        if (read(fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return line;
}

bool CanConnect(u16 port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection gives false, and so does a failed socket(), since connect on -1 fails.
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

struct CertificateFolder {
    TestFolder Folder;
    CertificateFolder() {
        // The script's exit code is ignored; the folder is used whatever the script wrote.
        TestRunProgram({"/bin/sh",
                        std::string(ENGINE_TEST_SOURCE_DIR) + "/tests/net/make_test_certs.sh",
                        Folder.Path()});
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------

TestFolder::TestFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "httptest-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place. On failure m_Path stays empty and the destructor
    // removes nothing.
    if (mkdtemp(pattern.data()))
        m_Path = pattern;
}

TestFolder::~TestFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!m_Path.empty())
        std::filesystem::remove_all(m_Path, ignored);
}

const std::string& TestCertificateFolder() {
    // A function-local static: the certificates are made on the first call only, and the folder is
    // removed when statics are destroyed at exit.
    static CertificateFolder folder;
    return folder.Folder.Path();
}

u16 TestFreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, read back with getsockname. Once the socket is
    // closed, another process may take the port, which is why TestNginx retries.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

int TestRunProgram(const std::vector<std::string>& argv, std::string* output) {
    int out = -1;
    const pid_t pid = Spawn(argv, nullptr, output ? &out : nullptr);
    if (pid < 0)
        return -1;
    if (output) {
        char buffer[4096];
        ssize_t n = 0;
        // Reads to end of file before waitpid so a child that fills the pipe is not blocked
        // forever. EINTR is retried.
        while ((n = read(out, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                output->append(buffer, size_t(n));
        close(out);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // A child ended by a signal gives -1, like one that could not be waited for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---------------------------------------------------------------------------------------------
// TestHttpServer

TestHttpServer::TestHttpServer(const Options& options) {
    // Asking TestCertificateFolder here makes the certificates on the first server of the process.
    std::vector<std::string> argv = {ENGINE_TEST_PYTHON,
                                     std::string(ENGINE_TEST_SOURCE_DIR) +
                                         "/tests/net/http_test_server.py",
                                     "--certs",
                                     TestCertificateFolder(),
                                     "--log",
                                     m_Folder.File("server.log")};
    if (!options.ProxyAuth.empty()) {
        argv.push_back("--proxy-auth");
        argv.push_back(options.ProxyAuth);
    }
    if (!options.Routes.empty()) {
        argv.push_back("--routes");
        argv.push_back(options.Routes);
    }
    int out = -1;
    m_Pid = Spawn(argv, &m_Stdin, &out);
    if (m_Pid < 0)
        return;
    // {"http": 33587, "https": 37567, ...}
    const std::string line = ReadLine(out, 30000);
    close(out);
    size_t at = 0;
    // Takes each quoted name, then atoi of the text after the next colon, and resumes the search
    // from that colon. In {"http": 33587, "https": 37567}, "http" ends at index 6, the colon is at
    // 7 and atoi gives 33587; the next quote found is at 16, for "https".
    while ((at = line.find('"', at)) != std::string::npos) {
        const size_t end = line.find('"', at + 1);
        if (end == std::string::npos)
            break;
        const std::string name = line.substr(at + 1, end - at - 1);
        const size_t colon = line.find(':', end);
        if (colon == std::string::npos)
            break;
        m_Ports[name] = u16(std::atoi(line.c_str() + colon + 1));
        at = colon;
    }
}

TestHttpServer::~TestHttpServer() {
    // Closing the server's standard input is what tells it to end. It gets 10 s before SIGKILL.
    if (m_Stdin >= 0)
        close(m_Stdin);
    if (m_Pid > 0 && !WaitChild(m_Pid, 10000)) {
        kill(m_Pid, SIGKILL);
        WaitChild(m_Pid, 10000);
    }
}

u16 TestHttpServer::Port(const std::string& listener) const {
    const auto it = m_Ports.find(listener);
    // 0 for a name the server did not report, and for a server that never started.
    return it == m_Ports.end() ? 0 : it->second;
}

std::vector<std::string> TestHttpServer::Log() const {
    return Lines(ReadFile(m_Folder.File("server.log")));
}

// ---------------------------------------------------------------------------------------------
// TestNginx

TestNginx::TestNginx(const std::string& root, const std::string& locations) {
    // A port that was free may be taken before nginx binds it: try a few.
    for (int attempt = 0; attempt < 5 && !Start(root, locations); ++attempt) {
    }
}

TestNginx::~TestNginx() {
    Stop();
}

bool TestNginx::Start(const std::string& root, const std::string& locations) {
    const std::string dir = m_Folder.Path();
    // Each attempt picks a new port and rewrites the configuration with it.
    m_Port = TestFreePort();
    std::filesystem::create_directories(dir + "/tmp");
    std::ofstream conf(dir + "/nginx.conf");
    // daemon off and master_process off keep nginx in the spawned process itself, so m_Pid is the
    // server. The pid file, logs and temp paths all sit in the test folder, so no root-owned path
    // is written.
    conf << "daemon off;\n"
            "master_process off;\n"
            "worker_processes 1;\n"
            "error_log "
         << dir << "/error.log info;\n"
         << "pid " << dir << "/nginx.pid;\n"
         << "events { worker_connections 64; }\n"
            "http {\n"
            "  log_format conn '$request $status $connection $connection_requests "
            "$body_bytes_sent';\n"
            "  access_log "
         << dir << "/access.log conn;\n"
         << "  client_body_temp_path " << dir << "/tmp/body;\n"
         << "  proxy_temp_path " << dir << "/tmp/proxy;\n"
         << "  fastcgi_temp_path " << dir << "/tmp/fastcgi;\n"
         << "  uwsgi_temp_path " << dir << "/tmp/uwsgi;\n"
         << "  scgi_temp_path " << dir << "/tmp/scgi;\n"
         << "  default_type application/octet-stream;\n"
            "  types { text/plain txt; text/html html; }\n"
            "  sendfile on;\n"
            "  keepalive_timeout 30;\n"
            "  server {\n"
            "    listen 127.0.0.1:"
         << m_Port << ";\n"
         << "    root " << root << ";\n"
         << "    location /chunked/ {\n"
            "      alias "
         << root << "/;\n"
         << "      sub_filter_types *;\n"
            "      sub_filter 'no such text' 'none';\n"
            "    }\n"
         << locations << "  }\n}\n";
    conf.close();
    // -e points the early start-up error log into the folder as well.
    m_Pid = Spawn({kNginx, "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"}, nullptr,
                  nullptr);
    if (m_Pid < 0)
        return false;
    // Polls every 20 ms for up to 10 s. The server counts as up once a connection succeeds.
    for (int waited = 0; waited < 10000; waited += 20) {
        if (CanConnect(m_Port))
            return true;
        if (WaitChild(m_Pid, 0)) { // it ended: the port was taken, or the set-up is wrong
            m_Pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Never reachable within 10 s: it is stopped, and the constructor may try again.
    Stop();
    return false;
}

void TestNginx::Stop() {
    if (m_Pid <= 0)
        return;
    // SIGQUIT asks nginx to shut down gracefully; SIGKILL follows if it has not ended after 10 s.
    kill(m_Pid, SIGQUIT);
    if (!WaitChild(m_Pid, 10000)) {
        kill(m_Pid, SIGKILL);
        WaitChild(m_Pid, 10000);
    }
    // Resetting m_Pid makes a second Stop, such as the destructor's after a failed Start, do
    // nothing.
    m_Pid = -1;
}

std::vector<std::string> TestNginx::AccessLog() const {
    return Lines(ReadFile(m_Folder.File("access.log")));
}

std::string TestNginx::ErrorLog() const {
    return ReadFile(m_Folder.File("error.log"));
}

TestSlowNameLookup::TestSlowNameLookup(const std::string& host, u32 ms) {
    const std::lock_guard<std::mutex> lock(s_SlowLookupMutex);
    // Hosts longer than 255 bytes are cut, so only a lookup of the cut name would match. A new
    // object replaces the previous host.
    const size_t n = std::min(host.size(), sizeof s_SlowLookupHost - 1);
    std::memcpy(s_SlowLookupHost, host.data(), n);
    s_SlowLookupHost[n] = 0;
    s_SlowLookupMs = ms;
}

TestSlowNameLookup::~TestSlowNameLookup() {
    const std::lock_guard<std::mutex> lock(s_SlowLookupMutex);
    s_SlowLookupHost[0] = 0;
    s_SlowLookupMs = 0;
}

// Stands in for the C library's lookup: the slow host waits and fails, every other name is the
// library's.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // RTLD_NEXT finds the getaddrinfo that comes after this one in symbol lookup order. The static
    // makes this look-up happen once.
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    u32 ms = 0;
    {
        const std::lock_guard<std::mutex> lock(s_SlowLookupMutex);
        // The delay is read under the lock, and the sleep happens after the lock is released, so
        // other lookups are not held up meanwhile.
        if (node && s_SlowLookupMs != 0 && std::strcmp(s_SlowLookupHost, node) == 0)
            ms = s_SlowLookupMs;
    }
    if (ms == 0)
        return next(node, service, hints, result);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // After the delay the lookup fails with EAI_AGAIN; the real resolver is never asked.
    return EAI_AGAIN;
}
