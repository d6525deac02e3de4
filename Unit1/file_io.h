// Plain file access for the conversion: every call reports failure with the
// system's reason instead of raising, so a run can tidy up and say why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace brindlecast {

// True when something other than a directory exists at `path`. When false,
// `error` is 0 if there is nothing (or a directory) there, or the system's
// reason why the path could not be looked at (EACCES, ELOOP, ENAMETOOLONG...).
bool FileExists(const std::string& path, int& error);

// True when both paths name one existing file (the same device and inode,
// through links too).
bool SameFile(const std::string& a, const std::string& b);

// The absolute path a file operation on `path` ends up at: every symbolic
// link followed, dangling ones too, so that a path that does not exist yet
// can be compared with others; lexically normalised.
std::string RealTarget(const std::string& path);

// True when writing to `a` and to `b` would reach one file: the same existing
// file, or the same place after links once either is created.
bool SamePlace(const std::string& a, const std::string& b);

// True when `path` leads to the file, pipe or terminal standard output is.
bool IsStandardOutput(const std::string& path);

// Opens /dev/null on whichever of descriptors 0, 1 and 2 are closed, so that
// no file opened later takes their place and receives the messages.
void EnsureStandardStreams();

// Reads up to `capacity` bytes of the file at `path` into `buffer`. Returns
// the number read, or -1 with errno set; `cut` tells whether the file holds
// more than `capacity` bytes.
long ReadFileStart(const std::string& path, uint8_t* buffer, size_t capacity, bool& cut);

// The system's text for an errno value.
std::string SystemReason(int error);

// A file created (or replaced) for writing. Each operation returns false and
// keeps errno's value in `error` when it fails.
class TOutputFile {
public:
    TOutputFile() = default;
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    bool Create(const std::string& path);
    // Writes to standard output instead of a file of its own, as a stream
    // (Seekable is false); it is not closed, and Discard leaves it alone.
    void UseStandardOutput();
    bool Write(const void* data, size_t size);
    // Writes at an absolute position without moving the end where Write appends.
    bool WriteAt(uint64_t position, const void* data, size_t size);
    bool Length(uint64_t& length);
    bool Close();
    // Closes the file and, when Create made or replaced a regular file,
    // empties and removes it, so that nothing half-written is left behind.
    // Keeps `error` as it was: the failure that led here is the one to tell.
    void Discard();
    bool IsOpen() const { return fd_ >= 0; }
    // False for a pipe, socket or terminal: what is written cannot be changed later.
    bool Seekable() const { return seekable_; }

    int error = 0;

private:
    bool Fail();
    int fd_ = -1;
    std::string path_;
    bool regular_ = false;  // Create opened a regular file (not a device or pipe)
    bool seekable_ = true;
    dev_t device_ = 0;      // the file Create opened, so that Discard removes
    ino_t inode_ = 0;       //   nothing that has taken its place since
};

}  // namespace brindlecast
