// An item lookup through the file provider extension while thumbnails
// render. A timed command, not a Google Benchmark.
//
// ProviderHost looks up one file through FileProviderExtension over the real
// core (OstravaneCore over libostravane_core.so, signed in through the token
// store on the file backend; the service double runs in a forked child):
// idle (the reference), while eight thumbnails render as the extension
// renders them after a create or a save (`upload_thumbnail_source` of eight
// 24-megapixel PNGs, made here), and, for comparison, while the same eight
// pictures render as tasks on the host's shared pool, where the extension
// rendered them before they had threads of their own. Each round times the
// first lookup after the eight pictures began, then looks the file up until
// they are done: the medians of both, the 99th percentile and the worst
// lookup of each phase. Goal: a lookup while the extension renders at most
// 2x the idle one.
//
//   ostravane_bench_fileprovider_thumbnails [--rounds N]

#include <QImage>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "bench_child.hpp"
#include "bench_extension.hpp"
#include "bench_util.hpp"
#include "ostravane_bindings/async.hpp"
#include "ostravane_fileprovider/extension.hpp"
#include "ostravane_kit/thumbnails.hpp"
#include "ostravane_platform/content_type.hpp"
#include "ostravane_platform/provider_host.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace op = ostravane_platform;
using Steady = std::chrono::steady_clock;

constexpr int kPictures = 8;

[[noreturn]] void serve(int out, int in) {
  ostravane_testing::ServiceDouble service(0, 4);
  ostravane_testing::ApiRoutes api(service);
  ostravane_testing::SpaceModel model(service, api);
  const std::string space = model.add_space("Stills");
  const std::string file =
      model.create(space, model.root(space), "Poster.png", "file", {}, "image/png");
  std::ostringstream setup;
  setup << service.base_url() << '\n' << space << '\n' << file << '\n';
  ostravane_bench::hand_over_and_serve(out, in, setup.str());
}

// A 6000 by 4000 PNG of gradients and noise: PNG has no scaled decoding, so
// every render decodes all 24 megapixels.
bool write_picture(const fs::path& path, unsigned seed) {
  QImage image(6000, 4000, QImage::Format_RGB32);
  std::mt19937 random(seed);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int noise = static_cast<int>(random() % 32);
      row[x] = qRgb((x * 255 / 6000 + noise) & 255, (y * 255 / 4000 + noise) & 255,
                    ((x + y) / 40 + noise) & 255);
    }
  }
  return image.save(QString::fromStdString(path.string()), "png", 100);
}

struct Phase {
  std::vector<double> first;    // the first lookup after the pictures began, each round
  std::vector<double> lookups;  // every lookup until they were done
  double render_secs = 0;
};

