// Records one second of a tone into a history folder the way a dictation
// does, says "ready" on the given descriptor and then waits to be killed.
//   history_record_child <folder> <fd>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "history/history.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: history_record_child <folder> <fd>\n");
    return 2;
  }
  ravlen::history::HistoryStore store{std::filesystem::path(argv[1])};
  auto rec = store.start_recording(1'700'000'000'000);
  if (!rec) return 1;
  // Ten chunks of 100 ms, as the recorder hands them over.
  for (int chunk = 0; chunk < 10; ++chunk) {
    std::vector<float> samples(1'600);
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * (chunk * 1'600 + i) / 16'000.0));
    }
    rec->append_samples(samples);
  }
  int fd = std::atoi(argv[2]);
  if (::write(fd, "ready\n", 6) != 6) return 1;
  for (;;) ::pause();
}
