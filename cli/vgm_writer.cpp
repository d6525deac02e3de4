#include "cli/vgm_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "Unit1/program_modules.h"
#include "Unit1/wav_format.h"

namespace brindlecast {

namespace {

constexpr size_t kFlushBytes = 65536;
constexpr uint32_t kVgmMaxWait = 0xFFFF;

}  // namespace

bool TVgmWriter::Open() {
    opened_ = true;
    const std::array<uint8_t, kVgmHeaderBytes> blank{};
    created_ = file_.Create(path_);
    if (!created_ || !file_.Write(blank.data(), blank.size())) {
        error = file_.error;
        failed_ = true;
        return false;
    }
    out_.reserve(2 * kFlushBytes);
    return true;
}

void TVgmWriter::SetFrame(uint64_t frame) {
    if (!opened_) Open();
    frame_ = frame;
}

void TVgmWriter::Write(uint16_t port, uint16_t value) {
    const uint8_t byte = static_cast<uint8_t>(value);
    switch (port) {
    case 0: address_ = byte; break;
    case 2: address_ = 0x100 | byte; break;
    case 1:
    case 3:
        // Data goes to the latched register, whichever data port carries it,
        // as on the chip.
        pending_.push_back({frame_, address_ & 0x100 ? kVgmWriteHighBank : kVgmWriteLowBank,
                            static_cast<uint8_t>(address_), byte});
        break;
    default: break;
    }
}

void TVgmWriter::Keep(uint64_t frames) {
    for (const TPendingWrite& write : pending_)
        if (write.frame < frames) Emit(write);
    pending_.clear();
    if (out_.size() >= kFlushBytes) Flush();
}

void TVgmWriter::Finish(uint64_t frames) {
    WaitUntil(frames);
    for (const TPendingWrite& write : pending_) Emit(write);
    pending_.clear();
    Put(kVgmEnd);
    total_frames_ = frames;
}

bool TVgmWriter::Close() {
    if (!opened_) Open();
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
    file_.Close();
    if (created_) std::remove(path_.c_str());
}

void TVgmWriter::Emit(const TPendingWrite& write) {
    WaitUntil(write.frame);
    Put(write.command);
    Put(write.reg);
    Put(write.data);
}

void TVgmWriter::WaitUntil(uint64_t frame) {
    while (emitted_frame_ < frame) {
        const uint32_t wait = static_cast<uint32_t>(std::min<uint64_t>(frame - emitted_frame_, kVgmMaxWait));
        if (wait <= 16) {
            Put(static_cast<uint8_t>(kVgmWaitShort + wait - 1));
        } else if (wait == 735) {
            Put(kVgmWait735);
        } else if (wait == 882) {
            Put(kVgmWait882);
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
    out_.clear();
}

}  // namespace brindlecast
