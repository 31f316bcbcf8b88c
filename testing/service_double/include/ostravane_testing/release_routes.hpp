#pragma once
// The service's release feed and its files on a ServiceDouble:
//
//   GET /v1/releases/macos   the scripted replies, one per request, the last
//                            repeating (404 until set); each request's query
//                            and User-Agent are kept
//   GET /downloads/<name>    the reply set for that name (404 for others)
//
// Replies are plain Replies, so a file can come with a length, chunked,
// cut short (Drop::AfterParts), with a status, or in parts behind gates.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_testing/service_double.hpp"

namespace ostravane_testing {

class ReleaseRoutes {
 public:
  explicit ReleaseRoutes(ServiceDouble& service);

  // A 200 answer naming a release.
  static Reply release(nlohmann::json body);
  // `bytes` with a Content-Length, written in parts of `part` bytes.
  static Reply file(const std::string& bytes, std::size_t part = 64 * 1024);

  void script(std::vector<Reply> replies);
  void set_file(const std::string& name, Reply reply);
  // "<base>/downloads/<name>".
  std::string file_url(const std::string& name) const;

  struct Seen {
    std::string query;
    std::string user_agent;
    bool authorised = false;  // an Authorization header came with it
  };
  std::vector<Seen> checks() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::string base_;
};

}  // namespace ostravane_testing
