/*
 * Writes stereo frames as WAV or FLAC to a file or, for the path "-", to standard output.
 * MakeAudioWriter picks the writer; its user calls Create first, then the write calls, then
 * Finish, or Discard to give the output up. Both writers send their bytes through a TOutputFile
 * and report failure by returning false with the reason in `error`. Lengths are known only at the
 * end, so a seekable file has its header completed in Finish, while a stream must carry its final
 * header from the start.
 */
#include "cli/audio_writer.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "Unit1/wav_format.h"

namespace brindlecast {

namespace {

constexpr size_t kChunkFrames = 65536;  // frames converted and written at a time
// The size fields of a WAV file have 32 bits. Header also takes this value as the mark of a stream
// whose length is unknown.
constexpr uint64_t kLargestFile = 0xFFFFFFFFull;

// Header sizes: RIFF and WAVE (12), "fmt " with its length (8) and body,
// the "fact" chunk of a float file (12), "data" with its length (8).
constexpr uint32_t kPcmHeader = 12 + 8 + 16 + 8;
constexpr uint32_t kExtensibleHeader = 12 + 8 + 40 + 8;
// 80 bytes, against 68 for the 24-bit header and 44 for the 16-bit one. These sums must match the
// offsets that Header writes to.
constexpr uint32_t kFloatHeader = 12 + 8 + 40 + 12 + 8;

// The format codes of WAVE_FORMAT_EXTENSIBLE's sub-format GUIDs
// (xxxxxxxx-0000-0010-8000-00aa00389b71).
constexpr uint16_t kWavePcm = 1;
constexpr uint16_t kWaveFloat = 3;
constexpr uint16_t kWaveExtensible = 0xFFFE;
// In file order, following the two-byte format code: the GUID's first three groups are stored low
// byte first, the last two as written.
constexpr std::array<uint8_t, 14> kGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// A WAV file of 16-bit, 24-bit or float frames. The 16-bit header is the
// window's own 44 bytes; the others use the extensible format that readers
// expect beyond 16 bits, and a float file has a "fact" chunk.
class TWavWriter final : public TAudioWriter {
public:
    TWavWriter(TSampleFormat format, uint32_t rate) : format_(format), rate_(rate), layout_(LayoutOf(format)) {}

    bool Create(const std::string& path) override {
        // Room for a full chunk, so that WriteF32 fills the buffer without reallocating: 65,536
        // frames of 8 bytes are 512 KiB for a float file.
        bytes_.reserve(kChunkFrames * layout_.frame_bytes);
        if (path == "-") {
            file_.UseStandardOutput();
        } else if (!file_.Create(path)) {
            return Fail();
        }
        // Sizes 0 until Finish fills them in, as the window's WAV has them;
        // where that cannot happen, the streaming sizes.
        const std::vector<uint8_t> header = Header(file_.Seekable() ? kUnknownYet : kLargestFile);
        return file_.Write(header.data(), header.size()) || Fail();
    }

    bool TakesFloat() const override { return format_ != TSampleFormat::S16; }

    // The frames already have the file's layout on a little-endian machine, so they go out in one
    // write without passing through bytes_.
    bool WriteS16(const int16_t* frames, size_t count) override {
        return file_.Write(frames, count * kFrameBytes) || Fail();
    }

    // Converting in chunks bounds the buffer whatever `count` is: 150,000 frames go out as 65,536,
    // 65,536 and 18,928. A count of 0 writes nothing and succeeds.
    bool WriteF32(const float* frames, size_t count) override {
        for (size_t at = 0; at < count; at += kChunkFrames) {
            const size_t part = std::min(count - at, kChunkFrames);
            bytes_.clear();
            for (size_t i = 2 * at; i < 2 * (at + part); ++i) {
                if (format_ == TSampleFormat::S24) {
                    // 1.0 is 16-bit full scale: 2^23 in 24 bits.
                    const long value = std::clamp(std::lrint(double{frames[i]} * 8388608.0), -8388608L, 8388607L);
                    // Low byte first: 0.5 became 4,194,304 (0x400000) and is stored as 00 00 40.
                    // The clamp matters at the top, where 1.0 gives 8,388,608, one more than 24
                    // bits can hold.
                    for (int b = 0; b < 3; ++b) bytes_.push_back(static_cast<uint8_t>(value >> (8 * b)));
                } else {
                    // The float's bits are stored unchanged, so values beyond 1.0 are kept rather
                    // than clamped.
                    uint32_t bits = 0;
                    std::memcpy(&bits, &frames[i], 4);
                    for (int b = 0; b < 4; ++b) bytes_.push_back(static_cast<uint8_t>(bits >> (8 * b)));
                }
            }
            if (!file_.Write(bytes_.data(), bytes_.size())) return Fail();
        }
        return true;
    }

