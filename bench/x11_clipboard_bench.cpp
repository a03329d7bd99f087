// Clipboard round trips between two X11 clipboards (two connections, as two
// programs) on a private Xvfb started and stopped here: a short text, and an
// image large enough to need an incremental transfer.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "daemons.h"
#include "x11_clipboard.h"

namespace {

using ravlen::platform::ClipboardImage;
using ravlen::platform::os::X11Clipboard;

X11Clipboard* g_owner;
X11Clipboard* g_reader;

void BM_TextWriteThenRead(benchmark::State& state) {
  std::string text(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    if (!g_owner->write_text(text).ok()) state.SkipWithError("write failed");
    auto got = g_reader->read_text();
    if (!got.ok() || got->size() != text.size()) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_TextWriteThenRead)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_ImageWriteThenRead(benchmark::State& state) {
  ClipboardImage image{std::string(static_cast<size_t>(state.range(0)), '\x5a')};
  for (auto _ : state) {
    if (!g_owner->write_image(image).ok()) state.SkipWithError("write failed");
    auto got = g_reader->read_image();
    if (!got.ok() || got->png.size() != image.png.size()) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImageWriteThenRead)->Arg(64 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

// What the paste worker does before the keys: read every kind once.
void BM_SaveAllKinds(benchmark::State& state) {
  if (!g_owner->write_html("<b>bold</b>", "bold").ok()) state.SkipWithError("write failed");
  for (auto _ : state) {
    benchmark::DoNotOptimize(g_reader->read_files());
    benchmark::DoNotOptimize(g_reader->read_image());
    benchmark::DoNotOptimize(g_reader->read_text());
    benchmark::DoNotOptimize(g_reader->read_html());
  }
}
BENCHMARK(BM_SaveAllKinds)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  auto session = ravlen::testing::DesktopSession::start();
  if (!session.ok()) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", session.error().text().c_str());
    return 1;
  }
  {
    X11Clipboard owner, reader;
    g_owner = &owner;
    g_reader = &reader;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  return 0;
}
