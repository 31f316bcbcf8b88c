#pragma once
// What the preview benchmarks serve: a video whose preview proxy the
// service is still making, so that only its opening seconds (a 3 s VP8 WebM
// clip, 320 × 180, made by gst-launch-1.0) are there, from a service double
// in a forked child; and the set-up the parent reads back.

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "bench_child.hpp"
#include "ostravane_testing/account_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/clips.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/media_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_bench {

struct PartialClip {
  std::string base;   // the double's address
  std::string space;  // the space "Film"
  std::string node;   // the file `name` in its root; empty when the double did not start
};

// The child's side: makes the clip in a temporary folder named `temp`,
// serves it as the file `name` whose media stays queued with only its
// "proxy_start" rendition, hands its set-up over on `out` and serves until
// `in` ends.
[[noreturn]] inline void serve_partial_clip(int out, int in, const std::string& temp,
                                            const std::string& name) {
  // The clip first, while this process has no threads of its own.
  ostravane_testing::TempDir clips(temp);
  const auto clip = clips.path() / "start.webm";
  if (!ostravane_testing::make_clip(clip, 3, "0xffff0000")) std::_Exit(2);
  std::ifstream file(clip, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), {}};

  ostravane_testing::ServiceDouble service(0, 4);
  ostravane_testing::ApiRoutes api(service);
  ostravane_testing::SpaceModel model(service, api);
  ostravane_testing::AccountRoutes account(service, api, model);
  ostravane_testing::Gateway gateway(service, api);
  ostravane_testing::MediaRoutes media(service, api, gateway);
  const std::string space = model.add_space("Film");
  const std::string node =
      model.create(space, model.root(space), name, "file", {}, std::string("video/webm"));
  const std::string version = account.add_version(space, node);
  const auto manifest = gateway.manifest_of({gateway.store(bytes)});
  gateway.add_rendition(space, version, "proxy_start", manifest);
  // Queued for as long as the benchmark runs: the stream stays partial.
  media.script_media(space, version,
                     {{{"state", "queued"}, {"ahead", 3}, {"renditions", {"proxy_start"}}}},
                     manifest);
  std::ostringstream setup;
  setup << service.base_url() << '\n' << space << '\n' << node << '\n';
  hand_over_and_serve(out, in, setup.str());
}

// The parent's side: the set-up the child handed over on `from`.
inline PartialClip read_partial_clip(int from) {
  std::istringstream setup(read_all(from));
  PartialClip s;
  std::getline(setup, s.base);
  std::getline(setup, s.space);
  std::getline(setup, s.node);
  return s;
}

}  // namespace ostravane_bench
