#include "Unit1/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace brindlecast {

bool FileExists(const std::string& path, int& error) {
    error = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
    // Nothing there, or a part of the path that is a file, not a folder.
    if (errno != ENOENT && errno != ENOTDIR) error = errno;
    return false;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string RealTarget(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::path at = fs::absolute(path, ignored).lexically_normal();
    // A link loop ends after as many steps as the system itself allows.
    for (int links = 0; links < 40; ++links) {
        // The folders on the way may be links themselves: resolve them first.
        at = fs::weakly_canonical(at.parent_path(), ignored) / at.filename();
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        const fs::path target = fs::read_symlink(at, ignored);
        if (target.empty()) break;
        at = (target.is_absolute() ? target : at.parent_path() / target).lexically_normal();
    }
    return at.string();
}

bool SamePlace(const std::string& a, const std::string& b) {
    return SameFile(a, b) || RealTarget(a) == RealTarget(b);
}

bool IsStandardOutput(const std::string& path) {
    struct stat out {};
    struct stat st {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(path.c_str(), &st) == 0 && out.st_dev == st.st_dev &&
           out.st_ino == st.st_ino;
}

void EnsureStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() hands out the lowest free descriptor: this one.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

namespace {

// Reads until `capacity` bytes or the end; the loop only matters for pipes
// and interrupted reads, which may hand over less than the file holds.
long ReadUpTo(int fd, uint8_t* buffer, size_t capacity) {
    size_t got = 0;
    while (got < capacity) {
        const ssize_t n = ::read(fd, buffer + got, capacity - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<long>(got);
}

}  // namespace

long ReadFileStart(const std::string& path, uint8_t* buffer, size_t capacity, bool& cut) {
    cut = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    long got = ReadUpTo(fd, buffer, capacity);
    if (got == static_cast<long>(capacity)) {
        uint8_t more = 0;
        const long beyond = ReadUpTo(fd, &more, 1);
        if (beyond < 0) got = -1;
        cut = beyond > 0;
    }
    const int saved = errno;
    if (::close(fd) != 0 && got >= 0) return -1;
    errno = saved;
    return got;
}

std::string SystemReason(int error) {
    char text[256];
    // The GNU strerror_r may return a static string instead of filling `text`.
    return ::strerror_r(error, text, sizeof text);
}

TOutputFile::~TOutputFile() {
    if (fd_ > STDERR_FILENO) ::close(fd_);
}

void TOutputFile::UseStandardOutput() {
    path_ = "-";
    fd_ = STDOUT_FILENO;
    regular_ = false;
    // Written as a stream even where it could seek: it may be a file opened
    // for appending, or one a reader is already taking in.
    seekable_ = false;
}

bool TOutputFile::Fail() {
    error = errno;
    return false;
}

bool TOutputFile::Create(const std::string& path) {
    path_ = path;
    regular_ = false;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return Fail();
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
        regular_ = S_ISREG(st.st_mode);
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    seekable_ = ::lseek(fd_, 0, SEEK_CUR) >= 0;
    return true;
}

bool TOutputFile::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail();
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool TOutputFile::WriteAt(uint64_t position, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, bytes, size, static_cast<off_t>(position));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail();
        }
        bytes += n;
        position += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool TOutputFile::Length(uint64_t& length) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Fail();
    length = static_cast<uint64_t>(st.st_size);
    return true;
}

void TOutputFile::Discard() {
    if (fd_ >= 0 && regular_) {
        // Emptied through the open file first: should the path be a link,
        // the file it leads to keeps no half-written contents either.
        while (::ftruncate(fd_, 0) != 0 && errno == EINTR) {}
    }
    if (fd_ > STDERR_FILENO) ::close(fd_);
    fd_ = -1;
    // Only the path of the file this run created goes: not a link that led
    // to it, nor whatever has taken its place since.
    struct stat st {};
    if (regular_ && ::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device_ &&
        st.st_ino == inode_)
        ::unlink(path_.c_str());
    regular_ = false;
}

bool TOutputFile::Close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    if (fd <= STDERR_FILENO) return true;
    return ::close(fd) == 0 || Fail();
}

}  // namespace brindlecast
