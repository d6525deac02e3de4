// Polyphase FIR conversion of many channels at once, channels in vector lanes.
#include "ymf262/multi_resampler.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>

#include "ymf262/resampler.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace opl3 {

namespace {

using resampling::kLanes;

// History rows start on a cache line and are whole cache lines long, so no
// vector load of a row straddles two lines.
constexpr size_t kAlignment = 64;
constexpr uint32_t kRowFloats = kAlignment / sizeof(float);

// A frame's sums in 16-bit units to the frame's floats (1.0 = 32768): a
// power of two, so the scaling rounds nothing.
constexpr float kScale = 1.0f / 32768.0f;

// Four float lanes that the compiler keeps in one vector register where
// there is one; arithmetic on it works lane by lane.
using Float4 = float __attribute__((vector_size(4 * sizeof(float))));

Float4 Load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A frame's coefficients `weight` of the way from `row` to `next_row`:
// row + weight * (next_row - row), tap by tap, as Resampler works them out.
void InterpolatePortable(const resampling::Rows& rows, uint32_t taps, float* out) {
    const Float4 weights = {rows.weight, rows.weight, rows.weight, rows.weight};
    for (uint32_t t = 0; t < taps; t += 4) {
        const Float4 first = Load4(rows.row + t);
        const Float4 difference = Load4(rows.next_row + t) - first;
        const Float4 step = weights * difference;
        const Float4 coefficients = first + step;
        std::memcpy(out + t, &coefficients, sizeof coefficients);
    }
}

using Window = MultiResampler::Window;

// Where the channels end eight or fewer past a whole number of sixteen (40
// channels: 32 + 8), the AVX-512 kernel reads their last eight lanes of a
// row together with the same lanes of the chip sample before, in one
// sixteen-lane vector: the row's last eight lanes hold the previous row's
// values of those channels. Two taps then take one load, one multiply and
// one add where they took two of each. The other kernels never read those
// lanes; every kernel's Push writes them, so that kernels can be switched at
// any time.
bool PairsLastChannels(uint32_t channels) {
    const uint32_t past = channels % 16;
    return past > 0 && past <= 8;
}

// The first of those last eight channels.
uint32_t LastEight(uint32_t channels) { return channels / 16 * 16; }

// A chip sample's `channels` values as a history row of four-lane vectors,
// the last one filled up with 0; where the last channels are paired, the
// previous row's values of them after them.
void StoreRowPortable(float* row, const float* previous, const float* samples, uint32_t channels) {
    uint32_t c = 0;
    for (; c + 4 <= channels; c += 4) {
        const Float4 values = Load4(samples + c);
        std::memcpy(row + c, &values, sizeof values);
    }
    if (c < channels) {
        Float4 values = {};
        std::memcpy(&values, samples + c, (channels - c) * sizeof(float));
        std::memcpy(row + c, &values, sizeof values);
    }
    if (PairsLastChannels(channels)) {
        const uint32_t last = LastEight(channels);
        const Float4 low = Load4(previous + last), high = Load4(previous + last + 4);
        std::memcpy(row + last + 8, &low, sizeof low);
        std::memcpy(row + last + 12, &high, sizeof high);
    }
}

// The frame of the four channels (`count` of them real) from `first` on in
// the window's rows: per channel the eight lane sums, lane j taking taps j,
// j + 8, ... in turn, then added in the order Resampler adds them.
void SumsPortable(const Window& window, uint32_t first, float* frame, uint32_t count) {
    const float* const* blocks = window.blocks;
    const float* coefficients = window.coefficients;
    const uint32_t taps = window.taps;
    const size_t stride = window.stride;
    Float4 sums[kLanes] = {};
    for (uint32_t block = 0; block < taps; block += kLanes) {
        const float* row = blocks[block] + first;
#pragma GCC unroll 8
        for (uint32_t j = 0; j < kLanes; ++j, row += stride) {
            const float c = coefficients[block + j];
            const Float4 broadcast = {c, c, c, c};
            const Float4 product = broadcast * Load4(row);
            sums[j] += product;
        }
    }
    const Float4 total = ((sums[0] + sums[4]) + (sums[2] + sums[6])) + ((sums[1] + sums[5]) + (sums[3] + sums[7]));
    const Float4 scaled = total * kScale;
    std::memcpy(frame, &scaled, count * sizeof(float));
}

#if defined(__x86_64__) || defined(__i386__)

// StoreRowPortable in eight-lane vectors.
__attribute__((target("avx2"))) void StoreRowAvx2(float* row, const float* previous, const float* samples,
                                                  uint32_t channels) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (uint32_t c = 0; c < channels; c += 8) {
        const __m256i present = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(channels - c)), lanes);
        _mm256_store_ps(row + c, _mm256_maskload_ps(samples + c, present));
    }
    if (PairsLastChannels(channels)) {
        const uint32_t last = LastEight(channels);
        _mm256_store_ps(row + last + 8, _mm256_load_ps(previous + last));
    }
}