    bool Finish() override {
        // A stream got its streaming sizes in Create and cannot be patched, so closing it is all
        // that is left.
        if (!file_.Seekable()) return file_.Close() || Fail();
        uint64_t length = 0;
        if (!file_.Length(length)) return Fail();
        // The file's own length gives the data size, so no frame count has to be kept: 1,000
        // frames of 24 bits make 6,068 bytes, less 68 of header, 6,000 of data. The whole header
        // is then written again over the first one.
        const uint64_t data = length - layout_.header_bytes;
        const std::vector<uint8_t> header = Header(data);
        return (file_.WriteAt(0, header.data(), header.size()) && file_.Close()) || Fail();
    }

    // Unlike Finish, this leaves the header as Create wrote it, with sizes of 0 in a seekable
    // file.
    bool Close() override { return file_.Close() || Fail(); }

    void Discard() override { file_.Discard(); }

private:
    // One above the largest size, so it differs from the streaming mark; it needs 64 bits and must
    // be tested before any narrowing.
    static constexpr uint64_t kUnknownYet = kLargestFile + 1;  // a header whose sizes are still 0

    // Returns false so that `|| Fail()` can end a chain of file calls: the reason is copied only
    // when one of them failed.
    bool Fail() {
        error = file_.error;
        return false;
    }

    // The header for `data` bytes of frames (kLargestFile: a stream whose
    // length is not known; kUnknownYet: every size 0).
    std::vector<uint8_t> Header(uint64_t data) const {
        const bool unknown_yet = data == kUnknownYet;
        // With the mark replaced by 0, the data and fact sizes below come out as 0 by themselves.
        // The RIFF size needs its own test, as it would otherwise count the header.
        if (unknown_yet) data = 0;
        if (format_ == TSampleFormat::S16) {
            TWavHeader h = EmptyWavHeader();
            PutLe32(&h[24], rate_);
            PutLe32(&h[28], rate_ * kFrameBytes);
            const uint32_t data_size = static_cast<uint32_t>(std::min(data, kLargestFile));
            if (!unknown_yet) {
                // The RIFF size leaves out its own tag and length field, 8 bytes: 4,000 bytes of
                // data give 4,000 + 44 - 8 = 4,036.
                PutLe32(&h[kRiffSizeOffset], data == kLargestFile ? kStreamingSize : data_size + kPcmHeader - 8);
                PutLe32(&h[kDataSizeOffset], data == kLargestFile ? kStreamingSize : data_size);
            }
            return {h.begin(), h.end()};
        }
        const bool is_float = format_ == TSampleFormat::F32;
        std::vector<uint8_t> h(layout_.header_bytes, 0);
        auto tag = [&](size_t at, const char* text) { std::memcpy(&h[at], text, 4); };
        const uint32_t frame_bytes = layout_.frame_bytes;
        // A frame holds two samples, so 6 bytes a frame are 24 bits a sample and 8 bytes are 32.
        const uint32_t bits = 8 * frame_bytes / 2;
        const bool streaming = data == kLargestFile;
        const uint32_t data_size = static_cast<uint32_t>(std::min(data, kLargestFile));
        tag(0, "RIFF");
        PutLe32(&h[4], unknown_yet ? 0 : streaming ? kStreamingSize : data_size + layout_.header_bytes - 8);
        tag(8, "WAVE");
        tag(12, "fmt ");
        PutLe32(&h[16], 40);
        PutLe16(&h[20], kWaveExtensible);
        PutLe16(&h[22], 2);
        PutLe32(&h[24], rate_);
        PutLe32(&h[28], rate_ * frame_bytes);
        PutLe16(&h[32], static_cast<uint16_t>(frame_bytes));
        PutLe16(&h[34], static_cast<uint16_t>(bits));
        PutLe16(&h[36], 22);                          // extension size
        PutLe16(&h[38], static_cast<uint16_t>(bits));  // valid bits
        PutLe32(&h[40], 3);                           // front left, front right
        PutLe16(&h[44], is_float ? kWaveFloat : kWavePcm);
        std::copy(kGuidTail.begin(), kGuidTail.end(), h.begin() + 46);
        // The "fmt " body starts at 20 and has 40 bytes. The data tag follows at 60, or at 72
        // after a fact chunk.
        size_t at = 60;
        if (is_float) {
            tag(at, "fact");
            PutLe32(&h[at + 4], 4);
            // The fact chunk counts frames, not bytes: 8,000 bytes of float data are 1,000 frames.
            PutLe32(&h[at + 8], streaming ? kStreamingSize : static_cast<uint32_t>(data / frame_bytes));
            at += 12;
        }
        tag(at, "data");
        PutLe32(&h[at + 4], streaming ? kStreamingSize : data_size);
        return h;
    }

