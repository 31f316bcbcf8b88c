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
#include "bench_partial_clip.hpp"
#include "bench_util.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app_preview/preview_model.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_bindings/ostravane_core.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/media_player.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace {

using ostravane_bench::check;
using ostravane_bench::median;

using Setup = ostravane_bench::PartialClip;

[[noreturn]] void serve(int out, int in) {
  ostravane_bench::serve_partial_clip(out, in, "ostravane-bench-preview", "take.webm");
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
  return ostravane_bench::gst_first_buffer_seconds((**stream).url);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = std::stoi(argv[i + 1]);
  }
  const auto served = ostravane_bench::fork_serving(serve);
  if (!served) return 1;
  const Setup s = ostravane_bench::read_partial_clip(served->from);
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
  const auto rounds_run = ostravane_bench::alternate_rounds(
      rounds, [&] { return preview_round(core, scheduler, s); },
      [&] { return reference_round(core, s); },
      [](int round, double m, double t) {
        std::printf("  round %d: PreviewModel %.3f s, gst-launch-1.0 %.3f s\n", round, m, t);
      });
  const std::vector<double>& mine = rounds_run.first;
  const std::vector<double>& theirs = rounds_run.second;
  std::vector<double> ratios;
  for (std::size_t i = 0; i < mine.size(); ++i) ratios.push_back(mine[i] / theirs[i]);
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