// The low eight lanes of a sixteen-lane vector, no instruction. (GCC's own
// cast goes through an "undefined" vector that its warnings take for an
// uninitialised one.)
__attribute__((target("avx512f"))) __m256 LowHalf(__m512 lanes) {
    return __builtin_shufflevector(lanes, lanes, 0, 1, 2, 3, 4, 5, 6, 7);
}

// The high eight lanes.
__attribute__((target("avx512f"))) __m256 HighHalf(__m512 lanes) {
    return __builtin_shufflevector(lanes, lanes, 8, 9, 10, 11, 12, 13, 14, 15);
}

// StoreRowPortable in sixteen-lane vectors, which the row's length is a
// whole number of; paired last channels go in with the previous row's in
// the same vector.
__attribute__((target("avx512f"))) void StoreRowAvx512(float* row, const float* previous, const float* samples,
                                                       uint32_t channels) {
    for (uint32_t c = 0; c < channels; c += 16) {
        const uint32_t present = std::min(channels - c, 16u);
        const auto mask = static_cast<__mmask16>((1u << present) - 1);
        __m512 values = _mm512_maskz_loadu_ps(mask, samples + c);
        if (present <= 8) {
            // Lanes 0-7 from the sample, 8-15 from the previous row's lanes 0-7.
            const __m256 sample = LowHalf(values), before = _mm256_load_ps(previous + c);
            values = __builtin_shufflevector(sample, before, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        }
        _mm512_store_ps(row + c, values);
    }
}

// InterpolatePortable's arithmetic on eight taps at a time.
__attribute__((target("avx"))) void InterpolateAvx(const resampling::Rows& rows, uint32_t taps, float* out) {
    const __m256 weights = _mm256_set1_ps(rows.weight);
    for (uint32_t t = 0; t < taps; t += kLanes) {
        const __m256 first = _mm256_loadu_ps(rows.row + t);
        const __m256 difference = _mm256_sub_ps(_mm256_loadu_ps(rows.next_row + t), first);
        const __m256 step = _mm256_mul_ps(weights, difference);
        _mm256_storeu_ps(out + t, _mm256_add_ps(first, step));
    }
}

// SumsPortable's arithmetic on kVectors AVX vectors of eight channels, one
// lane sum at a time: pass j takes taps j, j + 8, ... for every vector, with
// one broadcast of each coefficient for all of them, and its sums wait in
// memory until the eight passes are done. A pass holds one vector of sums
// per eight channels, so that up to 64 channels share every broadcast within
// the machine's 16 registers. Only the frame's `count` real channels are
// stored, with a masked store where they end (the machine's slow kind of
// store, so only there).
template <int kVectors>
__attribute__((target("avx2"))) void SumsAvx2(const Window& window, uint32_t first, float* frame, uint32_t count) {
    const float* const* blocks = window.blocks;
    const float* coefficients = window.coefficients;
    const uint32_t taps = window.taps;
    const size_t stride = window.stride;
    __m256 lane_sums[kLanes][kVectors];
    for (uint32_t j = 0; j < kLanes; ++j) {
        __m256 sums[kVectors];
#pragma GCC unroll 8
        for (int v = 0; v < kVectors; ++v) sums[v] = _mm256_setzero_ps();
        for (uint32_t block = 0; block < taps; block += kLanes) {
            const float* row = blocks[block] + first + j * stride;
            const __m256 broadcast = _mm256_broadcast_ss(coefficients + block + j);
#pragma GCC unroll 8
            for (int v = 0; v < kVectors; ++v) {
                const __m256 product = _mm256_mul_ps(broadcast, _mm256_load_ps(row + 8 * v));
                sums[v] = _mm256_add_ps(sums[v], product);
            }
        }
#pragma GCC unroll 8
        for (int v = 0; v < kVectors; ++v) lane_sums[j][v] = sums[v];
    }
    const __m256 scale = _mm256_set1_ps(kScale);
    for (int v = 0; v < kVectors; ++v) {
        const auto& s = lane_sums;
        const __m256 total =
            _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(s[0][v], s[4][v]), _mm256_add_ps(s[2][v], s[6][v])),
                          _mm256_add_ps(_mm256_add_ps(s[1][v], s[5][v]), _mm256_add_ps(s[3][v], s[7][v])));
        const __m256 scaled = _mm256_mul_ps(total, scale);
        const int stored = static_cast<int>(count) - 8 * v;
        if (stored >= 8) {
            _mm256_storeu_ps(frame + 8 * v, scaled);
        } else {
            const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
            _mm256_maskstore_ps(frame + 8 * v, _mm256_cmpgt_epi32(_mm256_set1_epi32(stored), lanes), scaled);
        }
    }
}

