/*
 * Turns timed chip register writes into a VGM log. Write and Finish put waits and commands in
 * out_, Flush passes them to the file, and Close fills in the header, whose lengths are known only
 * then. Calls go Write in rising frame order, then Finish, then Close; whichever comes first opens
 * the file if Open has not run. bytes_ counts header, flushed and buffered bytes alike, to hold
 * the log to max_bytes_.
 */
#include "cli/vgm_writer.h"

#include <algorithm>
#include <array>

#include "Unit1/program_modules.h"
#include "Unit1/wav_format.h"

namespace brindlecast {

namespace {

constexpr size_t kFlushBytes = 65536;
constexpr uint32_t kVgmMaxWait = 0xFFFF;
constexpr uint64_t kLongestWaitBytes = 3;  // kVgmWaitSamples and its count

}  // namespace

TVgmWriter::TVgmWriter(std::string path, uint64_t max_bytes, uint32_t rate)
    : path_(std::move(path)), max_bytes_(max_bytes), rate_(rate) {
    out_.reserve(kFlushBytes + 16);
}

bool TVgmWriter::Open() {
    // Set before the attempt, so a failed open is not tried again by each later call.
    opened_ = true;
    const std::array<uint8_t, kVgmHeaderBytes> blank{};
    bytes_ = kVgmHeaderBytes;
    if (!file_.Create(path_) || !file_.Write(blank.data(), blank.size())) {
        error = file_.error;
        failed_ = true;
        return false;
    }
    return true;
}

// True when `bytes` more still leave room for the end command; otherwise the
// log is cut here for good.
bool TVgmWriter::Fits(uint64_t bytes) {
    // The extra 1 is the end command. With a limit of 1000 and 996 bytes used, 3 more just fit; at
    // 997 they do not, and from then on even smaller commands are refused.
    if (!truncated_ && bytes_ + bytes + 1 <= max_bytes_) {
        bytes_ += bytes;
        return true;
    }
    truncated_ = true;
    return false;
}

void TVgmWriter::Write(uint64_t frame, uint16_t reg, uint8_t value) {
    if (!opened_) Open();
    // If the wait is refused, truncated_ makes the next Fits fail too, so no write lands at the
    // wrong time.
    WaitUntil(SampleOf(frame));
    if (!Fits(3)) return;
    // Bit 8 picks the bank and the low byte follows: 0x1B0 goes out as a high bank write to 0xB0.
    Put(reg & 0x100 ? kVgmWriteHighBank : kVgmWriteLowBank);
    Put(static_cast<uint8_t>(reg));
    Put(value);
    if (out_.size() >= kFlushBytes) Flush();
}

void TVgmWriter::Finish(uint64_t frames) {
    if (!opened_) Open();
    WaitUntil(SampleOf(frames));
    // The end command always has its byte kept free.
    Put(kVgmEnd);
    ++bytes_;
    // Counts the waits really written, so the header also matches a log that was cut short.
    total_frames_ = emitted_frame_;
}

bool TVgmWriter::Close() {
    if (!opened_) Open();
    // Must come before Length, which would otherwise miss the buffered bytes.
    Flush();
    uint64_t length = 0;
    if (!failed_ && file_.Length(length)) {
        std::array<uint8_t, kVgmHeaderBytes> h{};
        h[0] = 'V';
        h[1] = 'g';
        h[2] = 'm';
        h[3] = ' ';
        PutLe32(&h[0x04], static_cast<uint32_t>(length - 4));  // end-of-file offset
        PutLe32(&h[0x08], kVgmVersion);
        PutLe32(&h[0x18], static_cast<uint32_t>(total_frames_));
        PutLe32(&h[0x34], kVgmHeaderBytes - 0x34);  // data offset, from this field
        PutLe32(&h[0x5C], kChipClock);
        if (!file_.WriteAt(0, h.data(), h.size())) failed_ = true;
    } else {
        failed_ = true;
    }
    if (!file_.Close()) failed_ = true;
    if (failed_ && error == 0) error = file_.error;
    return !failed_;
}

void TVgmWriter::Discard() {
    file_.Discard();
}

void TVgmWriter::WaitUntil(uint64_t frame) {
    // Room for the longest form is claimed first, and one-byte forms give 2 back. A gap of 100000
    // becomes waits of 65535 and 34465, 6 bytes in all.
    while (emitted_frame_ < frame && Fits(kLongestWaitBytes)) {
        const uint32_t wait = static_cast<uint32_t>(std::min<uint64_t>(frame - emitted_frame_, kVgmMaxWait));
        if (wait <= 16) {
            Put(static_cast<uint8_t>(kVgmWaitShort + wait - 1));
            bytes_ -= 2;
        } else if (wait == 735) {
            Put(kVgmWait735);
            bytes_ -= 2;
        } else if (wait == 882) {
            Put(kVgmWait882);
            bytes_ -= 2;
        } else {
            Put(kVgmWaitSamples);
            Put(static_cast<uint8_t>(wait));
            Put(static_cast<uint8_t>(wait >> 8));
        }
        emitted_frame_ += wait;
    }
}

void TVgmWriter::Flush() {
    if (out_.empty()) return;
    if (!failed_ && !file_.Write(out_.data(), out_.size())) {
        failed_ = true;
        error = file_.error;
    }
    // Emptied even after a failure, so the buffer does not keep growing.
    out_.clear();
}

}  // namespace brindlecast
