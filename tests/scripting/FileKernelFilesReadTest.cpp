// Reading files whose size says nothing of their content, as Node's fs.readFileSync reads them:
// a procfs file (size 0) and a sysfs file (size 4096 whatever it holds) are read to their end;
// /dev/zero, which has no end, is read up to the length asked for, and a whole read of it stops at
// the byte value limit with its error rather than taking all memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Client/Scripting/FileJS.h"
#include "Common/Foundation/Core/ByteValueLimit.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz {
namespace {

// What a reader that reads to the end of file gets (Node's way for a size that says nothing).
std::string ReadToEnd(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string bytes;
    char block[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, block, sizeof block)) > 0)
        bytes.append(block, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

// A sysfs file that every Linux machine has, or empty.
std::string SysfsFile() {
    for (const char* path :
         {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled",
          "/sys/power/state", "/sys/kernel/uevent_seqnum"})
        if (::access(path, R_OK) == 0) return path;
    return std::string();
}

// Reads through a __file instance as a script does; the bytes, or "error:" and the message.
std::string Read(const std::string& path, std::int64_t position, std::int64_t length) {
    try {
        TFileJS file;
        file.Open(Utf8ToString(path), TFileOptions());
        return file.Read(position, length);
    } catch (const Exception& e) {
        return "error:" + StringToUtf8(e.Message());
    }
}

TEST(FileKernelFilesRead, FilesWhoseSizeSaysNothingAreReadAsNodeReadsThem) {
    const std::string version = ReadToEnd("/proc/version");
    const std::string cmdline = ReadToEnd("/proc/self/cmdline");
    ASSERT_FALSE(version.empty());
    const std::string sysfs = SysfsFile();
    const std::string sysfsContent = sysfs.empty() ? std::string() : ReadToEnd(sysfs);
    struct Row {
        const char* name;
        std::string path;
        std::int64_t position, length;
        std::string expected;
    } rows[] = {
        {"a procfs file, whole", "/proc/version", 0, 0, version},
        {"a procfs file of the reading process, whole", "/proc/self/cmdline", 0, 0, cmdline},
        {"a procfs file, a length", "/proc/version", 0, 5, version.substr(0, 5)},
        {"a procfs file, from a position", "/proc/version", 6, 0, version.substr(6)},
        {"a sysfs file, whole", sysfs, 0, 0, sysfsContent},
        {"/dev/zero, a length", "/dev/zero", 0, 100, std::string(100, '\0')},
        {"/dev/zero, a length from a position", "/dev/zero", 4096, 10, std::string(10, '\0')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.path.empty()) {
            ADD_FAILURE() << "no sysfs file to read here";
            continue;
        }
        EXPECT_EQ(Read(row.path, row.position, row.length), row.expected);
    }
}

TEST(FileKernelFilesRead, AWholeReadOfDevZeroStopsAtTheByteValueLimit) {
    const std::int64_t saved = ByteValueLimit();
    SetByteValueLimit(256 * 1024);
    const std::string answer = Read("/dev/zero", 0, 0);
    SetByteValueLimit(saved);
    EXPECT_EQ(answer.rfind("error:A byte value of at least ", 0), 0u) << answer.substr(0, 80);
    EXPECT_NE(answer.find("exceeds the limit of 262144 bytes"), std::string::npos)
        << answer.substr(0, 80);
}

}  // namespace
}  // namespace qz
