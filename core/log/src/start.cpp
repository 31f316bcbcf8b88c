#include <sys/stat.h>

#include <filesystem>

#include "facility.hpp"
#include "ostravane_log/log.hpp"
#include "text.hpp"

namespace ostravane_log {
namespace {

// The log names files and errors: only its owner may list or read it.
constexpr mode_t folder_mode = 0700;

// Makes `folder` and the folders above it that are missing. Failures are
// passed over: opening the file decides.
void make_folders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    ::mkdir(partial.c_str(), folder_mode);
  }
}

std::string set_up(std::string_view dir, std::string_view name,
                   std::optional<std::string_view> filter) noexcept {
  try {
    std::filesystem::path folder{std::string(dir)};
    make_folders(folder);
    auto path = folder / (std::string(name) + ".log");
    std::string text = detail::utf8_text(path.native());
    auto writer = LogWriter::open(path);
    if (!writer) return text;
    if (detail::install(std::move(*writer), Filter::from_setting(filter))) {
      info("ostravane_ffi::logging", "logging started", {{"version", OSTRAVANE_CORE_VERSION}});
    }
    return text;
  } catch (...) {
    return {};
  }
}

}  // namespace

std::string start_logging(std::string_view dir, std::string_view name,
                          std::optional<std::string_view> filter) {
  static const std::string first = set_up(dir, name, filter);
  return first;
}

}  // namespace ostravane_log