void print(const char* name, const Phase& p, double idle) {
  const double median = ostravane_bench::median(p.lookups);
  const double p99 = ostravane_bench::percentile(p.lookups, 0.99);
  const double worst = *std::max_element(p.lookups.begin(), p.lookups.end());
  std::printf("%-33s %6zu lookups  median %6.2f ms (%5.1fx)  p99 %7.2f ms  worst %7.2f ms", name,
              p.lookups.size(), median * 1e3, idle > 0 ? median / idle : 0, p99 * 1e3, worst * 1e3);
  if (!p.first.empty()) {
    const double first = ostravane_bench::median(p.first);
    std::printf("  first %7.2f ms (%6.1fx)  8 pictures in %.2f s", first * 1e3,
                idle > 0 ? first / idle : 0, p.render_secs);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = std::stoi(argv[i + 1]);
  }
  const auto served = ostravane_bench::fork_serving(serve);
  if (!served) return 1;
  std::istringstream setup(ostravane_bench::read_all(served->from));
  std::string base, space, file;
  std::getline(setup, base);
  std::getline(setup, space);
  std::getline(setup, file);
  if (file.empty()) return 1;

  const ostravane_bench::ExtensionProcess process(base);
  ostravane_testing::TempDir root("ostravane-bench-fp-thumbs");
  const fs::path pictures = root.path() / "pictures";
  fs::create_directories(pictures);
  std::vector<fs::path> sources;
  for (int i = 0; i < kPictures; ++i) {
    sources.push_back(pictures / ("still-" + std::to_string(i) + ".png"));
    ostravane_bench::check(write_picture(sources.back(), static_cast<unsigned>(i + 1)), "picture");
  }

  auto host = op::ProviderHost::start(
      {root.path() / "host", ostravane_fileprovider::FileProviderExtension::factory(),
       std::chrono::minutes(10),
       [](const std::string& breach) { std::cerr << "breach: " << breach << '\n'; }});
  std::promise<std::expected<void, op::ProviderError>> added;
  const op::DomainIdentifier domain(space);
  host->add(op::Domain{domain, "Stills"},
            [&](std::expected<void, op::ProviderError> r) { added.set_value(r); });
  ostravane_bench::check(added.get_future().get().has_value(), "domain");
  ostravane_bench::check(host->list(domain, op::ItemIdentifier::root_container()).has_value(),
                         "first listing");
  const op::ItemIdentifier item(file);

  auto lookup = [&] {
    const auto start = Steady::now();
    auto found = host->lookup(domain, item);
    const double secs = ostravane_bench::seconds_since(start);
    ostravane_bench::check(found.has_value(), "lookup");
    return secs;
  };
  // Looks the file up, one lookup after the other, until `done` holds.
  auto lookups_until = [&](const std::function<bool()>& done, Phase& phase) {
    const auto start = Steady::now();
    phase.first.push_back(lookup());
    phase.lookups.push_back(phase.first.back());
    while (!done()) phase.lookups.push_back(lookup());
    phase.render_secs += ostravane_bench::seconds_since(start);
  };

  // The extension's own object for the domain, as the host's renders after
  // a create: a node with a head version, a PNG type.
  auto ext = ostravane_fileprovider::FileProviderExtension::make(op::Domain{domain, "Stills"});
  ostravane_bench::check(ext->session() != nullptr, "extension session");
  ostravane_ffi::FfiNode node;
  node.id = file;
  node.space_id = space;
  node.name = "Poster.png";
  node.head_version_id = "ver_" + ostravane_bench::ulid('V', 1);
  // The extension gives each source a second name beside it and removes it
  // after the upload: the folder holds the eight sources again when all
  // are done.
  auto extension_done = [&] {
    return static_cast<int>(std::distance(fs::directory_iterator(pictures), {})) == kPictures;
  };

  Phase idle, extension, shared_pool;
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < 40; ++i) idle.lookups.push_back(lookup());

    for (const auto& source : sources) {
      ext->upload_thumbnail_source(source, node, op::ContentType::png());
    }
    lookups_until(extension_done, extension);

    std::atomic<int> rendered = 0;
    for (const auto& source : sources) {
      boost::asio::post(ostravane_bindings::HostExecutor::get(), [&rendered, source, &root] {
        if (auto png = ostravane_kit::Thumbnails::render_png(source, root.path())) {
          fs::remove(*png);
        }
        ++rendered;
      });
    }
    lookups_until([&] { return rendered == kPictures; }, shared_pool);
  }
  extension.render_secs /= rounds;
  shared_pool.render_secs /= rounds;

  const double idle_median = ostravane_bench::median(idle.lookups);
  std::printf("item lookup through the extension, %d rounds\n", rounds);
  print("idle (reference)", idle, idle_median);
  print("8 rendering, the extension's way", extension, idle_median);
  print("8 rendering on the host's pool", shared_pool, idle_median);
  std::printf("goal: a lookup while the extension renders at most 2x the idle one\n");
  std::fflush(stdout);
  ext.reset();
  host.reset();
  ::close(served->to);
  return 0;
}
