// amber-pelican-testbed: the program's own start-up with a model and mirror
// of the test's choosing, for end-to-end tests and benchmarks. It is never
// installed. Its environment names:
//   RAVLEN_TESTBED_MODEL   a folder holding the model files; the manifest is
//                          made from their sizes and digests
//   RAVLEN_TESTBED_MIRROR  the address the files are downloaded from
//   RAVLEN_TESTBED_CA      a CA bundle trusted in place of the system's
#include <cstdlib>
#include <string>

#include "ravlen/fatal.h"
#include "ravlen/model.h"
#include "program/startup.h"

namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

ravlen::model::ModelSpec testbed_manifest(const std::filesystem::path& folder, std::string base) {
  ravlen::model::ModelSpec spec{"tiny-transducer", std::move(base), {}};
  for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) {
    auto digest = ravlen::model::sha256_file(folder / name);
    if (!digest) ravlen::fatal("testbed model: " + digest.error().text());
    spec.files.push_back({name, *digest, std::filesystem::file_size(folder / name)});
  }
  return spec;
}

}  // namespace

int main(int argc, char** argv) {
  return ravlen::run_main([&] {
    static ravlen::model::ModelSpec manifest = testbed_manifest(env("RAVLEN_TESTBED_MODEL"), env("RAVLEN_TESTBED_MIRROR"));
    ravlen::main::StartOptions options;
    options.model = ravlen::main::ModelSource{&manifest, {}};
    options.model->options.test_ca_file = env("RAVLEN_TESTBED_CA");
    return ravlen::main::start(argc, argv, options);
  });
}
