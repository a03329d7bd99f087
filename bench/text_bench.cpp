// Post-processing cost: one call over a long mixed English/Russian dictation
// (after the one-time build of the dictionary), and that build itself.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "ravlen/text.h"

namespace {

// Builds the same text on every run because the seed is fixed. `words` counts picks, not spaces:
// "visual studio" is one pick but two words. Adding or reordering a draw changes all the text
// after it.
std::string dictation(size_t words) {
  const std::vector<std::string> plain = {
      "the",    "we",    "should", "deploy", "it",     "tomorrow",  "and",   "then",  "check",  "logs",
      "after",  "lunch", "please", "send",   "me",     "notes",     "about", "this",  "бы",     "мы",
      "завтра", "надо",  "снова",  "это",    "потом",  "проверить", "логи",  "после", "обеда",  "пожалуйста",
      "в",      "и",     "на",     "с",      "report", "meeting",   "код",   "ревью", "задачу", "сервер,"};
  const std::vector<std::string> brands = {
      "chat gpt",      "github", "гитхаб",     "docker compose", "докере", "телеграм", "гугл докс",     "node.js",
      "вайфай",        "пайтон", "kubernetes", "ютуб",           "slack",  "слаке",    "notion",        "диплой",
      "visual studio", "эппл",   "wi-fi",      "postgresql",     "реакт",  "амбер",    "amber pelican", "фигма"};
  std::mt19937 rng(5);
  // Both bounds are inclusive, hence size() - 1.
  std::uniform_int_distribution<size_t> pick_plain(0, plain.size() - 1), pick_brand(0, brands.size() - 1);
  std::uniform_int_distribution<int> roll(0, 9);
  std::string out;
  for (size_t i = 0; i < words; ++i) {
    // Each roll hits one time in ten, so 2000 picks give roughly 200 double spaces, 200 brand
    // names and 200 detached full stops.
    if (!out.empty()) out += roll(rng) == 0 ? "  " : " ";
    out += roll(rng) == 0 ? brands[pick_brand(rng)] : plain[pick_plain(rng)];
    if (roll(rng) == 0) out += " .";
  }
  return out;
}

void BM_Postprocess2000Words(benchmark::State& state) {
  std::string text = dictation(2000);
  ravlen::text::brand_set();  // the one-time build is not part of a call
  for (auto _ : state) benchmark::DoNotOptimize(ravlen::text::postprocess(text, {}, true));
  // size() counts UTF-8 bytes, and a Cyrillic letter takes two, so the reported rate is bytes per
  // second, not characters.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Postprocess2000Words)->Unit(benchmark::kMillisecond);

// Calls the builder directly, since brand_set() pays for the build only once and later iterations
// would measure nothing of it.
void BM_BuildBrandSet(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ravlen::text::build_brand_set());
}
BENCHMARK(BM_BuildBrandSet)->Unit(benchmark::kMillisecond);

}  // namespace
