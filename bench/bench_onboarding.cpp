// One frame of the sign-in pages' dot field on 1000 × 700, as the software
// renderer paints the item (its picture into an image of the item's size:
// the 2,800 dots placed and drawn), against the same 2,800 ellipses, placed
// beforehand, drawn by QPainter into a QImage, in the same run. `ratio` is
// ours over the reference, `frame_ms` ours per frame. Goals: `ratio` at
// most 1.25 and `frame_ms` under 8.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "ostravane_app_onboarding/dot_field.hpp"

namespace {

using Clock = std::chrono::steady_clock;

QGuiApplication& app() {
  static int argc = 1;
  static char name[] = "bench_onboarding";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QGuiApplication(argc, argv);
  }();
  return *instance;
}

void BM_DotFieldFrame(benchmark::State& state) {
  (void)app();
  const QSize size(1000, 700);
  const QColor accent(47, 107, 255);
  QImage ours(size, QImage::Format_ARGB32_Premultiplied);
  QImage reference(size, QImage::Format_ARGB32_Premultiplied);
  // The reference's ellipses and colours, fixed before the clock runs.
  struct Ellipse {
    QRectF rect;
    QColor colour;
  };
  std::vector<Ellipse> ellipses;
  for (const auto& dot : ostravane_app::dot_field(size.width(), size.height(), 1234.5)) {
    QColor c = dot.band == 0 ? accent : ostravane_app::dot_field_grey();
    c.setAlphaF(static_cast<float>(dot.a));
    ellipses.push_back({QRectF(dot.x, dot.y, dot.d, dot.d), c});
  }
  Clock::duration ours_time{}, reference_time{};
  double t = 1234.5;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      ours.fill(Qt::transparent);
      QPainter painter(&ours);
      ostravane_app::DotFieldItem::draw(painter, size, t, 1, accent);
    }
    ours_time += Clock::now() - start;
    start = Clock::now();
    {
      reference.fill(Qt::transparent);
      QPainter painter(&reference);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      for (const auto& e : ellipses) {
        painter.setBrush(e.colour);
        painter.drawEllipse(e.rect);
      }
    }
    reference_time += Clock::now() - start;
    t += 0.05;
    benchmark::DoNotOptimize(ours.constBits());
    benchmark::DoNotOptimize(reference.constBits());
  }
  const double n = static_cast<double>(state.iterations());
  const double ours_ms = std::chrono::duration<double, std::milli>(ours_time).count() / n;
  const double reference_ms = std::chrono::duration<double, std::milli>(reference_time).count() / n;
  state.counters["frame_ms"] = ours_ms;
  state.counters["reference_ms"] = reference_ms;
  state.counters["ratio"] = reference_ms > 0 ? ours_ms / reference_ms : 0;
}
BENCHMARK(BM_DotFieldFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