    TSampleFormat format_;
    uint32_t rate_;
    TFormatLayout layout_;
    TOutputFile file_;
    std::vector<uint8_t> bytes_;
};

// A FLAC file of 16-bit frames with the title and encoder in its comments,
// through libFLAC. Where the file can seek, libFLAC fills in its length and
// checksum at the end.
class TFlacWriter final : public TAudioWriter {
public:
    TFlacWriter(uint32_t rate, TAudioTags tags) : rate_(rate), tags_(std::move(tags)) {}

    // Frees the encoder and comments of a writer dropped before Finish or Discard.
    ~TFlacWriter() override { Release(); }

    bool Create(const std::string& path) override {
        samples_.reserve(2 * kChunkFrames);
        if (path == "-") {
            file_.UseStandardOutput();
        } else if (!file_.Create(path)) {
            error = file_.error;
            return false;
        }
        encoder_ = FLAC__stream_encoder_new();
        comments_ = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        // The tests run from left to right, so AddComment is not reached with a null comments_.
        if (!encoder_ || !comments_ || !AddComment("TITLE", tags_.title) || !AddComment("ENCODER", tags_.encoder))
            return Failed(ENOMEM);
        // libFLAC accepts these settings only before the stream is initialised.
        FLAC__stream_encoder_set_channels(encoder_, 2);
        FLAC__stream_encoder_set_bits_per_sample(encoder_, 16);
        FLAC__stream_encoder_set_sample_rate(encoder_, rate_);
        FLAC__stream_encoder_set_compression_level(encoder_, 5);
        // The encoder refers to this comment block without copying it, so comments_ must stay
        // alive until the encoder has finished.
        FLAC__stream_encoder_set_metadata(encoder_, &comments_, 1);
        const bool seekable = file_.Seekable();
        // Null seek and tell callbacks make libFLAC treat the output as a stream and leave its
        // header as first written. Initialising already writes through WriteBytes, so a failure
        // here may have set `error` to the file's own reason; EIO stands in when it has not.
        if (FLAC__stream_encoder_init_stream(encoder_, &WriteBytes, seekable ? &Seek : nullptr,
                                             seekable ? &Tell : nullptr, nullptr,
                                             this) != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            return Failed(error != 0 ? error : EIO);
        return true;
    }

    bool TakesFloat() const override { return false; }

    bool WriteS16(const int16_t* frames, size_t count) override {
        for (size_t at = 0; at < count; at += kChunkFrames) {
            const size_t part = std::min(count - at, kChunkFrames);
            // libFLAC takes 32-bit samples, so each 16-bit one is widened into the reused buffer.
            samples_.assign(frames + 2 * at, frames + 2 * (at + part));
            if (!FLAC__stream_encoder_process_interleaved(encoder_, samples_.data(), static_cast<uint32_t>(part)))
                return Failed(error != 0 ? error : EIO);
        }
        return true;
    }

    bool WriteF32(const float*, size_t) override { return Failed(EINVAL); }

    // The encoder may still hold samples it has not written, so even a plain close has to finish
    // it.
    bool Close() override { return Finish(); }

    bool Finish() override {
        // Finishing writes the last block and, on a seekable file, goes back to the header, all
        // through the callbacks. The file must therefore still be open here and is closed only
        // afterwards.
        const bool finished = FLAC__stream_encoder_finish(encoder_);
        Release();
        if (!finished) return Failed(error != 0 ? error : EIO);
        return file_.Close() || Failed(file_.error);
    }

    void Discard() override {
        Release();
        file_.Discard();
    }

private:
    bool AddComment(const char* name, const std::string& value) {
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        // The entry's text is allocated by the first call; the final `false` passes it to
        // comments_ without a copy, to be freed with that object.
        return FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name, value.c_str()) &&
               FLAC__metadata_object_vorbiscomment_append_comment(comments_, entry, false);
    }

