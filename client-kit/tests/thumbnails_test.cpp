/*
 * Exercises thumbnail making from a source file to a 512-pixel PNG and on to the core's
 * put_rendition, using real files in temporary folders. Pictures are generated in memory, while
 * videos go through a shell script installed as a thumbnailer in the test's own XDG folders, which
 * can be made to succeed, fail, hang or wait for a release file. The first group calls render_png
 * directly; the second runs Thumbnails::upload against a FakeCore. Both check the output folder
 * afterwards, as no PNG may outlive a failure or a finished upload. The timing tests hold the
 * render threads with the waiting script before they queue more work.
 */
#include "ostravane_kit/thumbnails.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "ostravane_bindings/fake_core.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/umask.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace Thumbnails = ostravane_kit::Thumbnails;
using ostravane_platform::ContentType;
using ostravane_platform::ThumbnailGenerator;
using ostravane_testing::TempDir;
using ostravane_testing::write_file;
using ostravane_testing::XdgHome;

// A picture whose left half is red and right half blue, so that a turn shows.
QImage picture(int width, int height, QImage::Format format = QImage::Format_RGB32) {
  QImage image(width, height, format);
  // The whole picture is blue first and the left half is then painted over, so the colour border
  // lies at width / 2.
  image.fill(Qt::blue);
  QPainter painter(&image);
  painter.fillRect(0, 0, width / 2, height, Qt::red);
  return image;
}

// Encodes in memory, so that callers can cut the bytes short or splice a segment in before
// anything reaches the disk.
QByteArray encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// A JPEG with an Exif orientation tag right after the start marker.
QByteArray jpeg_with_orientation(const QImage& image, std::uint16_t orientation) {
  // The orientation is spliced into finished JPEG bytes, so the pixels themselves stay unturned
  // and only a reader that honours the tag sees the picture upright.
  QByteArray jpeg = encode(image, "jpg");
  // "MM" declares big-endian numbers, which is why the high byte comes first below; the 8 is the
  // offset of the directory that follows. Lengths are given explicitly because the literals
  // contain zero bytes, which would otherwise end them.
  QByteArray tiff("MM\0*\0\0\0\x08", 8);
  tiff += QByteArray("\0\x01", 2);                    // one entry
  tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8);  // orientation, short, 1
  // The value is a two-byte number in a four-byte field, so two zero bytes pad it after this.
  tiff += static_cast<char>(orientation >> 8);
  tiff += static_cast<char>(orientation & 0xff);
  tiff += QByteArray("\0\0", 2);
  tiff += QByteArray("\0\0\0\0", 4);  // no next directory
  QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
  // A segment's length counts its own two bytes but not the marker. Here the TIFF part has 26
  // bytes and the Exif prefix 6, so the length is 34.
  const int length = static_cast<int>(app1.size()) + 2;
  QByteArray segment("\xff\xe1", 2);
  segment += static_cast<char>(length >> 8);
  segment += static_cast<char>(length & 0xff);
  segment += app1;
  // The first two bytes are the start marker. The segment goes between them and the rest of the
  // file.
  return jpeg.left(2) + segment + jpeg.mid(2);
}

