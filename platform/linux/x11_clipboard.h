#pragma once
// The CLIPBOARD selection of the X display. Writes make an owner thread (with
// its own connection and window) the selection's owner; it serves the
// content to other programs, large items incrementally (INCR). Reads convert
// the selection on a second connection and wait a bounded time for the
// owner; when we own the selection ourselves the content comes from memory.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ravlen/platform/clipboard.h"

namespace ravlen::platform::os {

// One representation offered on the clipboard.
struct ClipboardOffer {
  std::string target;  // "UTF8_STRING", "text/html", "image/png", ...
  std::string type;    // the type of the served property
  std::string data;
};

// Pure helpers, also used by the tests.
std::string latin1_to_utf8(std::string_view s);
std::optional<std::string> utf8_to_latin1(std::string_view s);  // none when not representable
std::string utf16le_to_utf8(std::string_view s);
std::string file_uri(std::string_view path);
std::optional<std::string> path_from_uri(std::string_view uri);  // local file URIs only
std::vector<std::string> parse_uri_list(std::string_view text);
std::vector<ClipboardOffer> text_offers(std::string_view text);

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard();
  ~X11Clipboard() override;

  Result<std::vector<std::string>> read_files() override;
  Result<ClipboardImage> read_image() override;
  Result<std::string> read_text() override;
  Result<std::string> read_html() override;
  Status write_text(std::string_view text) override;
  Status write_html(std::string_view html, std::optional<std::string_view> alt_text) override;
  Status write_image(const ClipboardImage& image) override;
  Status write_files(const std::vector<std::string>& paths) override;

  class Owner;
  class Reader;

 private:
  // Who answers reads: ourselves (with the offers we serve) or another program.
  struct Source {
    bool own = false;
    std::vector<ClipboardOffer> offers;
  };

  Status own(std::vector<ClipboardOffer> offers);
  // These run under read_mutex_.
  Result<Source> source();
  Result<std::vector<std::string>> targets(const Source& src);
  Result<ClipboardOffer> fetch(const Source& src, const std::string& target);
  // The first of `wanted` that the clipboard offers.
  Result<ClipboardOffer> first_of(const std::vector<std::string>& wanted, std::string_view what);

  std::mutex owner_mutex_;
  std::unique_ptr<Owner> owner_;
  std::mutex read_mutex_;
  std::unique_ptr<Reader> reader_;
};

}  // namespace ravlen::platform::os
