#pragma once
// A small model of the test's own making: its files in the model folder of
// the fake platform, a manifest with their real sizes and digests, and that
// manifest made the model workers' source while the fixture lives.
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <string>
#include <vector>

#include "ravlen/hwid.h"
#include "ravlen/model.h"
#include "recognition/model_workers.h"

// sherpa-onnx leaks a few bytes of its own when loading a damaged model
// throws inside it (the failed-load cases); that is the library's, not ours.
extern "C" __attribute__((used)) inline const char* __lsan_default_suppressions() {
  return "leak:SherpaOnnxCreateOfflineRecognizer\n";
}

namespace ravlen::testing {

class TestModel {
 public:
  // Files named name -> content; base is the mirror's address.
  using Files = std::vector<std::pair<std::string, std::string>>;

  explicit TestModel(std::initializer_list<std::pair<std::string, std::string>> files,
                     std::string base = "https://127.0.0.1:9/model", model::DownloadOptions options = {})
      : TestModel(Files(files), std::move(base), std::move(options)) {}
  TestModel(Files files, std::string base, model::DownloadOptions options) : files_(std::move(files)) {
    manifest_.id = "test-model";
    manifest_.base_url = std::move(base);
    for (auto& [name, content] : files_) manifest_.files.push_back({name, hwid::sha256_hex(content), content.size()});
    main::set_model_source({&manifest_, std::move(options)});
  }
  ~TestModel() { main::set_model_source({}); }
  TestModel(const TestModel&) = delete;
  TestModel& operator=(const TestModel&) = delete;

  const model::ModelSpec& manifest() const { return manifest_; }
  std::filesystem::path folder() const { return model::model_dir(manifest_).value(); }

  // Writes every file whole into the model folder.
  void install() const {
    std::filesystem::create_directories(folder());
    for (auto& [name, content] : files_) write(folder() / name, content);
  }
  // The first `bytes` of a file as its ".part".
  void install_part(size_t index, size_t bytes) const {
    std::filesystem::create_directories(folder());
    write(folder() / (files_[index].first + ".part"), files_[index].second.substr(0, bytes));
  }
  // The files' contents as a mirror would serve them, in `dir`.
  void write_to(const std::filesystem::path& dir) const {
    std::filesystem::create_directories(dir);
    for (auto& [name, content] : files_) write(dir / name, content);
  }

  // The named files of a folder, as they are.
  static Files read_folder(const std::filesystem::path& dir, const std::vector<std::string>& names) {
    Files out;
    for (const std::string& n : names) {
      std::ifstream in(dir / n, std::ios::binary);
      out.emplace_back(n, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return out;
  }

  static void write(const std::filesystem::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
  }

 private:
  std::vector<std::pair<std::string, std::string>> files_;
  model::ModelSpec manifest_;
};

}  // namespace ravlen::testing
