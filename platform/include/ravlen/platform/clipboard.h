#pragma once
// The system clipboard (on X11 the CLIPBOARD selection): read and write of
// text, HTML with a plain-text alternative, PNG images and file lists. Every
// operation stands alone; a read waits a bounded time for the owner.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ravlen/error.h"
#include "ravlen/platform/service.h"

namespace ravlen::platform {

// An image as the clipboard carries it: the bytes of a PNG file.
struct ClipboardImage {
  std::string png;
  bool operator==(const ClipboardImage&) const = default;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Fails when the clipboard holds no such kind, or the owner does not answer in time.
  virtual Result<std::vector<std::string>> read_files() = 0;  // absolute paths
  virtual Result<ClipboardImage> read_image() = 0;
  virtual Result<std::string> read_text() = 0;  // UTF-8
  virtual Result<std::string> read_html() = 0;  // UTF-8

  // Each write replaces the whole content of the clipboard.
  virtual Status write_text(std::string_view text) = 0;
  // The HTML, and when given the plain text that programs without HTML paste.
  virtual Status write_html(std::string_view html, std::optional<std::string_view> alt_text) = 0;
  virtual Status write_image(const ClipboardImage& image) = 0;
  virtual Status write_files(const std::vector<std::string>& paths) = 0;
};

inline Clipboard& clipboard() { return service<Clipboard>(); }

}  // namespace ravlen::platform
