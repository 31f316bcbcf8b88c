#pragma once
// The host's log: one line per call on standard error, named by a subsystem
// and a category ("ostravane.Ostravane", "TokenStore"). The session's journal
// collects standard error, so nothing here keeps a file of its own.
//
// Never pass a secret (a token, a password) in a message.

#include <string>
#include <string_view>

namespace ostravane_platform {

class Log {
 public:
  Log(std::string subsystem, std::string category)
      : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

  void info(std::string_view text) const { write("info", text); }
  void error(std::string_view text) const { write("error", text); }
  void debug(std::string_view text) const { write("debug", text); }

 private:
  void write(std::string_view level, std::string_view text) const;

  std::string subsystem_;
  std::string category_;
};

}  // namespace ostravane_platform
