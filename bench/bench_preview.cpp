// The preview window's time to its first frame, beside gst-launch-1.0. A
// timed command, not a Google Benchmark.
//
// A video whose preview proxy the service is still making: only its opening
// seconds (a 3 s VP8 WebM clip, 320 × 180, made here by gst-launch-1.0) are
// there. Each round opens it through PreviewModel over the library's core
// (OstravaneCore over libostravane_core.so, signed in; the service double
// runs in a forked child): the node, the poster's lookup (there is none),
// the stream with its download ticket, and the Qt player (GStreamer) until
// the first valid frame reaches a video sink; a new model and player each
// round, on one core whose mirror was pulled once. The reference, in the
// same round: `gst-launch-1.0 souphttpsrc location=<the same stream URL,
// with a fresh ticket> ! decodebin ! fakesink num-buffers=1`, from its start
// to its end. Rounds alternate which goes first; a first round of both is
// a warm-up and is shown apart (the player loads GStreamer's registry once
// in our process, while the reference pays its start every time). Goal:
// at most 2x the reference.
//
//   ostravane_bench_preview [--rounds N]   (default 9)

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_child.hpp"
#include "bench_host.hpp"
#include "bench_util.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app_preview/preview_model.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_bindings/ostravane_core.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/media_player.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/account_routes.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/clips.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/media_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace {

using ostravane_bench::check;
using ostravane_bench::median;

struct Setup {
  std::string base;
  std::string space;
  std::string node;
};

[[noreturn]] void serve(int out, int in) {
  // The clip first, while this process has no threads of its own.
  ostravane_testing::TempDir clips("ostravane-bench-preview");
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
      model.create(space, model.root(space), "take.webm", "file", {}, std::string("video/webm"));
  const std::string version = account.add_version(space, node);
  const auto manifest = gateway.manifest_of({gateway.store(bytes)});
  gateway.add_rendition(space, version, "proxy_start", manifest);
  // Queued for as long as the benchmark runs: the stream stays partial.
  media.script_media(space, version,
                     {{{"state", "queued"}, {"ahead", 3}, {"renditions", {"proxy_start"}}}},
                     manifest);
  std::ostringstream setup;
  setup << service.base_url() << '\n' << space << '\n' << node << '\n';
  ostravane_bench::hand_over_and_serve(out, in, setup.str());
}

// Runs `operation` on the main executor (the Qt event loop) to its end.
template <class T>
T await_main(boost::asio::awaitable<T> operation) {
  std::optional<T> out;
  QEventLoop loop;
  ostravane_app::spawn_main(
      [](auto op, std::optional<T>& out, QEventLoop& loop) -> boost::asio::awaitable<void> {
        out.emplace(co_await std::move(op));
        loop.quit();
      }(std::move(operation), out, loop));
  QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
  if (!out) loop.exec();
  check(out.has_value(), "a call of the core in 30 s");
  return std::move(*out);
}

// Seconds from open() to the first valid frame in the sink.
double preview_round(const std::shared_ptr<ostravane_bindings::OstravaneCore>& core,
                     const std::shared_ptr<ostravane_kit::Scheduler>& scheduler, const Setup& s) {
  ostravane_app::PreviewModel model(
      ostravane_app::PreviewServices{core, scheduler,
                                     [] { return ostravane_platform::make_qt_media_player(); }},
      s.space, s.node);
  QVideoSink sink;
  QEventLoop loop;
  QElapsedTimer clock;
  std::optional<double> first;
  QObject::connect(&sink, &QVideoSink::videoFrameChanged, &loop, [&](const QVideoFrame& frame) {
    if (first || !frame.isValid()) return;
    first = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    loop.quit();
  });
  QObject::connect(&model, &ostravane_app::PreviewModel::changed, &loop, [&] {
    if (model.show_failure()) loop.quit();
  });
  model.set_video_output(&sink);
  clock.start();
  model.appear();
  QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
  if (!first) loop.exec();
  if (!first) {
    std::cerr << "no first frame: " << model.failure().toStdString() << '\n';
    std::exit(1);
  }
  if (!model.partial()) {
    std::cerr << "the stream is not the partial one\n";
    std::exit(1);
  }
  model.disappear();
  return *first;
}

// Seconds of the reference over a fresh stream URL of the same file.
double reference_round(const std::shared_ptr<ostravane_bindings::OstravaneCore>& core,
                       const Setup& s) {
  auto stream = await_main(core->preview_stream(s.space, s.node, std::nullopt));
  check(stream && *stream && (**stream).partial, "a partial stream for the reference");
  const std::string command = "gst-launch-1.0 -q souphttpsrc location='" + (**stream).url +
                              "' ! decodebin ! fakesink num-buffers=1 >/dev/null 2>&1";
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double secs = ostravane_bench::seconds_since(start);
  check(rc == 0, "gst-launch-1.0's reference run");
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = std::stoi(argv[i + 1]);
  }
  const auto served = ostravane_bench::fork_serving(serve);
  if (!served) return 1;
  std::istringstream setup(ostravane_bench::read_all(served->from));
  Setup s;
  std::getline(setup, s.base);
  std::getline(setup, s.space);
  std::getline(setup, s.node);
  if (s.node.empty()) {
    std::cerr << "the double did not start (the clip needs gst-launch-1.0)\n";
    return 1;
  }

  ostravane_testing::XdgHome xdg;
  ostravane_platform::use_gstreamer_backend();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ostravane_platform::set_text_locale("en");
  auto main_executor = std::make_shared<ostravane_platform::QtMainExecutor>();
  ostravane_platform::MainExecutor::install(main_executor);
  ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
  auto made = ostravane_bindings::OstravaneCore::make(s.base, (xdg.root() / "core").string(),
                                                      ostravane_bench::signed_in_store(),
                                                      std::make_shared<ostravane_bench::Quiet>());
  check(made.has_value(), "the core");
  auto core = std::move(*made);
  check(await_main(core->pull(s.space)).has_value(), "the space's pull");
  auto scheduler = std::make_shared<ostravane_kit::MainQueueScheduler>();

  const double cold_mine = preview_round(core, scheduler, s);
  const double cold_theirs = reference_round(core, s);
  std::printf("  warm-up: PreviewModel %.3f s, gst-launch-1.0 %.3f s\n", cold_mine, cold_theirs);
  std::vector<double> mine, theirs, ratios;
  for (int round = 1; round <= rounds; ++round) {
    double m = 0, t = 0;
    if (round % 2 == 0) {
      t = reference_round(core, s);
      m = preview_round(core, scheduler, s);
    } else {
      m = preview_round(core, scheduler, s);
      t = reference_round(core, s);
    }
    mine.push_back(m);
    theirs.push_back(t);
    ratios.push_back(m / t);
    std::printf("  round %d: PreviewModel %.3f s, gst-launch-1.0 %.3f s\n", round, m, t);
  }
  std::printf(
      "first frame of the partial stream: PreviewModel::open() %.0f ms, gst-launch-1.0 "
      "souphttpsrc ! decodebin ! fakesink num-buffers=1 %.0f ms; ratio %.2f (median of the "
      "rounds' ratios %.2f; goal <= 2)\n",
      median(mine) * 1e3, median(theirs) * 1e3, median(mine) / median(theirs), median(ratios));
  core.reset();
  main_executor->stop();
  ::close(served->to);
  return 0;
}
