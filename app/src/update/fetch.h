#pragma once
// The updater's HTTPS requests on libcurl: HTTPS only, also after redirects
// (at most 5), certificates and host names checked.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "ravlen/error.h"

namespace ravlen::update {

struct FetchOptions {
  std::string ca_file;  // trusted roots; empty: the system's store
  std::chrono::seconds connect{120};
  std::optional<std::chrono::seconds> total;  // the whole request
  std::optional<std::chrono::seconds> stall;  // the longest time without any data
};

struct Fetched {
  uint16_t status = 0;
  std::string body;
};

// A GET whose body is kept in memory; a body longer than `max_body` fails.
// Errors are libcurl's texts (or "answer larger than N bytes").
Result<Fetched> get_small(const std::string& url, size_t max_body, const FetchOptions& options);

struct StreamSink {
  // Before the first byte of a 200 answer, with the announced length when
  // there is one; an error ends the transfer with that error.
  std::function<Status(std::optional<uint64_t> length)> on_start;
  // Each block of the body; an error ends the transfer with that error.
  std::function<Status(std::span<const char> block)> on_data;
};

// A GET that must answer 200, its body handed to the sink as it arrives.
// Returns the body's length.
Result<uint64_t> get_stream(const std::string& url, const FetchOptions& options, const StreamSink& sink);

}  // namespace ravlen::update
