#pragma once
// The desktop's thumbnailer entries: `<data folder>/thumbnailers/*.thumbnailer`
// under $XDG_DATA_HOME and each of $XDG_DATA_DIRS, the first of a file name
// winning.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostravane_platform::thumbnailers {

struct Entry {
  std::filesystem::path file;     // where it was read
  std::string try_exec;           // a program that must exist, or empty
  std::vector<std::string> exec;  // the command line, field codes unfilled
  std::vector<std::string> mime_types;
};

// Every entry that lists one of these MIME types, in search order.
std::vector<Entry> for_types(const std::vector<std::string>& mime_types);

// Splits an Exec value into its arguments: spaces separate, double quotes
// group, a backslash escapes the next character inside quotes. Nothing when
// a quote is left open.
std::optional<std::vector<std::string>> split_exec(const std::string& value);

// The arguments with the field codes filled: %i the input path, %u its file
// URI, %o the output path, %s the size, %% a percent sign; other codes go.
std::vector<std::string> fill(const std::vector<std::string>& exec, const std::string& input,
                              const std::string& uri, const std::string& output, int size);

}  // namespace ostravane_platform::thumbnailers
