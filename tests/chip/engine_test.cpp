// The engine's shortcuts must not change a single sample: operators left out
// while they can only output 0, the idle chip, the noise register catching
// up in batches, samples rendered in spans and ahead of Clock, frames whose
// samples are rendered in runs, and the kernels built for each instruction
// set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/chip/random_session.h"
#include "tools/opl3-render/stream.h"
#include "ymf262/chip.h"
#include "ymf262/engine.h"

namespace {

using opl3::Engine;
using opl3::InstructionSet;
using opl3::testing::RandomSession;

// Two engines fed the same writes, `check` clocked one sample per call and
// `reference` likewise; any sample that differs fails the test and ends the session.
void ExpectSameSamples(Engine& reference, Engine& check, uint32_t seed, const std::string& what) {
    long sample = 0;
    RandomSession(
        seed,
        [&](int reg, int value) {
            reference.WriteRegister(static_cast<uint16_t>(reg), static_cast<uint8_t>(value));
            check.WriteRegister(static_cast<uint16_t>(reg), static_cast<uint8_t>(value));
        },
        [&](int samples) {
            for (int i = 0; i < samples; ++i, ++sample) {
                int16_t ra, rb, ca, cb;
                reference.Clock(ra, rb);
                check.Clock(ca, cb);
                if (ra != ca || rb != cb) {
                    ADD_FAILURE() << what << ", seed " << seed << ", sample " << sample;
                    return false;
                }
            }
            return true;
        });
}

TEST(EngineShortcuts, SkippingSilenceChangesNoSample) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        auto fast = std::make_unique<Engine>();
        auto plain = std::make_unique<Engine>();
        plain->SetSkipSilence(false);
        ExpectSameSamples(*plain, *fast, seed, "skipping silence");
    }
}

// The instruction sets this processor supports, apart from the baseline.
std::vector<std::pair<InstructionSet, std::string>> FasterInstructionSets() {
    std::vector<std::pair<InstructionSet, std::string>> sets;
    if (Engine::Supports(InstructionSet::kAvx512)) sets.emplace_back(InstructionSet::kAvx512, "AVX-512");
    return sets;
}

TEST(EngineShortcuts, EveryInstructionSetGivesTheSameSamples) {
    const auto sets = FasterInstructionSets();
    if (sets.empty()) GTEST_SKIP() << "this processor has no instruction set beyond the baseline to compare";
    for (const auto& [set, name] : sets) {
        for (uint32_t seed = 11; seed <= 16; ++seed) {
            auto generic = std::make_unique<Engine>();
            auto other = std::make_unique<Engine>();
            ASSERT_TRUE(generic->UseInstructionSet(InstructionSet::kGeneric));
            ASSERT_TRUE(other->UseInstructionSet(set));
            // Half of the sessions with the silence shortcuts off, which
            // leaves the kernels every operator to compute.
            if (seed % 2) {
                generic->SetSkipSilence(false);
                other->SetSkipSilence(false);
            }
            ExpectSameSamples(*generic, *other, seed, name);
        }
    }
}

