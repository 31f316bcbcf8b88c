#pragma once
// The file provider extension's process in a benchmark, and a download
// ticket asked of the service double the way curl asks for it.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_host.hpp"
#include "bench_util.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_bench {

// Its own XDG folders, secrets in files, a main executor, the library's
// entries, the double at `base` as the server, signed in. The main
// executor stops when this goes: make it before the host.
class ExtensionProcess {
 public:
  explicit ExtensionProcess(const std::string& base)
      : main_executor_(std::make_shared<ostravane_platform::ThreadMainExecutor>()) {
    xdg_.set("OSTRAVANE_SECRET_STORE", "file");
    ostravane_platform::MainExecutor::install(main_executor_);
    ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
    check(ostravane_kit::OstravaneConfig::set_server_url(base).has_value(), "server url");
    ostravane_kit::KeychainTokenStore(std::string(ostravane_kit::kTokenService),
                                      ostravane_kit::OstravaneConfig::keychain_group(), base)
        .save(*signed_in_store()->value);
  }
  ~ExtensionProcess() { main_executor_->stop(); }
  ExtensionProcess(const ExtensionProcess&) = delete;
  ExtensionProcess& operator=(const ExtensionProcess&) = delete;

 private:
  ostravane_testing::XdgHome xdg_;
  std::shared_ptr<ostravane_platform::ThreadMainExecutor> main_executor_;
};

// A video file at the root of a space of the double, whose version `n`
// is the stored chunks `hashes` end to end.
struct ChunkedFile {
  std::string node;
  std::string version;
};
inline ChunkedFile add_chunked_file(ostravane_testing::SpaceModel& model,
                                    ostravane_testing::Gateway& gateway, const std::string& space,
                                    const std::string& name, int n,
                                    const std::vector<std::string>& hashes) {
  ChunkedFile f;
  f.node = model.create(space, model.root(space), name, "file", {}, "video/quicktime");
  f.version = "ver_" + ulid('V', n);
  const auto manifest = gateway.manifest_of(hashes);
  gateway.add_version(space, f.version, manifest);
  model.set_head(space, f.node, f.version, manifest["size"].get<std::uint64_t>());
  return f;
}

// The ticket route's answer for a version ({"ticket", "manifest", ...}),
// asked by curl with the double's token; stops the benchmark without one.
inline nlohmann::json download_ticket(const std::string& base, const std::string& space,
                                      const std::string& version) {
  const std::string reply =
      output_of("curl -s -f -X POST -H 'Authorization: Bearer " +
                std::string(ostravane_testing::ApiRoutes::kAccessToken) +
                "' -H 'Content-Type: application/json' -d '{\"version_id\":\"" + version +
                "\"}' '" + base + "/v1/spaces/" + space + "/download-tickets'");
  auto json = nlohmann::json::parse(reply, nullptr, false);
  check(json.is_object() && json.contains("ticket"), "curl's ticket");
  return json;
}

}  // namespace ostravane_bench
