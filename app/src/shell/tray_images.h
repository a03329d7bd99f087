#pragma once
// The tray's three 64 x 64 PNG images, compiled into the program.
#include <string_view>

namespace ravlen::tray_images {
std::string_view ready();
std::string_view recording();
std::string_view busy();
}  // namespace ravlen::tray_images
