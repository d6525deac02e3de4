// Per-voice parts (Engine::ClockParts, RenderParts): each voice's share of
// outputs A and B before clipping. The parts must sum to the output before
// clipping, their clipped sum must be the plain output, and each voice must
// land in its own slot: channels, 4-operator pairs, rhythm voices, panning.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/chip/random_session.h"
#include "tools/opl3-render/stream.h"
#include "ymf262/chip.h"
#include "ymf262/engine.h"

namespace {

using opl3::Engine;
using opl3::InstructionSet;
constexpr int kSlots = Engine::kVoiceSlots;

// The instruction sets this processor supports: every kernel has its own parts.
std::vector<std::pair<InstructionSet, std::string>> SupportedSets() {
    std::vector<std::pair<InstructionSet, std::string>> sets;
    sets.emplace_back(InstructionSet::kGeneric, "generic");
    if (Engine::Supports(InstructionSet::kAvx512)) sets.emplace_back(InstructionSet::kAvx512, "AVX-512");
    return sets;
}

int32_t Clip(int32_t x) { return x < -32768 ? -32768 : x > 32767 ? 32767 : x; }

// A chip with parts, and beside it a plain one fed the same writes: every
// sample the parts are checked against the plain output, and the largest
// magnitude each slot reached is kept.
class PartsRig {
public:
    explicit PartsRig(InstructionSet set) {
        EXPECT_TRUE(parts_->UseInstructionSet(set));
        EXPECT_TRUE(plain_->UseInstructionSet(set));
    }

    void Write(int reg, int value) {
        parts_->WriteRegister(static_cast<uint16_t>(reg), static_cast<uint8_t>(value));
        plain_->WriteRegister(static_cast<uint16_t>(reg), static_cast<uint8_t>(value));
    }

    // `samples` samples, by ClockParts or, if `spans`, one RenderParts call.
    // False after the first sample whose parts fail a check.
    bool Run(int samples, bool spans = false) {
        std::vector<int16_t> ab(2 * static_cast<size_t>(samples));
        std::vector<int32_t> parts_a(static_cast<size_t>(samples) * kSlots);
        std::vector<int32_t> parts_b(parts_a.size());
        if (spans) {
            parts_->RenderParts(ab.data(), parts_a.data(), parts_b.data(), samples);
        } else {
            for (int i = 0; i < samples; ++i)
                parts_->ClockParts(ab[2 * i], ab[2 * i + 1], parts_a.data() + i * kSlots, parts_b.data() + i * kSlots);
        }
        for (int i = 0; i < samples; ++i, ++sample_) {
            int16_t a, b;
            plain_->Clock(a, b);
            int32_t sum_a = 0, sum_b = 0;
            for (int v = 0; v < kSlots; ++v) {
                sum_a += parts_a[i * kSlots + v];
                sum_b += parts_b[i * kSlots + v];
                peak_a_[v] = std::max(peak_a_[v], std::abs(parts_a[i * kSlots + v]));
                peak_b_[v] = std::max(peak_b_[v], std::abs(parts_b[i * kSlots + v]));
            }
            // The output with parts is the plain one; the parts sum to it
            // before clipping: exactly, wherever it is not clipped.
            const bool ok = ab[2 * i] == a && ab[2 * i + 1] == b && Clip(sum_a) == a && Clip(sum_b) == b &&
                            (sum_a == a || a == 32767 || a == -32768) && (sum_b == b || b == 32767 || b == -32768);
            if (!ok) {
                ADD_FAILURE() << "sample " << sample_ << ": plain " << a << " " << b << ", with parts " << ab[2 * i]
                              << " " << ab[2 * i + 1] << ", parts summed " << sum_a << " " << sum_b;
                return false;
            }
        }
        return true;
    }

