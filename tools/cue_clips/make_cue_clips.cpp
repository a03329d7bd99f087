// Synthesises the built-in feedback clips and writes them as a C++ source
// file holding the raw PCM bytes (16-bit signed little-endian, mono,
// 22,050 Hz) and the clip table.
//
//   make_cue_clips OUTPUT.cpp
//
// Each clip is a sum of short voices: a tone that glides between two
// frequencies, with a few harmonics, an optional vibrato and a smooth
// envelope. The output is the same on every run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include "dictation/sound_clips.h"

namespace {

using ravlen::sound::kClipCues;
using ravlen::sound::kClipRate;
using ravlen::sound::kClipSamples;
using ravlen::sound::kClipSets;

constexpr double kRate = kClipRate;
// Harmonics above this are left out (the clips' Nyquist limit is 11,025 Hz).
constexpr double kTopFrequency = 10'000;

struct Partial {
  double multiple;
  double gain;
};

struct Voice {
  double begin = 0;      // seconds into the clip
  double length = 0;     // seconds
  double f_from = 440;   // Hz at the start; glides exponentially ...
  double f_to = 440;     // ... to this at the end
  std::vector<Partial> partials = {{1, 1}};
  double attack = 0.005;  // seconds of rise
  double release = 0.02;  // seconds of fall at the end
  double decay = 0;       // exponential decay time constant in seconds; 0: none
  double vibrato_hz = 0;
  double vibrato_depth = 0;  // fraction of the frequency
  double gain = 1;
};

struct Clip {
  std::string name;
  std::vector<Voice> voices;
  double peak;  // the loudest sample, as a fraction of full scale
};

// A raised-cosine ramp from 0 to 1 over x in [0, 1].
double ramp(double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  return 0.5 - 0.5 * std::cos(std::numbers::pi * x);
}

void render(const Voice& v, std::vector<double>& out) {
  const auto first = static_cast<size_t>(std::lround(v.begin * kRate));
  const auto count = static_cast<size_t>(std::lround(v.length * kRate));
  std::vector<double> phase(v.partials.size(), 0.0);
  for (size_t k = 0; k < count && first + k < out.size(); ++k) {
    const double t = static_cast<double>(k) / kRate;
    const double along = v.length > 0 ? t / v.length : 0;
    double f = v.f_from * std::pow(v.f_to / v.f_from, along);
    if (v.vibrato_hz > 0) f *= 1 + v.vibrato_depth * std::sin(2 * std::numbers::pi * v.vibrato_hz * t);
    double env = ramp(t / v.attack) * ramp((v.length - t) / v.release);
    if (v.decay > 0) env *= std::exp(-t / v.decay);
    double s = 0;
    for (size_t p = 0; p < v.partials.size(); ++p) {
      const double fp = f * v.partials[p].multiple;
      if (fp < kTopFrequency) s += v.partials[p].gain * std::sin(phase[p]);
      phase[p] += 2 * std::numbers::pi * fp / kRate;
    }
    out[first + k] += v.gain * env * s;
  }
}

std::vector<int16_t> synthesise(const Clip& clip, size_t samples) {
  std::vector<double> mix(samples, 0.0);
  for (const Voice& v : clip.voices) render(v, mix);
  double top = 0;
  for (double x : mix) top = std::max(top, std::abs(x));
  std::vector<int16_t> pcm(samples);
  const double scale = top > 0 ? clip.peak / top : 0;
  for (size_t i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>(std::lround(mix[i] * scale * 32767));
  return pcm;
}

Voice tone(double begin, double length, double f_from, double f_to, std::vector<Partial> partials) {
  Voice v;
  v.begin = begin;
  v.length = length;
  v.f_from = f_from;
  v.f_to = f_to;
  v.partials = std::move(partials);
  return v;
}

Voice with_envelope(Voice v, double attack, double release, double decay = 0) {
  v.attack = attack;
  v.release = release;
  v.decay = decay;
  return v;
}

// Each set's three clips in the order Start, Stop, Error; the lengths in
// seconds match kClipSamples.
std::vector<std::vector<Clip>> design() {
  const std::vector<Partial> pure = {{1, 1}};
  const std::vector<Partial> soft = {{1, 1}, {2, 0.15}};
  const std::vector<Partial> click = {{1, 1}, {2.3, 0.3}};
  const std::vector<Partial> warm = {{1, 1}, {2, 0.3}, {3, 0.1}};
  const std::vector<Partial> hollow = {{1, 1}, {3, 0.2}};
  const std::vector<Partial> bell = {{1, 1}, {2.76, 0.5}, {5.4, 0.25}, {8.93, 0.1}};
  const std::vector<Partial> reed = {{1, 1}, {2, 0.5}, {3, 0.33}, {4, 0.25}, {5, 0.2}, {6, 0.16}};

  auto chirp = [&](double f_from, double f_to) {
    Voice v = with_envelope(tone(0, 0.130, f_from, f_to, soft), 0.006, 0.03);
    v.vibrato_hz = 28;
    v.vibrato_depth = 0.03;
    return v;
  };

  return {
      {  // soft-click: a short damped tick, two for an error
       {"SoftClickStart", {with_envelope(tone(0, 0.030, 2400, 2400, click), 0.001, 0.004, 0.006)}, 0.45},
       {"SoftClickStop", {with_envelope(tone(0, 0.030, 1700, 1700, click), 0.001, 0.004, 0.006)}, 0.45},
       {"SoftClickError",
        {with_envelope(tone(0, 0.045, 1100, 1100, click), 0.001, 0.006, 0.010),
         with_envelope(tone(0.055, 0.055, 800, 800, click), 0.001, 0.006, 0.012)},
        0.5}},
      {  // pup: a soft rising or falling "pup", an "uh-oh" for an error
       {"PupStart", {with_envelope(tone(0, 0.110, 520, 880, soft), 0.010, 0.050)}, 0.5},
       {"PupStop", {with_envelope(tone(0, 0.110, 880, 520, soft), 0.010, 0.050)}, 0.5},
       {"PupError",
        {with_envelope(tone(0, 0.110, 392, 392, hollow), 0.010, 0.020),
         with_envelope(tone(0.095, 0.115, 311, 311, hollow), 0.010, 0.040)},
        0.5}},
      {  // bell: a struck bell, high to start, lower to stop, a clash for an error
       {"BellStart", {with_envelope(tone(0, 0.280, 1320, 1320, bell), 0.002, 0.020, 0.090)}, 0.45},
       {"BellStop", {with_envelope(tone(0, 0.240, 990, 990, bell), 0.002, 0.020, 0.080)}, 0.45},
       {"BellError",
        {with_envelope(tone(0, 0.120, 740, 740, bell), 0.002, 0.015, 0.040),
         with_envelope(tone(0, 0.120, 784, 784, bell), 0.002, 0.015, 0.040)},
        0.45}},
      {  // warm-beep: a round beep, two low ones for an error
       {"WarmBeepStart", {with_envelope(tone(0, 0.160, 660, 660, warm), 0.012, 0.035)}, 0.45},
       {"WarmBeepStop", {with_envelope(tone(0, 0.160, 495, 495, warm), 0.012, 0.035)}, 0.45},
       {"WarmBeepError",
        {with_envelope(tone(0, 0.100, 220, 220, warm), 0.010, 0.025),
         with_envelope(tone(0.140, 0.100, 220, 220, warm), 0.010, 0.025)},
        0.5}},
      {  // pelican: a trilled chirp, a double honk for an error
       {"PelicanStart", {chirp(900, 1500)}, 0.45},
       {"PelicanStop", {chirp(1500, 900)}, 0.45},
       {"PelicanError",
        {with_envelope(tone(0, 0.110, 280, 280, reed), 0.010, 0.030),
         with_envelope(tone(0.130, 0.120, 250, 250, reed), 0.010, 0.030)},
        0.45}},
      {  // ultra-minimal: a faint blip, two low blips for an error
       {"UltraMinimalStart", {with_envelope(tone(0, 0.025, 1200, 1200, pure), 0.003, 0.012)}, 0.3},
       {"UltraMinimalStop", {with_envelope(tone(0, 0.025, 900, 900, pure), 0.003, 0.012)}, 0.3},
       {"UltraMinimalError",
        {with_envelope(tone(0, 0.050, 500, 500, pure), 0.005, 0.020),
         with_envelope(tone(0.070, 0.050, 500, 500, pure), 0.005, 0.020)},
        0.35}},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_cue_clips OUTPUT.cpp\n";
    return 2;
  }
  const auto sets = design();
  if (sets.size() != kClipSets) {
    std::cerr << "make_cue_clips: the design has " << sets.size() << " sets\n";
    return 1;
  }
  std::string out;
  out += "// Generated by tools/cue_clips/make_cue_clips.cpp; do not edit.\n";
  out += "#include \"dictation/sound_clips.h\"\n\nnamespace ravlen::sound {\nnamespace {\n\n";
  std::string table = "const ClipBytes kClipTable[kClipSets][kClipCues] = {\n";
  for (size_t s = 0; s < kClipSets; ++s) {
    if (sets[s].size() != kClipCues) {
      std::cerr << "make_cue_clips: set " << s << " has " << sets[s].size() << " clips\n";
      return 1;
    }
    table += "    {";
    for (size_t c = 0; c < kClipCues; ++c) {
      const Clip& clip = sets[s][c];
      const std::vector<int16_t> pcm = synthesise(clip, kClipSamples[s][c]);
      const std::string name = "k" + clip.name;
      out += "const uint8_t " + name + "[" + std::to_string(pcm.size() * 2) + "] = {";
      for (size_t i = 0; i < pcm.size(); ++i) {
        const auto u = static_cast<uint16_t>(pcm[i]);
        char bytes[16];
        std::snprintf(bytes, sizeof bytes, "%s%u,%u,", i % 16 == 0 ? "\n    " : "", u & 0xffu, u >> 8);
        out += bytes;
      }
      out += "\n};\n\n";
      table += "{" + name + ", sizeof " + name + "}" + (c + 1 < kClipCues ? ", " : "");
    }
    table += "},\n";
  }
  table += "};\n";
  out += "}  // namespace\n\n" + table + "\n}  // namespace ravlen::sound\n";

  const std::string path = argv[1];
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << out;
    if (!f.flush()) {
      std::cerr << "make_cue_clips: cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::cerr << "make_cue_clips: cannot rename " << tmp << " to " << path << "\n";
    return 1;
  }
  return 0;
}