// Spans: one Render call per wait (or per random stretch of it) against one
// Clock call per sample (and now and then a short Render in between), on
// every instruction set: rendering ahead for Clock, and rewinding when a
// write comes before the samples rendered ahead run out, change nothing.
TEST(EngineShortcuts, RenderingSpansGivesTheSameSamplesAsClocking) {
    auto sets = FasterInstructionSets();
    sets.emplace_back(InstructionSet::kGeneric, "generic");
    for (const auto& set_and_name : sets) {
        const InstructionSet set = set_and_name.first;
        const std::string& name = set_and_name.second;
        for (uint32_t seed = 21; seed <= 24; ++seed) {
            auto clocked = std::make_unique<Engine>();
            auto rendered = std::make_unique<Engine>();
            ASSERT_TRUE(clocked->UseInstructionSet(set));
            ASSERT_TRUE(rendered->UseInstructionSet(set));
            std::mt19937 random(seed);
            std::vector<int16_t> expected;
            std::vector<int16_t> got;
            long sample = 0;
            RandomSession(
                seed,
                [&](int reg, int value) {
                    clocked->WriteRegister(static_cast<uint16_t>(reg), static_cast<uint8_t>(value));
                    rendered->WriteRegister(static_cast<uint16_t>(reg), static_cast<uint8_t>(value));
                },
                [&](int samples) {
                    expected.resize(2 * static_cast<size_t>(samples));
                    got.resize(expected.size());
                    // Mostly Clock, now and then a Render of a few samples:
                    // both hand out what was rendered ahead.
                    for (int i = 0; i < samples;) {
                        if (random() % 8) {
                            clocked->Clock(expected[2 * i], expected[2 * i + 1]);
                            ++i;
                        } else {
                            const int n = std::min(samples - i, 1 + int(random() % 5));
                            clocked->Render(expected.data() + 2 * i, n);
                            i += n;
                        }
                    }
                    for (int done = 0; done < samples;) {
                        const int n = random() % 4 ? samples - done : std::min(samples - done, 1 + int(random() % 100));
                        rendered->Render(got.data() + 2 * done, n);
                        done += n;
                    }
                    for (int i = 0; i < samples; ++i) {
                        if (expected[2 * i] != got[2 * i] || expected[2 * i + 1] != got[2 * i + 1]) {
                            ADD_FAILURE() << name << ", seed " << seed << ", sample " << sample + i;
                            return false;
                        }
                    }
                    sample += samples;
                    return true;
                });
        }
    }
}

// A write to any register, one the chip decodes or one it only keeps,
// while Clock has samples rendered ahead: the samples after it are those of
// an engine that renders none ahead. Every address twice over, each with a
// random value, after runs of random length (so that the guess of how far
// to render ahead often overshoots), on every instruction set.
TEST(EngineShortcuts, EveryRegisterWrittenWhileRenderingAheadTakesEffectOnTime) {
    auto sets = FasterInstructionSets();
    sets.emplace_back(InstructionSet::kGeneric, "generic");
    for (const auto& [set, name] : sets) {
        auto clocked = std::make_unique<Engine>();
        auto rendered = std::make_unique<Engine>();
        ASSERT_TRUE(clocked->UseInstructionSet(set));
        ASSERT_TRUE(rendered->UseInstructionSet(set));
        std::mt19937 random(7);
        std::vector<int16_t> got;
        std::vector<int16_t> expected;
        for (int pass = 0; pass < 2; ++pass) {
            for (int reg = 0; reg < 0x200; ++reg) {
                const int n = 1 + static_cast<int>(random() % 40);
                got.resize(2 * static_cast<size_t>(n));
                expected.resize(got.size());
                for (int i = 0; i < n; ++i) clocked->Clock(got[2 * i], got[2 * i + 1]);
                rendered->Render(expected.data(), n);
                ASSERT_EQ(got, expected) << name << ", before the write of register " << std::hex << reg << " in pass "
                                         << pass;
                const auto value = static_cast<uint8_t>(random());
                clocked->WriteRegister(static_cast<uint16_t>(reg), value);
                rendered->WriteRegister(static_cast<uint16_t>(reg), value);
            }
        }
    }
}

