#pragma once
// What a listener would hear wrong in a re-timed sound, measured on decoded samples: sounds made
// for the purpose (a voice, steady tones, short bursts), the energy between a voice's harmonics,
// how clearly a moving pitch repeats itself, and a tone's level. Plain functions over mono samples,
// so that a benchmark can measure filter chains with the same yardstick as the tests.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace vk::process_testing::sound {

// A voice: a glottal pulse (opens over 40 % of the period, closes over 16 %), differentiated as the
// lips radiate it, through three formant band-passes (700, 1220, 2600 Hz), syllables four times a
// second. The pitch is `pitch` Hz, swinging by `swing` Hz once a second when `swing` is not 0.
inline std::vector<float> voice(int rate, double secs, double pitch = 120, double swing = 0) {
  const std::size_t n = static_cast<std::size_t>(secs * rate);
  std::vector<double> pulse(n);
  double phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    const double p = phase - std::floor(phase);
    pulse[i] = p < 0.4 ? 0.5 * (1 - std::cos(std::numbers::pi * p / 0.4))
               : p < 0.56 ? std::cos(std::numbers::pi / 2 * (p - 0.4) / 0.16)
                          : 0.0;
    phase += (pitch + swing * std::sin(2 * std::numbers::pi * t)) / rate;
  }
  for (std::size_t i = n; i-- > 1;) pulse[i] -= pulse[i - 1];
  pulse[0] = 0;
  std::vector<double> mixed(n, 0.0);
  const double formants[][3] = {{700, 130, 1.0}, {1220, 70, 0.5}, {2600, 160, 0.25}};  // centre, width, gain
  for (const auto& f : formants) {
    // A band-pass whose peak gain is 1 (biquad).
    const double w = 2 * std::numbers::pi * f[0] / rate, alpha = std::sin(w) * f[1] / f[0] / 2;
    const double a0 = 1 + alpha, b0 = alpha / a0, b2 = -alpha / a0, a1 = -2 * std::cos(w) / a0, a2 = (1 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double y = b0 * pulse[i] + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1, x1 = pulse[i], y2 = y1, y1 = y;
      mixed[i] += f[2] * y;
    }
  }
  double peak = 0;
  for (double v : mixed) peak = std::max(peak, std::abs(v));
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double syllables = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * 4 * double(i) / rate);
    out[i] = static_cast<float>(0.5 * syllables * mixed[i] / peak);
  }
  return out;
}

// `silence` seconds of nothing, then a sine of `frequency` Hz at amplitude 0.5 until `secs`.
inline std::vector<float> tone_after(int rate, double secs, double silence, double frequency) {
  std::vector<float> out(static_cast<std::size_t>(secs * rate), 0.0f);
  for (std::size_t i = static_cast<std::size_t>(std::lround(silence * rate)); i < out.size(); ++i)
    out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
  return out;
}

// Mono 16-bit PCM in a WAV file; throws when it cannot be written (a fixture fault).
inline void write_wav(const std::filesystem::path& file, const std::vector<float>& x, int rate) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  auto put = [&](std::uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.put(static_cast<char>(v >> (8 * k) & 0xff));
  };
  const std::uint32_t data = static_cast<std::uint32_t>(x.size() * 2);
  out.write("RIFF", 4), put(36 + data, 4), out.write("WAVEfmt ", 8), put(16, 4), put(1, 2), put(1, 2);
  put(static_cast<std::uint32_t>(rate), 4), put(static_cast<std::uint32_t>(rate * 2), 4), put(2, 2), put(16, 2);
  out.write("data", 4), put(data, 4);
  for (float v : x) put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767))), 2);
  if (!out.flush()) throw std::runtime_error("could not write " + file.string());
}

// In-place radix-2 FFT; the size is a power of two.
inline void fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / double(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v, a[i + k + len / 2] = u - v;
      }
    }
  }
}

