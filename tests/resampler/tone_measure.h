// Measuring the resampler with pure tones: rendering, fitting a tone, the
// level at one frequency, and where aliases and images land.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "ymf262/resampler.h"

namespace resampler_test {

// sin(2 pi f n / rate + phase) with the phase reduced exactly, for integer f in Hz.
inline double Tone(uint32_t freq, uint64_t n, uint32_t rate, double phase = 0.0) {
    return std::sin(2.0 * std::numbers::pi * static_cast<double>(freq * n % rate) / rate + phase);
}

inline double Cosine(uint32_t freq, uint64_t n, uint32_t rate) {
    return std::cos(2.0 * std::numbers::pi * static_cast<double>(freq * n % rate) / rate);
}

inline int16_t Round16(double value) {
    return static_cast<int16_t>(std::lrint(value));
}

// Runs `frames` output frames through `r`, taking chip samples from `input`
// (called with the chip sample's index, returns left and right); the frames
// come out interleaved as `Sample` (int16_t, int32_t or float).
template <typename Sample, typename Input>
std::vector<Sample> RenderAs(opl3::Resampler& r, size_t frames, Input input) {
    std::vector<Sample> out(2 * frames);
    uint64_t chip_sample = 0;
    for (size_t f = 0; f < frames; ++f) {
        for (int n = r.InputNeeded(); n > 0; --n, ++chip_sample) {
            const auto [left, right] = input(chip_sample);
            r.Push(left, right);
        }
        r.Pop(&out[2 * f]);
    }
    return out;
}

template <typename Input>
std::vector<int16_t> Render(opl3::Resampler& r, size_t frames, Input input) {
    return RenderAs<int16_t>(r, frames, input);
}

// Frames in 16-bit units as doubles: 16-bit frames as they are, float
// frames (1.0 = 32768) scaled back.
inline std::vector<double> InSampleUnits(const std::vector<int16_t>& frames) {
    return {frames.begin(), frames.end()};
}

inline std::vector<double> InSampleUnits(const std::vector<float>& frames) {
    std::vector<double> units(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) units[i] = 32768.0 * frames[i];
    return units;
}

// A tone fitted by least squares to frames [first, end) of one channel, and
// what is left when it is taken away.
struct ToneFit {
    double amplitude;
    double phase;  // radians, of amplitude * sin(2 pi f t + phase)
    double residual_rms;
};

inline ToneFit FitTone(const std::vector<double>& frames, int channel, size_t first, uint32_t freq, uint32_t rate) {
    const size_t end = frames.size() / 2;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t n = first; n < end; ++n) {
        const double s = Tone(freq, n, rate), c = Cosine(freq, n, rate), y = frames[2 * n + channel];
        ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double residual = 0;
    for (size_t n = first; n < end; ++n) {
        const double e = frames[2 * n + channel] - a * Tone(freq, n, rate) - b * Cosine(freq, n, rate);
        residual += e * e;
    }
    return {std::hypot(a, b), std::atan2(b, a), std::sqrt(residual / (end - first))};
}

// Several tones fitted together by least squares to frames [first, end) of
// one channel (tones close in frequency are not separable one at a time),
// and what is left when they are taken away.
struct TonesFit {
    std::vector<ToneFit> tones;  // residual_rms unset: see below
    double residual_rms;
};

inline TonesFit FitTones(const std::vector<double>& frames, int channel, size_t first,
                         const std::vector<uint32_t>& freqs, uint32_t rate) {
    const size_t end = frames.size() / 2, count = 2 * freqs.size();
    // Normal equations over the sine and cosine of every tone.
    std::vector<double> basis(count), matrix(count * (count + 1), 0.0);
    auto fill_basis = [&](size_t n) {
        for (size_t k = 0; k < freqs.size(); ++k) {
            basis[2 * k] = Tone(freqs[k], n, rate);
            basis[2 * k + 1] = Cosine(freqs[k], n, rate);
        }
    };
    for (size_t n = first; n < end; ++n) {
        fill_basis(n);
        for (size_t i = 0; i < count; ++i) {
            for (size_t j = 0; j < count; ++j) matrix[i * (count + 1) + j] += basis[i] * basis[j];
            matrix[i * (count + 1) + count] += basis[i] * frames[2 * n + channel];
        }
    }
    // Gaussian elimination; the matrix is symmetric and positive definite.
    for (size_t i = 0; i < count; ++i) {
        for (size_t r = i + 1; r < count; ++r) {
            const double factor = matrix[r * (count + 1) + i] / matrix[i * (count + 1) + i];
            for (size_t c = i; c <= count; ++c) matrix[r * (count + 1) + c] -= factor * matrix[i * (count + 1) + c];
        }
    }
    std::vector<double> weights(count);
    for (size_t i = count; i-- > 0;) {
        double value = matrix[i * (count + 1) + count];
        for (size_t c = i + 1; c < count; ++c) value -= matrix[i * (count + 1) + c] * weights[c];
        weights[i] = value / matrix[i * (count + 1) + i];
    }
    TonesFit fit;
    for (size_t k = 0; k < freqs.size(); ++k)
        fit.tones.push_back({std::hypot(weights[2 * k], weights[2 * k + 1]),
                             std::atan2(weights[2 * k + 1], weights[2 * k]), 0.0});
    double residual = 0;
    for (size_t n = first; n < end; ++n) {
        fill_basis(n);
        double e = frames[2 * n + channel];
        for (size_t i = 0; i < count; ++i) e -= weights[i] * basis[i];
        residual += e * e;
    }
    fit.residual_rms = std::sqrt(residual / (end - first));
    return fit;
}

// Amplitudes of the components at `freqs` Hz in frames [first, end) of one
// channel: a DFT at each of those frequencies under a 4-term Blackman-Harris
// window, whose side lobes keep a tone's own leakage below -110 dB a few
// tens of Hz away. The window and the frequencies' phasors are stepped by
// rotation, sines and cosines being the slow part.
inline std::vector<double> SpectralAmplitudes(const std::vector<double>& frames, int channel, size_t first,
                                              const std::vector<double>& freqs, uint32_t rate) {
    using Phasor = std::pair<double, double>;  // cos, sin
    auto rotate = [](Phasor& p, const Phasor& by) {
        p = {p.first * by.first - p.second * by.second, p.first * by.second + p.second * by.first};
    };
    auto at = [](double radians) { return Phasor{std::cos(radians), std::sin(radians)}; };
    const size_t end = frames.size() / 2;
    const double length = static_cast<double>(end - first);
    const double tau = 2.0 * std::numbers::pi;
    std::vector<Phasor> phasors, steps;
    for (const double freq : freqs) {
        phasors.push_back(at(tau * std::fmod(freq * first, rate) / rate));
        steps.push_back(at(tau * freq / rate));
    }
    Phasor window_phasor{1.0, 0.0};
    const Phasor window_step = at(tau / length);
    std::vector<double> re(freqs.size()), im(freqs.size());
    double weight = 0;
    for (size_t n = first; n < end; ++n) {
        if ((n - first) % 1024 == 0) {  // fresh phasors now and then, against rounding drift
            window_phasor = at(tau * (n - first) / length);
            for (size_t k = 0; k < freqs.size(); ++k) phasors[k] = at(tau * std::fmod(freqs[k] * n, rate) / rate);
        }
        const double c1 = window_phasor.first, c2 = 2 * c1 * c1 - 1, c3 = c1 * (2 * c2 - 1);
        const double w = 0.35875 - 0.48829 * c1 + 0.14128 * c2 - 0.01168 * c3;
        const double y = w * frames[2 * n + channel];
        for (size_t k = 0; k < freqs.size(); ++k) {
            re[k] += y * phasors[k].first;
            im[k] += y * phasors[k].second;
            rotate(phasors[k], steps[k]);
        }
        weight += w;
        rotate(window_phasor, window_step);
    }
    std::vector<double> amplitudes(freqs.size());
    for (size_t k = 0; k < freqs.size(); ++k) amplitudes[k] = 2.0 * std::hypot(re[k], im[k]) / weight;
    return amplitudes;
}

// Amplitude of the component at `freq` Hz in frames [first, end) of one channel.
inline double SpectralAmplitude(const std::vector<double>& frames, int channel, size_t first, double freq,
                                uint32_t rate) {
    return SpectralAmplitudes(frames, channel, first, {freq}, rate)[0];
}

// Where a tone of `freq` Hz at in_rate lands in the output band when it is
// not removed: its images k * in_rate +- freq (the strongest, k = 1..3) and,
// above the output's Nyquist frequency, the tone itself, folded at out_rate.
// Landings within `guard` Hz of an in-band tone are left out: they cannot be
// told apart from it.
inline std::vector<double> AliasFrequencies(uint32_t in_rate, uint32_t out_rate, uint32_t freq, int64_t guard = 50) {
    std::vector<double> landings;
    const bool in_output_band = 2 * freq < out_rate;
    for (uint64_t k = 0; k <= 3; ++k) {
        for (const int64_t image : {int64_t(k * in_rate) - freq, int64_t(k * in_rate) + freq}) {
            if (k == 0 && (image < 0 || in_output_band)) continue;
            int64_t landing = image % out_rate;
            if (2 * landing > out_rate) landing = out_rate - landing;
            if (in_output_band && std::abs(landing - int64_t(freq)) < guard) continue;
            landings.push_back(static_cast<double>(landing));
        }
    }
    return landings;
}

inline double Db(double ratio) {
    return 20.0 * std::log10(ratio);
}

inline double WrapPhase(double radians) {
    return std::remainder(radians, 2.0 * std::numbers::pi);
}

}  // namespace resampler_test
