/*
 * Splits a render's interleaved stems into one stereo audio file per track. Create opens a writer
 * for each track, Write hands each its share of every block, and Finish keeps the stems that
 * sounded and discards the rest. Write and Finish need a Create that succeeded, because peaks_ is
 * sized only at its end. Index k in files_, paths_ and peaks_ stands for track k + 1.
 */
#include "cli/stem_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace brindlecast {

namespace {

// Below this a stem is taken as silent: an idle operator of the chip still
// puts out -1 on half its wave, so a track that plays nothing is a step or
// two from 0, never more than eight.
constexpr float kSilentPeak = 8.0f / 32768.0f;

const char* Extension(TSampleFormat format) {
    return format == TSampleFormat::Flac ? ".flac" : ".wav";
}

// Folder and last extension of the input are dropped: dir "out", input "songs/tune.a2t" and part
// "track03" give out/tune-track03.wav for a 16-bit format.
std::string StemPath(const std::string& dir, const std::string& input, const std::string& part, TSampleFormat format) {
    return (std::filesystem::path(dir) / (std::filesystem::path(input).stem().string() + "-" + part + Extension(format)))
        .string();
}

}  // namespace

std::string StemMixPath(const std::string& dir, const std::string& input, TSampleFormat format) {
    return StemPath(dir, input, "mix", format);
}

std::string StemTrackPath(const std::string& dir, const std::string& input, TSampleFormat format, int track) {
    char part[16];
    std::snprintf(part, sizeof part, "track%02d", track);
    return StemPath(dir, input, part, format);
}

TStemFiles::TStemFiles(TSampleFormat format, uint32_t rate, TAudioTags tags)
    : format_(format), rate_(rate), tags_(std::move(tags)) {}

bool TStemFiles::Create(const std::string& dir, const std::string& input, int tracks) {
    for (int t = 1; t <= tracks; ++t) {
        // A fresh copy for each track, so the suffixes do not pile up in the title.
        TAudioTags tags = tags_;
        tags.title += " (track " + std::to_string(t) + ")";
        // Stored before its Create is tried, so after a failure Discard reaches this writer as
        // well as the earlier ones.
        files_.push_back(MakeAudioWriter(format_, rate_, tags));
        paths_.push_back(StemTrackPath(dir, input, format_, t));
        if (!files_.back()->Create(paths_.back())) {
            error = files_.back()->error;
            return false;
        }
    }
    peaks_.assign(files_.size(), 0.0f);
    return true;
}

bool TStemFiles::Write(const float* stems, size_t frames) {
    const size_t tracks = files_.size();
    for (size_t k = 0; k < tracks; ++k) {
        TAudioWriter& file = *files_[k];
        float peak = peaks_[k];
        if (file.TakesFloat()) {
            // The buffer is shared by all tracks and refilled for each, so it must be written out
            // before the next k.
            floats_.resize(2 * frames);
            for (size_t f = 0; f < frames; ++f)
                for (int side = 0; side < 2; ++side) {
                    // A frame spans 2 * tracks floats. With 3 tracks, frame 2, k = 1 and the right
                    // side give index 12 + 2 + 1 = 15.
                    const float v = stems[f * 2 * tracks + 2 * k + side];
                    floats_[2 * f + side] = v;
                    peak = std::max(peak, std::fabs(v));
                }
            if (!file.WriteF32(floats_.data(), frames)) break;
        } else {
            // 16-bit as the resampler rounds its own: to nearest, halves to even, clipped.
            shorts_.resize(2 * frames);
            for (size_t f = 0; f < frames; ++f)
                for (int side = 0; side < 2; ++side) {
                    const float v = stems[f * 2 * tracks + 2 * k + side];
                    // Full scale 1.0 becomes 32768 and is clipped to 32767; 2.5 steps round to 2.
                    // The peak below is taken from the value before clipping.
                    shorts_[2 * f + side] = static_cast<int16_t>(std::clamp(std::nearbyint(v * 32768.0f), -32768.0f, 32767.0f));
                    peak = std::max(peak, std::fabs(v));
                }
            if (!file.WriteS16(shorts_.data(), frames)) break;
        }
        peaks_[k] = peak;
    }
    // A failed write only breaks out of the loop above; its error is picked up here from the
    // writer.
    for (const auto& file : files_)
        if (file->error != 0) {
            error = file->error;
            return false;
        }
    return true;
}

bool TStemFiles::Finish() {
    for (size_t k = 0; k < files_.size(); ++k) {
        // The limit itself still counts as silent: a peak of 8 steps is discarded, one of 9 is
        // kept.
        if (peaks_[k] <= kSilentPeak) {
            files_[k]->Discard();
            continue;
        }
        if (!files_[k]->Finish()) {
            error = files_[k]->error;
            return false;
        }
    }
    return true;
}

// Emptying the list makes a second call do nothing.
void TStemFiles::Discard() {
    for (const auto& file : files_) file->Discard();
    files_.clear();
}

}  // namespace brindlecast