// SumsPortable's arithmetic on kWide vectors of sixteen channels and then,
// if kPaired, eight paired channels, all in one pass over the window: each
// coefficient is broadcast once for all of them. Each odd tap j of a block
// takes the paired channels of taps j and j - 1 in one vector (its row's
// last sixteen lanes), times tap j's coefficient in lanes 0-7 and tap
// j - 1's in lanes 8-15, into a vector of lane sums j and j - 1. Up to 20
// vectors of sums stay in the 32 registers. Only the frame's `count` real
// channels are stored.
template <int kWide, bool kPaired>
__attribute__((target("avx512f,avx512vl"))) void SumsAvx512(const Window& window, uint32_t first, float* frame,
                                                            uint32_t count) {
    static_assert(kWide >= 0 && kWide <= 3 && kWide + kPaired >= 1 && kWide + kPaired <= 3);
    const float* const* blocks = window.blocks;
    const float* coefficients = window.coefficients;
    const uint32_t taps = window.taps;
    const size_t stride = window.stride;
    constexpr int kWideSlots = kWide > 0 ? kWide : 1;
    __m512 wide[kLanes][kWideSlots];
    __m512 pairs[kLanes / 2];  // pair k: lane sums 2k + 1 (lanes 0-7) and 2k (lanes 8-15)
#pragma GCC unroll 8
    for (uint32_t j = 0; j < kLanes; ++j) {
#pragma GCC unroll 3
        for (int v = 0; v < kWideSlots; ++v) wide[j][v] = _mm512_setzero_ps();
        pairs[j / 2] = _mm512_setzero_ps();
    }
    for (uint32_t block = 0; block < taps; block += kLanes) {
        const float* row = blocks[block] + first;
        __m512 previous_broadcast = _mm512_setzero_ps();
#pragma GCC unroll 8
        for (uint32_t j = 0; j < kLanes; ++j, row += stride) {
            const __m512 broadcast = _mm512_set1_ps(coefficients[block + j]);
#pragma GCC unroll 3
            for (int v = 0; v < kWide; ++v) {
                const __m512 product = _mm512_mul_ps(broadcast, _mm512_load_ps(row + 16 * v));
                wide[j][v] = _mm512_add_ps(wide[j][v], product);
            }
            if constexpr (kPaired) {
                if (j % 2 == 1) {
                    const __m512 both = _mm512_mask_blend_ps(0xFF00, broadcast, previous_broadcast);
                    const __m512 product = _mm512_mul_ps(both, _mm512_load_ps(row + 16 * kWide));
                    pairs[j / 2] = _mm512_add_ps(pairs[j / 2], product);
                }
                previous_broadcast = broadcast;
            }
        }
    }
    // The lane sums added as Resampler adds them; the frame's last vector
    // stores only the real channels.
    const int real = static_cast<int>(count);
#pragma GCC unroll 3
    for (int v = 0; v < kWide; ++v) {
        const __m512 total =
            _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(wide[0][v], wide[4][v]), _mm512_add_ps(wide[2][v], wide[6][v])),
                          _mm512_add_ps(_mm512_add_ps(wide[1][v], wide[5][v]), _mm512_add_ps(wide[3][v], wide[7][v])));
        const int stored = std::clamp(real - 16 * v, 0, 16);
        _mm512_mask_storeu_ps(frame + 16 * v, static_cast<__mmask16>((1u << stored) - 1),
                              _mm512_mul_ps(total, _mm512_set1_ps(kScale)));
    }
    if constexpr (kPaired) {
        // Lanes 0-7: (s1 + s5) + (s3 + s7); lanes 8-15: (s0 + s4) + (s2 + s6).
        const __m512 halves = _mm512_add_ps(_mm512_add_ps(pairs[0], pairs[2]), _mm512_add_ps(pairs[1], pairs[3]));
        const __m256 total = _mm256_add_ps(LowHalf(halves), HighHalf(halves));
        const int stored = std::clamp(real - 16 * kWide, 0, 8);
        _mm256_mask_storeu_ps(frame + 16 * kWide, static_cast<__mmask8>((1u << stored) - 1),
                              _mm256_mul_ps(total, _mm256_set1_ps(kScale)));
    }
}