    // The slots whose part of output A (or B) sounded, as a bit set: past a
    // few units, since a silent operator on the negative half of its wave
    // still gives -1 (the chip negates by complementing), which a drum counts
    // twice.
    uint32_t SoundingA() const { return Sounding(peak_a_); }
    uint32_t SoundingB() const { return Sounding(peak_b_); }
    void ClearPeaks() {
        peak_a_.fill(0);
        peak_b_.fill(0);
    }

private:
    static uint32_t Sounding(const std::array<int32_t, kSlots>& peaks) {
        uint32_t set = 0;
        for (int v = 0; v < kSlots; ++v)
            if (peaks[v] > 8) set |= 1u << v;
        return set;
    }

    std::unique_ptr<Engine> parts_ = std::make_unique<Engine>();
    std::unique_ptr<Engine> plain_ = std::make_unique<Engine>();
    std::array<int32_t, kSlots> peak_a_{};
    std::array<int32_t, kSlots> peak_b_{};
    long sample_ = 0;
};

// Register offset of a channel's modulator (its carrier is 3 more), bank bit included.
int ModulatorReg(int channel) { return (channel / 9) * 0x100 + (channel % 9 / 3) * 8 + channel % 3; }
int ChannelReg(int channel) { return (channel / 9) * 0x100 + channel % 9; }

// A steady, loud FM voice on both operators of a channel: output enables
// `pan` (0x10 A, 0x20 B), keyed unless `key` is false.
void SetUpVoice(PartsRig& rig, int channel, int pan = 0x30, bool key = true) {
    for (int op : {ModulatorReg(channel), ModulatorReg(channel) + 3}) {
        rig.Write(0x20 + op, 0x21);  // sustained, multiple 1
        rig.Write(0x40 + op, 0x08);
        rig.Write(0x60 + op, 0xF2);
        rig.Write(0x80 + op, 0x05);
        rig.Write(0xE0 + op, 0);
    }
    rig.Write(0xC0 + ChannelReg(channel), pan | 0x06);
    rig.Write(0xA0 + ChannelReg(channel), 0x44);
    rig.Write(0xB0 + ChannelReg(channel), (key ? 0x20 : 0) | 0x12);
}

PartsRig OplThreeRig(InstructionSet set) {
    PartsRig rig(set);
    rig.Write(0x105, 1);
    return rig;
}

TEST(ChipParts, EachChannelSoundsInItsOwnSlot) {
    for (const auto& [set, name] : SupportedSets()) {
        for (int channel = 0; channel < 18; ++channel) {
            PartsRig rig = OplThreeRig(set);
            SetUpVoice(rig, channel);
            ASSERT_TRUE(rig.Run(3000)) << name << ", channel " << channel;
            EXPECT_EQ(rig.SoundingA(), 1u << channel) << name << ", channel " << channel;
            EXPECT_EQ(rig.SoundingB(), 1u << channel) << name << ", channel " << channel;
        }
    }
}

TEST(ChipParts, FourOperatorPairsSoundThroughTheirSecondChannel) {
    constexpr int kFirst[] = {0, 1, 2, 9, 10, 11};
    for (const auto& [set, name] : SupportedSets()) {
        for (int pair = 0; pair < 6; ++pair) {
            for (int connection = 0; connection < 4; ++connection) {
                const int first = kFirst[pair];
                PartsRig rig = OplThreeRig(set);
                rig.Write(0x104, 1 << pair);
                SetUpVoice(rig, first + 3, 0x30, false);
                SetUpVoice(rig, first);  // keys the pair, with the frequency for both
                rig.Write(0xC0 + ChannelReg(first), 0x30 | 0x06 | (connection >> 1));
                rig.Write(0xC0 + ChannelReg(first + 3), 0x30 | (connection & 1));
                const std::string what =
                    name + ", pair " + std::to_string(pair) + ", connection " + std::to_string(connection);
                ASSERT_TRUE(rig.Run(3000)) << what;
                EXPECT_EQ(rig.SoundingA(), 1u << (first + 3)) << what;
                EXPECT_EQ(rig.SoundingB(), 1u << (first + 3)) << what;
            }
        }
    }
}

TEST(ChipParts, RhythmVoicesEachSoundInTheirOwnSlot) {
    struct Drum {
        int bit;  // of 0xBD
        int slot;
        const char* name;
    };
    constexpr Drum kDrums[] = {{0x10, Engine::kBassDrumSlot, "bass drum"},
                               {0x08, Engine::kSnareSlot, "snare drum"},
                               {0x04, Engine::kTomSlot, "tom-tom"},
                               {0x02, Engine::kCymbalSlot, "top cymbal"},
                               {0x01, Engine::kHiHatSlot, "hi-hat"}};
    for (const auto& [set, name] : SupportedSets()) {
        for (const Drum& drum : kDrums) {
            PartsRig rig = OplThreeRig(set);
            for (int channel = 6; channel < 9; ++channel) SetUpVoice(rig, channel, 0x30, false);
            rig.Write(0xBD, 0x20 | drum.bit);
            ASSERT_TRUE(rig.Run(3000)) << name << ", " << drum.name;
            EXPECT_EQ(rig.SoundingA(), 1u << drum.slot) << name << ", " << drum.name;
            EXPECT_EQ(rig.SoundingB(), 1u << drum.slot) << name << ", " << drum.name;
        }
        // Channels 6-8 keyed as melodic voices in rhythm mode sound as their
        // drums too, never in their own slots.
        PartsRig rig = OplThreeRig(set);
        for (int channel = 6; channel < 9; ++channel) SetUpVoice(rig, channel);
        rig.Write(0xBD, 0x20);
        ASSERT_TRUE(rig.Run(3000)) << name;
        EXPECT_EQ(rig.SoundingA() & 0x1C0u, 0u) << name;
        EXPECT_NE(rig.SoundingA() & (0x1Fu << Engine::kBassDrumSlot), 0u) << name;
    }
}

TEST(ChipParts, PanningPutsAVoiceOnTheOutputsItIsSwitchedTo) {
    struct Pan {
        int bits;  // of 0xC0
        bool a;
        bool b;
    };
    constexpr Pan kPans[] = {{0x00, false, false}, {0x10, true, false}, {0x20, false, true}, {0x30, true, true}};
    for (const auto& [set, name] : SupportedSets()) {
        for (const Pan& pan : kPans) {
            for (int channel : {4, 13}) {
                PartsRig rig = OplThreeRig(set);
                SetUpVoice(rig, channel, pan.bits);
                ASSERT_TRUE(rig.Run(2000)) << name << ", pan " << pan.bits;
                EXPECT_EQ(rig.SoundingA(), pan.a ? 1u << channel : 0u) << name << ", pan " << pan.bits;
                EXPECT_EQ(rig.SoundingB(), pan.b ? 1u << channel : 0u) << name << ", pan " << pan.bits;
            }
        }
    }
}

// Random register sessions and the densest reference vectors: the parts sum
// to the output on every sample, by ClockParts and by RenderParts, on every
// kernel.
TEST(ChipParts, PartsSumToTheOutputOnRandomStreams) {
    for (const auto& set_and_name : SupportedSets()) {
        const InstructionSet set = set_and_name.first;
        const std::string& name = set_and_name.second;
        for (uint32_t seed = 31; seed <= 34; ++seed) {
            PartsRig rig(set);
            bool spans = false;
            opl3::testing::RandomSession(
                seed, [&](int reg, int value) { rig.Write(reg, value); },
                [&](int samples) {
                    spans = !spans;
                    const bool ok = rig.Run(samples, spans);
                    if (!ok) ADD_FAILURE() << name << ", seed " << seed;
                    return ok;
                });
        }
        for (const char* vector : {"v07_fourop", "v08_rhythm", "v11_dense", "v14_random_regs"}) {
            std::vector<opl3::StreamCommand> commands;
            std::string error;
            ASSERT_TRUE(opl3::ReadStreamFile(std::string(OPL3_VECTOR_DIR) + "/" + vector + ".txt", commands, error))
                << error;
            PartsRig rig(set);
            bool spans = false;
            for (const opl3::StreamCommand& c : commands) {
                if (c.samples == 0) {
                    rig.Write(c.reg, c.value);
                    continue;
                }
                spans = !spans;
                ASSERT_TRUE(rig.Run(static_cast<int>(c.samples), spans)) << name << ", " << vector;
            }
        }
    }
}

// Plain clocking and clocking with parts mixed on one chip: the samples
// rendered ahead for one are rendered again for the other, and nothing changes.
TEST(ChipParts, ClockAndClockPartsMixedGiveThePlainSamples) {
    auto mixed = std::make_unique<Engine>();
    auto plain = std::make_unique<Engine>();
    std::mt19937 random(41);
    long sample = 0;
    opl3::testing::RandomSession(
        42,
        [&](int reg, int value) {
            mixed->WriteRegister(static_cast<uint16_t>(reg), static_cast<uint8_t>(value));
            plain->WriteRegister(static_cast<uint16_t>(reg), static_cast<uint8_t>(value));
        },
        [&](int samples) {
            for (int i = 0; i < samples; ++i, ++sample) {
                int16_t ma, mb, pa, pb;
                std::array<int32_t, kSlots> parts_a, parts_b;
                if (random() % 3) {
                    mixed->Clock(ma, mb);
                } else {
                    mixed->ClockParts(ma, mb, parts_a.data(), parts_b.data());
                }
                plain->Clock(pa, pb);
                if (ma != pa || mb != pb) {
                    ADD_FAILURE() << "sample " << sample;
                    return false;
                }
            }
            return true;
        });
}

// The chip's stems, gathered from the parts, are the same bit for bit with
// every instruction set: single voices, a 4-operator pair, the rhythm
// voices and an empty stem, more stems than one vector holds, on random
// sessions rendered in spans of frames.
TEST(ChipParts, StemsAreTheSameWithEveryInstructionSet) {
    opl3::Ymf262::Routing routing;
    for (int v = 0; v < kSlots; ++v) routing.stem_voices[routing.stems++] = 1u << v;
    routing.stem_voices[routing.stems++] = 1u << 0 | 1u << 3;  // a pair
    routing.stem_voices[routing.stems++] = 0;                  // no voice
    const auto sets = SupportedSets();
    for (uint32_t seed : {31u, 33u}) {
        std::vector<std::vector<float>> frames(sets.size()), stems(sets.size());
        for (size_t s = 0; s < sets.size(); ++s) {
            auto chip = std::make_unique<opl3::Ymf262>(14318180, 44100);
            ASSERT_TRUE(chip->UseInstructionSet(sets[s].first));
            chip->SetRouting(routing);
            opl3::testing::RandomSession(
                seed,
                [&](int reg, int value) {
                    chip->WriteRegister(static_cast<uint16_t>(reg), static_cast<uint8_t>(value));
                },
                [&](int samples) {
                    const size_t at = frames[s].size() / 2;
                    frames[s].resize(2 * (at + size_t(samples)));
                    stems[s].resize(frames[s].size() * size_t(routing.stems));
                    chip->RenderRouted(frames[s].data() + 2 * at, stems[s].data() + 2 * at * routing.stems, samples);
                    return frames[s].size() < 2 * 150000;
                });
        }
        float loudest = 0;
        for (float v : stems[0]) loudest = std::max(loudest, std::abs(v));
        EXPECT_GT(loudest, 0.05f) << "seed " << seed << ": the stems sound";
        for (size_t s = 1; s < sets.size(); ++s) {
            ASSERT_EQ(stems[s].size(), stems[0].size());
            EXPECT_EQ(std::memcmp(frames[s].data(), frames[0].data(), frames[0].size() * sizeof(float)), 0)
                << sets[s].second << ", seed " << seed;
            EXPECT_EQ(std::memcmp(stems[s].data(), stems[0].data(), stems[0].size() * sizeof(float)), 0)
                << sets[s].second << ", seed " << seed;
        }
    }
}

}  // namespace