    // Keeps the first reason, so a file error noted by WriteBytes is not replaced by a general one
    // from the libFLAC call that failed because of it.
    bool Failed(int reason) {
        if (error == 0) error = reason;
        return false;
    }

    // The encoder goes first because it refers to the comments. Clearing both pointers lets the
    // destructor call this again after Finish or Discard with nothing left to free.
    void Release() {
        if (encoder_) FLAC__stream_encoder_delete(encoder_);
        if (comments_) FLAC__metadata_object_delete(comments_);
        encoder_ = nullptr;
        comments_ = nullptr;
    }

    // libFLAC's output: at the position it last sought to on a file, at the
    // end of a stream.
    static FLAC__StreamEncoderWriteStatus WriteBytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                     size_t bytes, uint32_t, uint32_t, void* user) {
        // `user` is the writer that Create passed to libFLAC as `this`.
        auto* writer = static_cast<TFlacWriter*>(user);
        const bool written = writer->file_.Seekable() ? writer->file_.WriteAt(writer->position_, buffer, bytes)
                                                      : writer->file_.Write(buffer, bytes);
        if (!written) {
            writer->error = writer->file_.error;
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }
        // Advances only after a successful write, so that Tell and the next write agree: after a
        // seek to 8 and a write of 10 bytes it is 18.
        writer->position_ += bytes;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    // Only notes the offset; the file is not touched until the next WriteBytes, so this cannot
    // fail.
    static FLAC__StreamEncoderSeekStatus Seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* user) {
        static_cast<TFlacWriter*>(user)->position_ = offset;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamEncoderTellStatus Tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* user) {
        *offset = static_cast<TFlacWriter*>(user)->position_;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    uint32_t rate_;
    TAudioTags tags_;
    TOutputFile file_;
    FLAC__StreamEncoder* encoder_ = nullptr;
    FLAC__StreamMetadata* comments_ = nullptr;
    std::vector<FLAC__int32> samples_;
    // Where the next WriteBytes goes in a seekable file; on a stream it only counts the bytes
    // written.
    uint64_t position_ = 0;
};

}  // namespace

const char* FormatName(TSampleFormat format) {
    switch (format) {
    case TSampleFormat::S16: return "s16";
    case TSampleFormat::S24: return "s24";
    case TSampleFormat::F32: return "f32";
    case TSampleFormat::Flac: return "flac";
    }
    // Reached only by a value outside the enum.
    return "s16";
}

// Gives the header size, the bytes per frame and the most frames whose data and header together
// fit a 32-bit size. For 24 bits that is (4,294,967,295 - 68) / 6 = 715,827,871 frames, rounded
// down so that the sums in Header do not wrap. FLAC shares the 16-bit values.
TFormatLayout LayoutOf(TSampleFormat format) {
    switch (format) {
    case TSampleFormat::S24: return {kExtensibleHeader, 6, (kLargestFile - kExtensibleHeader) / 6};
    case TSampleFormat::F32: return {kFloatHeader, 8, (kLargestFile - kFloatHeader) / 8};
    case TSampleFormat::S16:
    case TSampleFormat::Flac: break;
    }
    return {kPcmHeader, kFrameBytes, kWavFrameLimit};
}

// The writer has no output open yet; Create does that and can fail. The tags reach only a FLAC
// file, as the WAV writer stores none.
std::unique_ptr<TAudioWriter> MakeAudioWriter(TSampleFormat format, uint32_t rate, const TAudioTags& tags) {
    if (format == TSampleFormat::Flac) return std::make_unique<TFlacWriter>(rate, tags);
    return std::make_unique<TWavWriter>(format, rate);
}

}  // namespace brindlecast