#endif

// The fastest kernel this machine runs, found once.
MultiResampler::Kernel BestKernel() {
    using Kernel = MultiResampler::Kernel;
    static const Kernel best = MultiResampler::KernelAvailable(Kernel::kAvx512) ? Kernel::kAvx512
                               : MultiResampler::KernelAvailable(Kernel::kAvx2) ? Kernel::kAvx2
                                                                                : Kernel::kPortable;
    return best;
}

}  // namespace

// A frame in three steps: its coefficients (a table row, or worked out
// between two rows), the sums of every group of channels, and the step on
// to the next frame's position.
struct MultiResampler::Frames {
    using Interpolate = void (*)(const resampling::Rows&, uint32_t, float*);

    template <bool kInterpolate, Interpolate kBetween>
    static void Pop(MultiResampler& m, float* frame) {
        const resampling::Filter& filter = m.filter_;
        const resampling::Rows rows = resampling::RowsAt(filter, m.position_);
        const float* coefficients = rows.row;
        if constexpr (kInterpolate) {
            kBetween(rows, filter.taps, m.between_.get());
            coefficients = m.between_.get();
        }
        const Window window = {m.blocks_.data() + m.write_pos_, coefficients, filter.taps, m.stride_};
        for (const Group& group : m.groups_) group.sums(window, group.first, frame + group.first, group.count);
        m.input_needed_ = resampling::Advance<kInterpolate>(filter, m.position_);
    }

    // Groups of `width` channels, each summed by `sums`.
    static void Split(MultiResampler& m, uint32_t width, decltype(Group::sums) sums) {
        m.groups_.clear();
        const auto channels = static_cast<uint32_t>(m.channels_);
        for (uint32_t first = 0; first < channels; first += width)
            m.groups_.push_back({first, std::min(width, channels - first), sums});
    }

#if defined(__x86_64__) || defined(__i386__)
    // One group of all the channels, eight to a vector.
    static void SplitAvx2(MultiResampler& m) {
        static constexpr decltype(Group::sums) kShapes[] = {
            &SumsAvx2<1>, &SumsAvx2<2>, &SumsAvx2<3>, &SumsAvx2<4>,
            &SumsAvx2<5>, &SumsAvx2<6>, &SumsAvx2<7>, &SumsAvx2<8>,
        };
        static_assert(std::size(kShapes) * 8 == kMaxChannels);
        const auto channels = static_cast<uint32_t>(m.channels_);
        m.groups_.assign(1, {0, channels, kShapes[(channels + 7) / 8 - 1]});
    }

    // Groups of up to three vectors: sixteen channels to a wide vector, and
    // where the channels end eight or fewer past the last full sixteen, one
    // vector of those last ones, paired. 40 channels are one group (two wide
    // and the paired eight); 56 are two (three wide, then the paired eight),
    // and so are 64 (three wide, then one).
    static void SplitAvx512(MultiResampler& m) {
        m.groups_.clear();
        const auto channels = static_cast<uint32_t>(m.channels_);
        const uint32_t eights = (channels + 7) / 8;
        uint32_t wide = eights / 2;
        const uint32_t narrow = eights % 2;
        uint32_t first = 0;
        auto add = [&](uint32_t wide_vectors, uint32_t narrow_vectors) {
            static constexpr decltype(Group::sums) kShapes[4][2] = {
                {nullptr, &SumsAvx512<0, true>},
                {&SumsAvx512<1, false>, &SumsAvx512<1, true>},
                {&SumsAvx512<2, false>, &SumsAvx512<2, true>},
                {&SumsAvx512<3, false>, nullptr},
            };
            const uint32_t width = 16 * wide_vectors + 8 * narrow_vectors;
            m.groups_.push_back({first, std::min(width, channels - first), kShapes[wide_vectors][narrow_vectors]});
            first += width;
        };
        while (wide > 3 || (wide == 3 && narrow == 1)) {
            add(3, 0);
            wide -= 3;
        }
        if (wide + narrow > 0) add(wide, narrow);
    }
#endif
};

bool MultiResampler::Supports(uint32_t in_rate, uint32_t out_rate) { return Resampler::Supports(in_rate, out_rate); }

