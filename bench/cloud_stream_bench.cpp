// Streaming a 60 s recording to the fake cloud service over loopback: frames
// per second, bytes on the wire, and the client's CPU time per second of
// audio. The fake service runs in a child process so that the process CPU
// time measured here is the client's alone.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include <benchmark/benchmark.h>

#include "beast_websocket.h"
#include "fake_cloud.h"
#include "ravlen/cloud_session.h"

namespace {

using namespace ravlen;
using namespace ravlen::cloud_client;
using namespace std::chrono_literals;

constexpr size_t kChunk = 1600;  // 100 ms at 16 kHz, as the recorder sends it
constexpr size_t kChunks = 600;  // 60 s

struct Child {
  pid_t pid = -1;
  uint16_t port = 0;
};

tools::TestTls& tls_material() {
  static tools::TestTls tls = tools::make_test_tls();
  return tls;
}

// Forks a process that serves the script until it is killed; returns its
// pid and port.
Child start_service(bool tls) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    namespace step = tools::step;
    tools::FakeCloudService service(
        {step::wait_for("start"), step::send(R"({"type":"ready","remaining_s":600})"), step::wait_for("end"),
         step::send(R"({"type":"final","text":"done","audio_s":60})"), step::close(1000)},
        tls ? std::optional(tls_material()) : std::nullopt);
    uint16_t port = service.port();
    if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
    close(fds[1]);
    for (;;) pause();
  }
  close(fds[1]);
  Child c{pid};
  if (read(fds[0], &c.port, sizeof c.port) != sizeof c.port) std::abort();
  close(fds[0]);
  return c;
}

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_Stream60s(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  tls_material();  // made before the fork, shared with the child
  Child child = start_service(tls);
  auto connector = tls ? platform::os::BeastWebSocketConnector::trusting_extra_ca_for_tests(tls_material().ca_pem)
                       : std::make_unique<platform::os::BeastWebSocketConnector>();
  platform::ScopedService<platform::WebSocketConnector> installed(*connector);
  const std::string url = fmt::format("{}://{}:{}/v1/stream", tls ? "wss" : "ws", tls ? "localhost" : "127.0.0.1",
                                      child.port);

  std::vector<float> chunk(kChunk);
  for (size_t i = 0; i < kChunk; ++i) chunk[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
  const std::string start_text = client_msg_to_text(StartMsg{"bench-token", "en", std::string(kClientId)});
  const size_t wire = tools::client_frame_bytes(start_text.size()) + kChunks * tools::client_frame_bytes(kChunk * 2) +
                      tools::client_frame_bytes(client_msg_to_text(EndMsg{}).size());

  double cpu = 0;
  size_t runs = 0;
  for (auto _ : state) {
    double cpu0 = process_cpu_seconds();
    auto started = CloudSession::start(url, "bench-token", "en", 5s, nullptr);
    if (auto* f = std::get_if<CloudFailure>(&started)) {
      state.SkipWithError(f->text.c_str());
      break;
    }
    auto session = std::move(std::get<CloudSession>(started));
    for (size_t i = 0; i < kChunks; ++i) session.send_audio(chunk);
    auto r = std::move(session).finish(120s);
    if (!std::holds_alternative<CloudTranscript>(r)) {
      state.SkipWithError("no transcript");
      break;
    }
    cpu += process_cpu_seconds() - cpu0;
    ++runs;
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(kChunks + 2), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["wire_bytes"] = static_cast<double>(wire);
  state.counters["cpu_ms_per_audio_s"] = runs ? cpu / static_cast<double>(runs) / 60.0 * 1000.0 : 0;
  kill(child.pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
}
BENCHMARK(BM_Stream60s)->ArgName("tls")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pcm16Chunk(benchmark::State& state) {
  std::vector<float> chunk(kChunk, 0.123f);
  for (auto _ : state) benchmark::DoNotOptimize(pcm16_from_f32(chunk));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_Pcm16Chunk);

}  // namespace

BENCHMARK_MAIN();
