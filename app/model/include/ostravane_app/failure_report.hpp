#pragma once
// What a failure report carries besides its kind, message and detail: the
// system's name, the machine's model and the end of the newest log file.
// Each read is bounded in bytes and never fails: what cannot be read is
// empty text.

#include <cstddef>
#include <filesystem>
#include <string>

namespace ostravane_app {

inline constexpr std::size_t kLogTailBytes = 32768;

// PRETTY_NAME of the os-release file, unquoted; empty when absent.
std::string failure_report_system(const std::filesystem::path& os_release = "/etc/os-release");

// The machine's model as the firmware names it; empty when absent.
std::string failure_report_device_model(
    const std::filesystem::path& product_name = "/sys/class/dmi/id/product_name");

// The last 32768 bytes of the most recently modified "*.log" in `logs`
// (rotated copies left out), as UTF-8 with each invalid sequence replaced
// by U+FFFD; empty when there is none or it cannot be read.
std::string failure_report_log_tail(const std::filesystem::path& logs);

// `tail` with what a report must not carry replaced by a marker: absolute
// paths and those from "~/" ("<path>"), the quoted values of the fields
// name, path, file, filename, email and url ("<redacted>"), e-mail
// addresses ("<email>"), the values of "t=" query parameters ("<ticket>"),
// "Bearer" tokens and the values of access_token and refresh_token
// ("<token>"). Everything else stays as it is.
std::string scrub_log_tail(const std::string& tail);

}  // namespace ostravane_app