bool MultiResampler::KernelAvailable(Kernel kernel) {
    switch (kernel) {
    case Kernel::kPortable: return true;
#if defined(__x86_64__) || defined(__i386__)
    case Kernel::kAvx2:
        __builtin_cpu_init();  // in case a resampler is built before the library's own start-up code ran
        return __builtin_cpu_supports("avx2");
    case Kernel::kAvx512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
    case Kernel::kAvx2:
    case Kernel::kAvx512: return false;
#endif
    }
    return false;
}

void MultiResampler::UseKernel(Kernel kernel) {
    if (!KernelAvailable(kernel)) throw std::invalid_argument("MultiResampler: kernel not available on this machine");
    const bool interpolate = filter_.interpolate;
    switch (kernel) {
    case Kernel::kPortable:
        Frames::Split(*this, 4, &SumsPortable);
        store_row_ = &StoreRowPortable;
        pop_ = interpolate ? &Frames::Pop<true, &InterpolatePortable> : &Frames::Pop<false, &InterpolatePortable>;
        break;
    case Kernel::kAvx2:
    case Kernel::kAvx512:
#if defined(__x86_64__) || defined(__i386__)
        if (kernel == Kernel::kAvx2) {
            Frames::SplitAvx2(*this);
            store_row_ = &StoreRowAvx2;
        } else {
            Frames::SplitAvx512(*this);
            store_row_ = &StoreRowAvx512;
        }
        pop_ = interpolate ? &Frames::Pop<true, &InterpolateAvx> : &Frames::Pop<false, &InterpolateAvx>;
#endif
        break;
    }
    kernel_ = kernel;
}

// The filter for a pair of rates, or std::invalid_argument for a pair that is not supported.
resampling::Filter MultiResampler::DesignChecked(uint32_t in_rate, uint32_t out_rate) {
    if (!Supports(in_rate, out_rate))
        throw std::invalid_argument("MultiResampler: unsupported rates " + std::to_string(in_rate) + " -> " +
                                    std::to_string(out_rate) + " Hz");
    return resampling::DesignFilter(in_rate, out_rate);
}

MultiResampler::Kernel MultiResampler::CurrentKernel() const { return kernel_; }

void MultiResampler::AlignedDelete::operator()(float* p) const { ::operator delete[](p, std::align_val_t{kAlignment}); }

MultiResampler::AlignedFloats MultiResampler::AllocateFloats(size_t count) {
    return AlignedFloats(new (std::align_val_t{kAlignment}) float[count]());
}

// The history's rows are whole cache lines; the lanes past the last channel
// hold 0 (or the previous row's paired channels). A group's vectors read
// them, but the frame stores only the real channels. The window's blocks are
// read through a list of row addresses that runs round the ring twice,
// rather than from a history stored twice: with only the first kLanes - 1
// rows stored again, the history takes about half the first-level cache it
// would (15 KiB for 40 channels at 44,100 Hz), and most Pushes write one row.
MultiResampler::MultiResampler(uint32_t in_rate, uint32_t out_rate, int channels)
    : MultiResampler(DesignChecked(in_rate, out_rate), channels) {}

MultiResampler::MultiResampler(const resampling::Filter& filter, int channels) : filter_(filter), channels_(channels) {
    if (channels < 1 || channels > kMaxChannels)
        throw std::invalid_argument("MultiResampler: " + std::to_string(channels) + " channels, not 1 to " +
                                    std::to_string(kMaxChannels));
    stride_ = (static_cast<uint32_t>(channels) + kRowFloats - 1) / kRowFloats * kRowFloats;
    history_ = AllocateFloats(HistoryFloats());
    blocks_.resize(2 * static_cast<size_t>(filter_.taps));
    for (size_t i = 0; i < blocks_.size(); ++i) blocks_[i] = history_.get() + i % filter_.taps * stride_;
    between_ = AllocateFloats(filter_.taps);
    groups_.reserve(kMaxChannels / 4);  // the most groups any kernel splits the channels into
    UseKernel(BestKernel());
    Reset();
}

void MultiResampler::Reset() {
    std::fill_n(history_.get(), HistoryFloats(), 0.0f);
    write_pos_ = 0;
    position_ = {};
    input_needed_ = 1;
}

int MultiResampler::DelayInSamples() const { return filter_.delay; }

size_t MultiResampler::HeapBytes() const {
    return (filter_.table->capacity() + HistoryFloats() + filter_.taps) * sizeof(float) +
           blocks_.capacity() * sizeof(const float*) + groups_.capacity() * sizeof(Group);
}

size_t MultiResampler::HistoryFloats() const { return (static_cast<size_t>(filter_.taps) + kLanes - 1) * stride_; }

}  // namespace opl3