// The share of the energy, in dB, that lies more than `margin` Hz away from every harmonic of
// `f0` (DC aside): a steady voice keeps its energy on its harmonics, a smeared one spreads it.
// Averaged spectra of Hann-windowed stretches of 2^15 samples (1.5 Hz apart at 48 kHz).
inline double between_harmonics_db(const std::vector<float>& x, int rate, double f0, double margin = 17.6) {
  const std::size_t size = 1 << 15, hop = size / 2;
  std::vector<double> power(size / 2 + 1, 0.0);
  for (std::size_t at = 0; at + size <= x.size(); at += hop) {
    std::vector<std::complex<double>> a(size);
    for (std::size_t i = 0; i < size; ++i) a[i] = x[at + i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / size));
    fft(a);
    for (std::size_t k = 0; k < power.size(); ++k) power[k] += std::norm(a[k]);
  }
  double whole = 0, between = 0;
  for (std::size_t k = 1; k < power.size(); ++k) {
    const double f = double(k) * rate / size;
    if (f < f0 / 2) continue;  // below the voice: the window's own leakage from DC
    whole += power[k];
    const double off = std::abs(f - f0 * std::round(f / f0));
    if (off > margin) between += power[k];
  }
  return whole > 0 ? 10 * std::log10(between / whole) : 0.0;
}

// Harmonics-to-noise ratio in dB: in 30 ms stretches 10 ms apart, the best correlation r of the
// sound with itself one period later (periods of `low` to `high` Hz), as 10·log10(r / (1 − r)),
// averaged over the stretches within 20 dB of the loudest.
inline double harmonics_to_noise_db(const std::vector<float>& x, int rate, double low = 80, double high = 200) {
  const std::size_t length = static_cast<std::size_t>(0.03 * rate), hop = static_cast<std::size_t>(0.01 * rate);
  const std::size_t shortest = static_cast<std::size_t>(rate / high), longest = static_cast<std::size_t>(rate / low) + 1;
  struct Stretch {
    double energy, hnr;
  };
  std::vector<Stretch> stretches;
  for (std::size_t at = 0; at + length + longest <= x.size(); at += hop) {
    double energy = 0;
    for (std::size_t i = 0; i < length; ++i) energy += double(x[at + i]) * x[at + i];
    double best = 0;
    for (std::size_t lag = shortest; lag <= longest; ++lag) {
      double ab = 0, bb = 0;
      for (std::size_t i = 0; i < length; ++i) ab += double(x[at + i]) * x[at + i + lag], bb += double(x[at + i + lag]) * x[at + i + lag];
      if (energy > 0 && bb > 0) best = std::max(best, ab / std::sqrt(energy * bb));
    }
    best = std::clamp(best, 1e-6, 1 - 1e-6);
    stretches.push_back({energy, 10 * std::log10(best / (1 - best))});
  }
  double loudest = 0;
  for (const Stretch& s : stretches) loudest = std::max(loudest, s.energy);
  double sum = 0;
  int count = 0;
  for (const Stretch& s : stretches)
    if (loudest > 0 && s.energy >= loudest / 100) sum += s.hnr, ++count;
  return count ? sum / count : 0.0;
}

// The root-mean-square level in dB (re full scale) between `from` and `to` seconds.
inline double level_db(const std::vector<float>& x, int rate, double from, double to) {
  const std::size_t a = static_cast<std::size_t>(std::max(0.0, from) * rate);
  const std::size_t b = std::min(x.size(), static_cast<std::size_t>(std::max(0.0, to) * rate));
  double sum = 0;
  for (std::size_t i = a; i < b; ++i) sum += double(x[i]) * x[i];
  return b > a && sum > 0 ? 10 * std::log10(sum / double(b - a)) : -200.0;
}

// The longest stretch, in seconds, between `from` and `to` in which a sound that has begun falls
// more than 12 dB below its loudest millisecond before it has ended: 0 for a whole sound, the
// length of the hole for a sound broken into pieces. Loudness is read in 1 ms steps.
inline double longest_hole(const std::vector<float>& x, int rate, double from, double to) {
  const std::size_t step = static_cast<std::size_t>(rate / 1000);
  std::vector<double> loudness;
  for (std::size_t at = static_cast<std::size_t>(std::max(0.0, from) * rate); at + step <= x.size() && at < to * rate; at += step) {
    double sum = 0;
    for (std::size_t i = 0; i < step; ++i) sum += double(x[at + i]) * x[at + i];
    loudness.push_back(std::sqrt(sum / double(step)));
  }
  if (loudness.empty()) return 0;
  const double peak = *std::max_element(loudness.begin(), loudness.end());
  std::size_t first = loudness.size(), last = 0;
  for (std::size_t k = 0; k < loudness.size(); ++k)
    if (loudness[k] >= peak / 4) first = std::min(first, k), last = k;
  std::size_t hole = 0, run = 0;
  for (std::size_t k = first; k <= last && k < loudness.size(); ++k) {
    run = loudness[k] < peak / 4 ? run + 1 : 0;
    hole = std::max(hole, run);
  }
  return double(hole) / 1000;
}

}  // namespace vk::process_testing::sound