// Frames at the output rate are the same however many a Render call asks
// for: a call for many takes its chip samples in runs, one for a few takes
// them one by one, and both may follow each other at any point. Rates below,
// at and above the chip's, with and without the filter's interpolation, both
// sample formats, and routed: some voices left out of the output, and stems.
TEST(EngineShortcuts, FramesRenderedInRunsAreTheFramesRenderedOneByOne) {
    enum class Mode { k16Bit, kFloat, kRouted };
    opl3::Ymf262::Routing routing;
    routing.audible = opl3::Ymf262::kAllVoices & ~(1u << 2 | 1u << 19);
    for (int v = 0; v < Engine::kVoiceSlots; v += 3) routing.stem_voices[routing.stems++] = 1u << v;
    routing.stem_voices[routing.stems++] = 1u << 1 | 1u << 4;  // a pair
    for (const uint32_t rate : {44100u, 48000u, 8000u, 192000u, 50000u, 44101u}) {
        for (const Mode mode : {Mode::k16Bit, Mode::kFloat, Mode::kRouted}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, mode " << static_cast<int>(mode));
            auto one_by_one = std::make_unique<opl3::Ymf262>(14'400'000, rate);
            auto in_runs = std::make_unique<opl3::Ymf262>(14'400'000, rate);
            if (mode == Mode::kRouted) {
                one_by_one->SetRouting(routing);
                in_runs->SetRouting(routing);
            }
            std::mt19937 random(rate);
            // A session's frames (and stems) as each chip rendered them.
            struct Out {
                std::vector<float> f, stems;
                std::vector<int16_t> s;
            } expected, got;
            auto render = [&](opl3::Ymf262& chip, Out& out, int at, int n) {
                if (mode == Mode::k16Bit)
                    chip.Render(out.s.data() + 2 * at, n);
                else if (mode == Mode::kFloat)
                    chip.Render(out.f.data() + 2 * at, n);
                else
                    chip.RenderRouted(out.f.data() + 2 * at, out.stems.data() + size_t{2} * routing.stems * at, n);
            };
            bool same = true;
            RandomSession(
                rate,
                [&](int reg, int value) {
                    one_by_one->WriteRegister(static_cast<uint16_t>(reg), static_cast<uint8_t>(value));
                    in_runs->WriteRegister(static_cast<uint16_t>(reg), static_cast<uint8_t>(value));
                },
                [&](int frames) {
                    for (Out* out : {&expected, &got}) {
                        out->f.assign(2 * static_cast<size_t>(frames), 0.0f);
                        out->stems.assign(2 * static_cast<size_t>(frames) * routing.stems, 0.0f);
                        out->s.assign(2 * static_cast<size_t>(frames), 0);
                    }
                    for (int i = 0; i < frames; ++i) render(*one_by_one, expected, i, 1);
                    for (int done = 0; done < frames;) {
                        const int n =
                            std::min(frames - done, random() % 3 ? 16 + int(random() % 3000) : 1 + int(random() % 20));
                        render(*in_runs, got, done, n);
                        done += n;
                    }
                    same = std::memcmp(expected.f.data(), got.f.data(), expected.f.size() * sizeof(float)) == 0 &&
                           std::memcmp(expected.stems.data(), got.stems.data(),
                                       expected.stems.size() * sizeof(float)) == 0 &&
                           expected.s == got.s;
                    return same;
                });
            EXPECT_TRUE(same);
        }
    }
}

// The reference vectors' register streams on every instruction set against
// the baseline, through Render between writes, and through Clock: samples
// rendered ahead and, at the writes that come before they run out, the
// rewind (by replaying the samples handed out where the kernel keeps its
// outputs) on dense, 4-operator and rhythm chips.
TEST(EngineShortcuts, EveryInstructionSetPlaysTheVectorsAlike) {
    const auto sets = FasterInstructionSets();
    if (sets.empty()) GTEST_SKIP() << "this processor has no instruction set beyond the baseline to compare";
    for (const char* vector : {"v07_fourop", "v08_rhythm", "v11_dense", "v14_random_regs"}) {
        std::vector<opl3::StreamCommand> commands;
        std::string error;
        const std::string path = std::string(OPL3_VECTOR_DIR) + "/" + vector + ".txt";
        ASSERT_TRUE(opl3::ReadStreamFile(path, commands, error)) << error;
        auto play = [&](InstructionSet set, bool clocked) {
            auto engine = std::make_unique<Engine>();
            EXPECT_TRUE(engine->UseInstructionSet(set));
            std::vector<int16_t> out;
            for (const opl3::StreamCommand& c : commands) {
                if (c.samples == 0) {
                    engine->WriteRegister(c.reg, c.value);
                    continue;
                }
                const size_t at = out.size();
                out.resize(at + 2 * size_t{c.samples});
                if (clocked) {
                    for (size_t i = at; i < out.size(); i += 2) engine->Clock(out[i], out[i + 1]);
                } else {
                    engine->Render(out.data() + at, static_cast<int>(c.samples));
                }
            }
            return out;
        };
        const std::vector<int16_t> expected = play(InstructionSet::kGeneric, false);
        for (const auto& [set, name] : sets) {
            EXPECT_EQ(play(set, false), expected) << vector << " on " << name << ", rendered";
            EXPECT_EQ(play(set, true), expected) << vector << " on " << name << ", clocked";
        }
    }
}

}  // namespace