void write_bytes(const fs::path& path, const QByteArray& bytes) {
  // The length is passed along because encoded pictures contain zero bytes.
  write_file(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// Does not descend into subfolders, and the order is unspecified, so callers compare only counts,
// emptiness or a single entry.
std::vector<fs::path> listing(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& item : fs::directory_iterator(folder)) out.push_back(item.path());
  return out;
}

// A thumbnailer entry and its program, installed in the test's own XDG data
// folder for the MIME type video/mp4.
void install_thumbnailer(const XdgHome& xdg, const std::string& script) {
  // The entry passes "-s", the size, the input and the output in that order, so scripts find the
  // output path in $4. Calling this again replaces both program and entry, which lets one test
  // change the thumbnailer's behaviour between rows.
  const fs::path folder = xdg.data() / "thumbnailers";
  fs::create_directories(folder);
  // The space in the program's name makes the quotes in the Exec line necessary, so quoted program
  // paths are covered too.
  const fs::path program = xdg.root() / "bin" / "test thumbnailer";
  fs::create_directories(program.parent_path());
  write_file(program, "#!/bin/sh\n" + script + "\n");
  fs::permissions(program, fs::perms::owner_all);
  write_file(folder / "test.thumbnailer",
             "[Thumbnailer Entry]\nTryExec=" + program.string() + "\nExec=\"" + program.string() +
                 "\" -s %s %i %o\nMimeType=video/mp4;video/quicktime;\n");
}

// The system's MIME database, but none of its thumbnailers.
void without_system_thumbnailers(XdgHome& xdg) {
  // Only the MIME folder is linked in. A thumbnailer installed on the machine could otherwise take
  // the video rows and make the results depend on the host.
  const fs::path system_data = xdg.root() / "system-data";
  fs::create_directories(system_data);
  fs::create_directory_symlink("/usr/share/mime", system_data / "mime");
  xdg.set("XDG_DATA_DIRS", system_data);
}

struct Outcome {
  // When this is empty, a row expects no result and also an empty output folder.
  std::optional<QSize> size;  // of the PNG; nothing when none should be made
  bool alpha = false;
  std::optional<QColor> top_left;  // roughly, when the orientation matters
};

TEST(ThumbnailsTest, FileTable) {
  XdgHome xdg;
  without_system_thumbnailers(xdg);
  TempDir sources;
  // This 640 by 360 frame is what the video scripts copy out. Scaled to 512 wide it is 360 * 512 /
  // 640 = 288 high, the size the successful video row expects.
  const QByteArray fixture_png = encode(picture(640, 360), "png");
  write_bytes(sources / "frame.png", fixture_png);

  struct Case {
    const char* name;
    // Run inside the loop and not while the table is built, because the video rows share one
    // thumbnailer and the last one installed would otherwise serve them all.
    std::function<void()> make;  // writes the file and installs what it needs
    // Separate from the outcome: a damaged JPEG is still of a wanted type, although nothing can be
    // rendered from it.
    bool wanted;
    Outcome outcome;
  };
  const fs::path jpeg = sources / "turned.jpg";
  const fs::path alpha = sources / "alpha.png";
  const fs::path tall = sources / "tall.png";
  const fs::path truncated = sources / "truncated.jpg";
  const fs::path half = sources / "half.jpg";
  // The space would split an unquoted argument, and a shell that evaluated the name would run
  // `touch x`. The checks at the end look for both effects.
  const fs::path video = sources / "my clip; $(touch x).mp4";
  const fs::path text = sources / "notes.txt";
  const fs::path typeless = sources / "blob";
  const std::string args_log = (sources / "args").string();
  // The order matters: the first video row writes the file that the three after it reuse. Sizes
  // come from scaling the longer side to 512, so 250 by 1000 becomes 128 by 512. At 40 by 20000
  // the width works out at 1.02 and ends as 1, not 0.
  const std::vector<std::pair<fs::path, Case>> cases{
      // 1000 by 250, turned a quarter clockwise by its tag: 250 by 1000, red on top.
      {jpeg,
       {"jpeg with orientation",
        [&] { write_bytes(jpeg, jpeg_with_orientation(picture(1000, 250), 6)); },
        true,
        {QSize(128, 512), false, QColor(Qt::red)}}},
      {alpha,
       {"png with alpha",
        [&] {
          QImage image(800, 600, QImage::Format_ARGB32);
          // An opacity of 100 out of 255 is neither clear nor solid, so flattening the picture on
          // the way would show as a lost alpha channel.
          image.fill(QColor(0, 255, 0, 100));
          write_bytes(alpha, encode(image, "png"));
        },
        true,
        {QSize(512, 384), true, std::nullopt}}},
      {tall,
       {"very tall",
        [&] { write_bytes(tall, encode(picture(40, 20000), "png")); },
        true,
        {QSize(1, 512), false, std::nullopt}}},
      {truncated,
       {"jpeg cut within its header",
        [&] {
          // The first 200 bytes do not reach the picture data, so there is nothing to decode and
          // no PNG may appear.
          const QByteArray whole = encode(picture(1200, 900), "jpg");
          write_bytes(truncated, whole.left(200));
        },
        true,
        {std::nullopt, false, std::nullopt}}},
      // Cut within the picture data: the decoder keeps what arrived.
      {half,
       {"jpeg cut mid-scan",
        [&] {
          // The header with the full dimensions survives the cut, so the result keeps the 4:3
          // shape: 1200 by 900 becomes 512 by 384.
          const QByteArray whole = encode(picture(1200, 900), "jpg");
          write_bytes(half, whole.left(whole.size() / 2));
        },
        true,
        {QSize(512, 384), false, std::nullopt}}},
      {video,
       {"video through a thumbnailer",
        [&] {
          write_file(video, "not really a movie");
          // The script logs each argument on a line of its own before it copies the frame. Later
          // video scripts write no log, so it still describes this run when it is read after the
          // loop.
          install_thumbnailer(xdg, "printf '%s\\n' \"$@\" > '" + args_log + "'\nexec cp '" +
                                       (sources / "frame.png").string() + "' \"$4\"");
        },
        true,
        {QSize(512, 288), false, std::nullopt}}},
      {video,
       {"thumbnailer that hangs",
        [&] { install_thumbnailer(xdg, "exec sleep 600"); },
        true,
        {std::nullopt, false, std::nullopt}}},
      {video,
       {"thumbnailer that writes nothing",
        [&] { install_thumbnailer(xdg, "exit 0"); },
        true,
        {std::nullopt, false, std::nullopt}}},
      {video,
       {"thumbnailer that fails after writing",
        [&] {
          // The copy succeeds before the exit status says failure, so a complete output file
          // exists and still has to be discarded.
          install_thumbnailer(xdg, "cp '" + (sources / "frame.png").string() + "' \"$4\"; exit 3");
        },
        true,
        {std::nullopt, false, std::nullopt}}},
      {text, {"text file", [&] { write_file(text, "hello"); }, false, {}}},
      {typeless,
       {"no type",
        [&] { write_file(typeless, std::string("\x01\x02\x03\x00\xff", 5)); },
        false,
        {}}},
  };
  // Short enough that the script sleeping for 600 seconds costs the test 1.5 seconds, yet ample
  // for the scripts that just copy a file.
  const ThumbnailGenerator generator(
      ThumbnailGenerator::Limits{.time_limit = std::chrono::milliseconds(1500)});
  for (const auto& [file, c] : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before the type is looked up, since most rows create their file here.
    c.make();
    const auto type = ContentType::of_file(file);
    EXPECT_EQ(Thumbnails::wanted(type), c.wanted);
    // A new folder for each row, so that whatever is listed in it was left by this row's render.
    TempDir out;
    const auto png = Thumbnails::render_png(file, out.path(), generator);
    // Failing includes cleaning up: a half-written or rejected output would show in the listing.
    if (!c.outcome.size) {
      EXPECT_FALSE(png.has_value());
      EXPECT_TRUE(listing(out.path()).empty());
      continue;
    }
    ASSERT_TRUE(png.has_value());
    // The returned path must be the only entry, so no intermediate file may remain beside it.
    EXPECT_EQ(listing(out.path()), std::vector<fs::path>{*png});
    EXPECT_EQ(png->extension(), ".png");
    EXPECT_EQ(png->stem().string().size(), 36u);  // a UUID
    QImageReader reader(QString::fromStdString(png->string()));
    EXPECT_EQ(reader.format(), "png");
    const QImage image = reader.read();
    EXPECT_EQ(image.size(), *c.outcome.size);
    EXPECT_LE(image.width(), Thumbnails::kMaxPixels);
    EXPECT_LE(image.height(), Thumbnails::kMaxPixels);
    EXPECT_EQ(image.hasAlphaChannel(), c.outcome.alpha);
    if (c.outcome.top_left) {
      // Samples the middle near the top edge. Turned correctly, red is on top; without the turn
      // this column would fall in the blue right half, and turned the other way blue would be on
      // top. The bounds are loose because JPEG coding and scaling shift colours a little.
      const QColor seen = image.pixelColor(image.width() / 2, 2);
      EXPECT_GT(seen.red(), 200) << seen.name().toStdString();
      EXPECT_LT(seen.blue(), 60) << seen.name().toStdString();
    }
  }
  // The program got the path as one argument, nothing of it run by a shell.
  EXPECT_EQ(ostravane_testing::read_file(args_log).substr(0, 7), "-s\n512\n");
  // The full path followed by a line break proves it arrived as one argument: split at its spaces,
  // it would be spread over several log lines.
  EXPECT_NE(ostravane_testing::read_file(args_log).find(video.string() + "\n"), std::string::npos);
  // A relative `touch x` would act in the working directory of the process that ran it, so both
  // likely folders are checked.
  EXPECT_FALSE(fs::exists(sources / "x"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST(ThumbnailsTest, ThumbnailerOutputIsBounded) {
  XdgHome xdg;
  without_system_thumbnailers(xdg);
  TempDir sources;
  const QByteArray frame = encode(picture(640, 360), "png");
  write_bytes(sources / "frame.png", frame);
  write_file(sources / "clip.mp4", "not really a movie");
  install_thumbnailer(xdg, "exec cp '" + (sources / "frame.png").string() + "' \"$4\"");
  // The two bounds lie on either side of the frame's exact size: one byte less refuses the output,
  // while an output exactly as large as the bound is accepted.
  for (const std::uint64_t bound :
       {static_cast<std::uint64_t>(frame.size()) - 1, static_cast<std::uint64_t>(frame.size())}) {
    SCOPED_TRACE(bound);
    // The other limits keep their defaults, so the byte bound alone decides between the two runs.
    ThumbnailGenerator::Limits limits;
    limits.max_output_bytes = bound;
    TempDir out;
    const auto png =
        Thumbnails::render_png(sources / "clip.mp4", out.path(), ThumbnailGenerator(limits));
    EXPECT_EQ(png.has_value(), bound >= static_cast<std::uint64_t>(frame.size()));
    // A refused output must be gone as well, not merely left unreported.
    EXPECT_EQ(listing(out.path()).size(), png ? 1u : 0u);
  }
}

// Images, video, audio, PDF and presentations are wanted; plain text, archives and folders are
// not. No file is needed, as the types are built from their names.
TEST(ThumbnailsTest, WantedTypes) {
  struct Case {
    const char* mime;
    bool wanted;
  };
  for (const Case& c :
       {Case{"image/jpeg", true}, Case{"image/svg+xml", true}, Case{"video/quicktime", true},
        Case{"audio/mpeg", true}, Case{"application/pdf", true},
        Case{"application/vnd.openxmlformats-officedocument.presentationml."
             "presentation",
             true},
        Case{"text/plain", false}, Case{"application/zip", false},
        Case{"inode/directory", false}}) {
    EXPECT_EQ(Thumbnails::wanted(ContentType::from_mime(c.mime)), c.wanted) << c.mime;
  }
  // A file without a known type is a valid input and simply counts as unwanted.
  EXPECT_FALSE(Thumbnails::wanted(std::nullopt));
  EXPECT_FALSE(Thumbnails::wanted(ContentType::folder()));
}

TEST(ThumbnailsTest, ThePngIsTheOwnersAloneWhateverTheUmask) {
  TempDir dir;
  write_bytes(dir / "a.png", encode(picture(64, 64), "png"));
  // With a umask of zero nothing is stripped from the mode a file is created with, so the 0600
  // below has to come from render_png itself.
  const ostravane_testing::Umask open(0);
  const auto png = Thumbnails::render_png(dir / "a.png", dir.path());
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(ostravane_testing::mode_of(png->c_str()), 0600u);
}

TEST(ThumbnailsTest, UnwritableFolderLeavesNothing) {
  TempDir dir;
  write_bytes(dir / "a.png", encode(picture(64, 64), "png"));
  // The output folder has to exist already: it is not created, and the call reports the failure as
  // an empty result.
  EXPECT_FALSE(Thumbnails::render_png(dir / "a.png", dir / "missing"));
  // Not even the superuser may create files here.
  EXPECT_FALSE(Thumbnails::render_png(dir / "a.png", "/proc"));
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  // The superuser is not held back by permission bits and could write here, so this check applies
  // to other users only.
  if (::geteuid() != 0) {
    EXPECT_FALSE(Thumbnails::render_png(dir / "a.png", locked));
  }
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_TRUE(listing(locked).empty() || ::geteuid() == 0);
}

// ---- Upload -------------------------------------------------------------------

namespace asio = boost::asio;
using ostravane_bindings::CallError;
using ostravane_bindings::CallResult;
using ostravane_bindings::FakeCore;
using ostravane_ffi::FfiError;

// Runs the upload to its end on an executor of the test's own.
void run_upload(asio::awaitable<void> upload) {
  // There is no work guard, so run() returns by itself when the upload has finished. This suits a
  // single upload; tests that act while one is under way run the context on a second thread.
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(upload), asio::use_future);
  io.run();
  // Rethrows an exception that escaped the upload, which would otherwise go unnoticed.
  done.get();
}

// What `put_rendition` found at the path it was given, while it ran.
struct Seen {
  std::vector<std::string> path;  // space, version, kind, path, mime
  // Read during the call, because the file is removed by the time the upload has ended.
  QSize size;
};

TEST(ThumbnailsUpload, PutsThePngAndRemovesItWhateverTheCoreSays) {
  TempDir sources;
  const fs::path jpeg = sources / "photo.jpg";
  write_bytes(jpeg, encode(picture(1200, 900), "jpg"));
  const fs::path cut = sources / "cut.jpg";
  // Cut within the header, so the type is wanted but the render yields nothing.
  write_bytes(cut, encode(picture(1200, 900), "jpg").left(200));
  const fs::path text = sources / "notes.txt";
  write_file(text, "hello");

  struct Case {
    const char* name;
    fs::path file;
    std::optional<ContentType> type;
    // An expected refusal by the core and an expected absence of a call are different things: the
    // first holds an error, the second holds nothing.
    std::optional<CallResult<void>> answer;  // none: the core is not called
  };
  const Case cases[] = {
      {"uploaded", jpeg, ContentType::of_file(jpeg), CallResult<void>()},
      {"upload fails", jpeg, ContentType::of_file(jpeg),
       std::unexpected(CallError(FfiError(FfiError::Case::NotFound, "not found: ver_1")))},
      {"unwanted type", text, ContentType::of_file(text), std::nullopt},
      {"no type", jpeg, std::nullopt, std::nullopt},
      {"nothing renders", cut, ContentType::of_file(cut), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    FakeCore core;
    std::optional<Seen> seen;
    // The file is inspected here and not after the upload, when the folder is expected to be empty
    // again.
    core.ops.put_rendition.handle([&](const std::string& space, const std::string& version,
                                      const std::string& kind, const std::string& path,
                                      const std::string& mime) {
      seen = Seen{{space, version, kind, path, mime},
                  QImageReader(QString::fromStdString(path)).size()};
      // The fallback only lets a call that should not have happened complete; the count below then
      // reports it.
      return c.answer.value_or(CallResult<void>());
    });
    run_upload(Thumbnails::upload(core, "sp_1", "ver_1", c.file, c.type, folder.path(),
                                  ThumbnailGenerator()));
    EXPECT_EQ(core.ops.put_rendition.count(), c.answer ? 1u : 0u);
    // Holds for each row: after success, after the core's error, and when no PNG was made.
    EXPECT_TRUE(listing(folder.path()).empty());
    if (!c.answer) continue;
    ASSERT_TRUE(seen.has_value());
    const fs::path png = seen->path[3];
    EXPECT_EQ(seen->path,
              (std::vector<std::string>{"sp_1", "ver_1", "thumb", png.string(), "image/png"}));
    EXPECT_EQ(png.parent_path(), folder.path());
    EXPECT_EQ(png.extension(), ".png");
    // The core is handed the scaled picture, not the source: 1200 by 900 fits into 512 as 512 by
    // 384.
    EXPECT_EQ(seen->size, QSize(512, 384));
  }
}

// Two uploads at once render two PNGs under two names; each goes when its
// upload ends.
TEST(ThumbnailsUpload, TwoAtOnceUseTwoNames) {
  TempDir sources;
  TempDir folder;
  const fs::path jpeg = sources / "photo.jpg";
  write_bytes(jpeg, encode(picture(300, 200), "jpg"));
  FakeCore core;
  core.ops.put_rendition.answer(CallResult<void>());
  core.ops.put_rendition.answer(CallResult<void>());
  // Closed before either upload starts, so both calls are caught inside the core while their PNGs
  // still exist.
  core.ops.put_rendition.gate().close();

  asio::io_context io;
  // Keeps run() from returning while the context has nothing to do, for instance before the first
  // upload is picked up.
  auto work = asio::make_work_guard(io);
  std::vector<std::future<void>> done;
  for (const char* version : {"ver_1", "ver_2"}) {
    done.push_back(
        asio::co_spawn(io,
                       Thumbnails::upload(core, "sp_1", version, jpeg, ContentType::of_file(jpeg),
                                          folder.path(), ThumbnailGenerator()),
                       asio::use_future));
  }
  std::thread runner([&] { io.run(); });
  // Two waiting calls mean that both renders are done and neither upload has reached its cleanup,
  // the one moment when both files can be compared.
  ASSERT_TRUE(
      ostravane_testing::eventually([&] { return core.ops.put_rendition.gate().waiting() == 2; }));
  const auto calls = core.ops.put_rendition.calls();
  ASSERT_EQ(calls.size(), 2u);
  const fs::path first = std::get<3>(calls[0]);
  const fs::path second = std::get<3>(calls[1]);
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
  EXPECT_EQ(listing(folder.path()).size(), 2u);

  core.ops.put_rendition.gate().open();
  for (auto& d : done) d.get();
  // The guard has to go before the join, as run() would not return while it is held.
  work.reset();
  runner.join();
  EXPECT_TRUE(listing(folder.path()).empty());
}

// A thumbnailer that notes its start in `started`, waits until `release`
// exists and then writes `frame`.
std::string held_thumbnailer(const fs::path& started, const fs::path& release,
                             const fs::path& frame) {
  // Starts are appended, so the number of lines is the number of runs. The script ends by copying
  // to $4, the output path, and once `release` exists later runs pass straight through.
  return "echo started >> '" + started.string() + "'\nwhile [ ! -e '" + release.string() +
         "' ]; do sleep 0.01; done\nexec cp '" + frame.string() + "' \"$4\"";
}

// Gives 0 for a file that does not exist yet, so it can be polled before the first thumbnailer has
// started.
std::size_t lines_in(const fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// A picture still rendering at its time limit is not waited for: the upload
// ends with no core call, and the render thread is free again once the
// thumbnailer ends (its late PNG goes).
TEST(ThumbnailsUpload, APicturePastItsTimeLimitIsNotWaitedFor) {
  XdgHome xdg;
  without_system_thumbnailers(xdg);
  TempDir sources;
  TempDir folder;
  write_bytes(sources / "frame.png", encode(picture(640, 360), "png"));
  const fs::path started = sources / "started";
  const fs::path release = sources / "release";
  install_thumbnailer(xdg, held_thumbnailer(started, release, sources / "frame.png"));
  const fs::path video = sources / "take.mp4";
  write_file(video, "not really a movie");
  FakeCore core;
  // One answer is enough: the first upload must not reach the core, so only the second one uses
  // it.
  core.ops.put_rendition.answer(CallResult<void>());

  // The thumbnailer itself may run for ten minutes.
  ThumbnailGenerator::Limits patient;
  // Far longer than the 200 ms given to the upload below, so it is the upload's own limit that
  // ends the wait and not the generator stopping the script.
  patient.time_limit = std::chrono::minutes(10);
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  auto waited = asio::co_spawn(
      io,
      Thumbnails::upload(core, "sp_1", "ver_1", video, ContentType::of_file(video), folder.path(),
                         ThumbnailGenerator(patient), std::chrono::milliseconds(200)),
      asio::use_future);
  // Thirty seconds leaves room for a slow machine and is still far below the ten minutes the
  // script may run.
  EXPECT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the upload waited past the time limit";
  // One start shows that the render had begun and was abandoned midway, not merely left in the
  // queue.
  EXPECT_EQ(lines_in(started), 1u);
  EXPECT_FALSE(fs::exists(release)) << "the thumbnailer still runs";
  EXPECT_EQ(core.ops.put_rendition.count(), 0u);

  write_file(release, "");
  waited.get();
  work.reset();
  runner.join();
  // The release file stays in place, so this script finishes at once. Success here shows that the
  // render threads still take work after the abandoned picture.
  run_upload(Thumbnails::upload(core, "sp_1", "ver_2", video, ContentType::of_file(video),
                                folder.path(), ThumbnailGenerator()));
  EXPECT_EQ(lines_in(started), 2u);
  ASSERT_EQ(core.ops.put_rendition.count(), 1u);
  EXPECT_EQ(std::get<1>(core.ops.put_rendition.calls()[0]), "ver_2");
  // Polled, because the late PNG belongs to an upload that has already ended and there is no
  // future left to wait on for its removal.
  EXPECT_TRUE(ostravane_testing::eventually([&] { return listing(folder.path()).empty(); }));
}

// The time limit runs from the queueing on: with every render thread held
// by a hung thumbnailer, a queued picture's upload still ends at its time
// limit, and its job, once a thread takes it, renders nothing.
TEST(ThumbnailsUpload, HungRendersDoNotHoldAQueuedOnePastItsTimeLimit) {
  XdgHome xdg;
  without_system_thumbnailers(xdg);
  TempDir sources;
  TempDir folder;
  write_bytes(sources / "frame.png", encode(picture(64, 36), "png"));
  const fs::path started = sources / "started";
  const fs::path release = sources / "release";
  install_thumbnailer(xdg, held_thumbnailer(started, release, sources / "frame.png"));
  const fs::path video = sources / "take.mp4";
  write_file(video, "not really a movie");
  FakeCore core;
  // A handler serves any number of calls, which fits here because the held uploads reach the core
  // too once they are released.
  core.ops.put_rendition.handle([](auto&&...) { return CallResult<void>(); });

  ThumbnailGenerator::Limits patient;
  patient.time_limit = std::chrono::minutes(10);
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  // The generator's limit is ten minutes for each upload started here; only the upload's own limit
  // differs between the held ones and the queued one.
  auto start = [&](const std::string& version, std::chrono::milliseconds time_limit) {
    return asio::co_spawn(
        io,
        Thumbnails::upload(core, "sp_1", version, video, ContentType::of_file(video), folder.path(),
                           ThumbnailGenerator(patient), time_limit),
        asio::use_future);
  };
  std::vector<std::future<void>> hung;
  for (unsigned i = 0; i < Thumbnails::kRenderThreads; ++i) {
    hung.push_back(start("ver_hung_" + std::to_string(i), std::chrono::minutes(10)));
  }
  // Each thread must be occupied before the next upload starts, or that one could find a free
  // thread and never be queued.
  ASSERT_TRUE(ostravane_testing::eventually(
      [&] { return lines_in(started) == Thumbnails::kRenderThreads; }));
  auto queued = start("ver_queued", std::chrono::milliseconds(200));
  EXPECT_EQ(queued.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the queued picture was waited for behind the hung ones";
  // No further start: the queued picture ran out of time without its thumbnailer being launched.
  EXPECT_EQ(lines_in(started), Thumbnails::kRenderThreads);

  write_file(release, "");
  for (auto& h : hung) h.get();
  queued.get();
  // Behind the late job, a picture is made as ever; the late one never is.
  run_upload(Thumbnails::upload(core, "sp_1", "ver_after", video, ContentType::of_file(video),
                                folder.path(), ThumbnailGenerator()));
  work.reset();
  runner.join();
  // One start for each held picture and one for the last upload. The expired job adds none,
  // although a thread was free to take it by then.
  EXPECT_EQ(lines_in(started), Thumbnails::kRenderThreads + 1);
  // Collected into a set because the released uploads may reach the core in any order.
  std::set<std::string> versions;
  for (const auto& call : core.ops.put_rendition.calls()) versions.insert(std::get<1>(call));
  EXPECT_FALSE(versions.contains("ver_queued"));
  EXPECT_TRUE(versions.contains("ver_after"));
  EXPECT_TRUE(ostravane_testing::eventually([&] { return listing(folder.path()).empty(); }));
}

// The render threads are few and their queue bounded: with every thread
// busy and the queue full, one more picture is not made (its upload ends at
// once), and the others are all made once the thumbnailer goes on.
TEST(ThumbnailsUpload, BeyondTheQueuesBoundAPictureIsNotMade) {
  XdgHome xdg;
  without_system_thumbnailers(xdg);
  TempDir sources;
  TempDir folder;
  write_bytes(sources / "frame.png", encode(picture(64, 36), "png"));
  const fs::path started = sources / "started";
  const fs::path release = sources / "release";
  install_thumbnailer(xdg, held_thumbnailer(started, release, sources / "frame.png"));
  const fs::path video = sources / "take.mp4";
  write_file(video, "not really a movie");
  FakeCore core;
  // The most pictures that can be in hand at once: one on each render thread plus a full queue.
  const std::size_t taken = Thumbnails::kRenderThreads + Thumbnails::kMaxWaitingRenders;
  // Exactly as many answers as pictures that should be made, so the refused one has none set aside
  // for it.
  for (std::size_t i = 0; i < taken; ++i) core.ops.put_rendition.answer(CallResult<void>());

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  auto start = [&](const std::string& version) {
    return asio::co_spawn(
        io,
        Thumbnails::upload(core, "sp_1", version, video, ContentType::of_file(video), folder.path(),
                           ThumbnailGenerator()),
        asio::use_future);
  };
  std::vector<std::future<void>> done;
  for (unsigned i = 0; i < Thumbnails::kRenderThreads; ++i) {
    done.push_back(start("ver_" + std::to_string(i)));
  }
  // The threads have to empty the queue of these first pictures before it is filled. Otherwise
  // they would still take up places in it, and one of the next batch could be refused instead of
  // the last upload.
  ASSERT_TRUE(ostravane_testing::eventually(
      [&] { return lines_in(started) == Thumbnails::kRenderThreads; }));
  for (std::size_t i = Thumbnails::kRenderThreads; i < taken; ++i) {
    done.push_back(start("ver_" + std::to_string(i)));
  }
  // Started after the others have claimed every thread and waiting place, so this is the one that
  // finds no room.
  auto refused = start("ver_beyond");
  EXPECT_EQ(refused.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the picture beyond the bound waited for a thread";
  // The refused upload ended while the others were still held, so its end owes nothing to a thread
  // becoming free.
  EXPECT_EQ(core.ops.put_rendition.count(), 0u);
  EXPECT_EQ(lines_in(started), Thumbnails::kRenderThreads) << "only the threads' pictures began";

  write_file(release, "");
  // These get no short limit of their own, so each one is expected to finish once the scripts go
  // on.
  for (auto& d : done) d.get();
  refused.get();
  work.reset();
  runner.join();
  EXPECT_EQ(core.ops.put_rendition.count(), taken);
  for (const auto& call : core.ops.put_rendition.calls()) {
    EXPECT_NE(std::get<1>(call), "ver_beyond");
  }
  // One start for each accepted picture, so the refused one was not rendered late either.
  EXPECT_EQ(lines_in(started), taken);
  // No polling is needed, since each upload that made a PNG has been waited for and removes it
  // before it ends.
  EXPECT_TRUE(listing(folder.path()).empty());
}

}  // namespace
