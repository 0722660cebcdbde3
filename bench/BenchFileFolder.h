#pragma once
// Folders under the system's temporary folder for the benchmarks that write files, removed with
// everything in them when destroyed.
#include "core/base/ClassicString.h"
#include "platform/HostPath.h"
#include "platform/Types.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

// An empty folder named from a prefix.
struct CBenchTempFolder {
    explicit CBenchTempFolder(const char* prefix) {
        m_Host =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!mkdtemp(m_Host.data()))
            std::abort();
    }
    ~CBenchTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_Host, ignored);
    }
    CBenchTempFolder(const CBenchTempFolder&) = delete;
    CBenchTempFolder& operator=(const CBenchTempFolder&) = delete;

    std::string m_Host;
};

// A folder holding one file of pseudo-random bytes, for the benchmarks of the file roads; `lead`
// replaces its first bytes (a format's signature, for roads that check it).
struct CBenchFileFolder : CBenchTempFolder {
    CBenchFileFolder(const char* prefix, const std::string& fileName, u32 size,
                     std::string_view lead = {})
        : CBenchTempFolder(prefix) {
        m_Data.resize(size);
        u32 state = 1;
        for (u8& byte : m_Data) {
            state = state * 1664525 + 1013904223;
            byte = u8(state >> 24);
        }
        std::copy_n(lead.begin(), std::min<size_t>(lead.size(), size), m_Data.begin());
        const int fd = open(Host(fileName).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, m_Data.data(), m_Data.size()) != ssize_t(m_Data.size()))
            std::abort();
        close(fd);
    }

    std::string Host(const std::string& name) const { return m_Host + "/" + name; }
    CClassicWideString Engine(const std::string& name) const {
        return CClassicWideString(platform::FromHostPath(Host(name)).c_str());
    }

    // The file's bytes.
    std::vector<u8> m_Data;
};
