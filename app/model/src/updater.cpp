/*
 * Asks the server's release feed for a newer version, keeps the one offered in available_, and on
 * request downloads it, checks its digest and opens or shows the file. check() and update() run on
 * the main executor, while Net does network and file work on a thread of its own and results are
 * posted back. The shared flag alive_ is turned off by the destructor, and posted results look at
 * it before they touch the updater. Listeners learn of new values through changes().
 */
#include "ostravane_app/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app/update_digest.hpp"
#include "ostravane_kit/server.hpp"
#include "ostravane_platform/log.hpp"

namespace ostravane_app {

namespace fs = std::filesystem;

namespace {

// What the feed answered: nothing (the transport's error), or a status and
// the body read up to its bound.
struct FeedAnswer {
  std::optional<int> status;
  std::string body;
  // Set once the body passes kFeedLimit; check() then refuses the answer without decoding it.
  bool oversize = false;
  std::string error;
};

// A saved file comes with an empty message. `verified` is true only when a published digest
// matched, so a file can be saved and still be unverified.
struct DownloadOutcome {
  std::optional<fs::path> saved;  // none when it failed
  bool verified = false;
  std::string message;
};

std::string lower(std::string text) {
  // The unsigned char matters: tolower is undefined for the negative values a plain char can hold.
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The version becomes part of a file name, so separators and a leading dot are refused:
// 1.2.0-beta+3 passes, ../x and an empty text don't.
bool plain_version(const std::string& v) {
  if (v.empty() || v.size() > 64 || v.front() == '.') return false;
  return std::ranges::all_of(v, [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '.' || c == '_' || c == '+' || c == '-';
  });
}

// The extension of the URL's last path segment, without its dot.
std::string url_extension(const std::string& url) {
  // Taking the path first drops the query, so a URL that ends in app.dmg?x=1 gives dmg. The case
  // is kept as it is.
  const QString path = QUrl(QString::fromStdString(url)).path();
  const auto ext = fs::path(path.toStdString()).filename().extension().string();
  return ext.empty() ? std::string() : ext.substr(1);
}

// Resumes the awaiting coroutine on its own executor with what `start`'s
// callback (from any thread) hands over; dropped unrun once `alive` is off.
template <class Result, class Start>
boost::asio::awaitable<Result> await_result(std::shared_ptr<bool> alive, Start start) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
      [alive, start = std::move(start)](auto handler) mutable {
        // Read before the next line moves the handler away.
        auto executor = boost::asio::get_associated_executor(handler);
        // The handler can be moved but not copied, while std::function needs a copyable callable;
        // the shared pointer bridges the two.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        start([executor, held, alive](Result result) mutable {
          boost::asio::post(executor, [held, alive, result = std::move(result)]() mutable {
            // The flag is read on the coroutine's executor, not on the thread that delivered the
            // result. When it is off, the handler is released without being called and the
            // coroutine does not resume.
            if (*alive) std::move (*held)(std::move(result));
          });
        });
      },
      boost::asio::use_awaitable);
}

}  // namespace

// The updater's thread, with the one network access manager made on it.
struct Updater::Net {
  QThread thread;
  std::unique_ptr<QObject> context;  // lives on `thread`
  // Made by nam() at first use, on `thread`, because a network access manager must be used on the
  // thread it belongs to.
  QNetworkAccessManager* manager = nullptr;
  std::set<QNetworkReply*> replies;  // on `thread` only

  Net() {
    thread.setObjectName("Updater");
    thread.start();
    context = std::make_unique<QObject>();
    // Work queued to `context` runs on the thread it belongs to, which is why it is moved there.
    context->moveToThread(&thread);
  }

  // Returns at once. Queued work runs one piece after another on `thread`, so `manager` and
  // `replies` need no lock.
  void run(std::function<void()> work) {
    QMetaObject::invokeMethod(context.get(), std::move(work), Qt::QueuedConnection);
  }

  QNetworkAccessManager& nam() {
    if (manager == nullptr) {
      // This setting holds for the whole application, not just for this manager.
      QNetworkProxyFactory::setUseSystemConfiguration(true);
      manager = new QNetworkAccessManager(context.get());
      manager->setCache(nullptr);
    }
    return *manager;
  }

  // Aborts what is in flight (each reply ends as a failure) and ends the thread.
  void stop() {
    // Waits until the thread has done this, so a call from that thread itself would deadlock. Each
    // abort() emits finished, whose handler takes the reply out of `replies`; that is how the loop
    // comes to an end.
    QMetaObject::invokeMethod(
        context.get(),
        [this] {
          while (!replies.empty()) (*replies.begin())->abort();
          // Deleted here, while its own thread still runs, not later with its parent `context`.
          delete manager;
          manager = nullptr;
        },
        Qt::BlockingQueuedConnection);
    // The thread must have ended before `context` is destroyed, since it is destroyed from another
    // thread.
    thread.quit();
    thread.wait();
    context.reset();
  }

  void fetch_feed(QUrl url, std::string agent, std::function<void(FeedAnswer)> done) {
    run([this, url = std::move(url), agent = std::move(agent), done = std::move(done)] {
      QNetworkRequest request(url);
      request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                           QNetworkRequest::AlwaysNetwork);
      request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
      // Qt's transfer timeout counts the time without any bytes, so a slow answer that keeps
      // arriving is not cut off.
      request.setTransferTimeout(static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(kCheckTimeout).count()));
      request.setRawHeader("User-Agent", QByteArray::fromStdString(agent));
      QNetworkReply* reply = nam().get(request);
      replies.insert(reply);
      auto answer = std::make_shared<FeedAnswer>();
      QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, answer] {
        if (answer->oversize) return;
        // Reads at most one byte past the limit, which is enough to tell a full body from one too
        // long. With 10 bytes left, up to 11 are read.
        const QByteArray bytes = reply->read(
            static_cast<qint64>(kFeedLimit + 1 - std::min(answer->body.size(), kFeedLimit)));
        answer->body.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        if (answer->body.size() > kFeedLimit) {
          // Set before abort(), whose finished handler can run at once and must not read any more
          // of the body.
          answer->oversize = true;
          reply->abort();
        }
      });
      QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, answer, done] {
        replies.erase(reply);
        // The reply is still emitting its signal here, so it can't be deleted directly.
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) answer->status = status.toInt();
        if (!answer->oversize && answer->status) {
          // Takes what arrived after the last readyRead, under the same bound.
          const QByteArray rest = reply->read(
              static_cast<qint64>(kFeedLimit + 1 - std::min(answer->body.size(), kFeedLimit)));
          answer->body.append(rest.constData(), static_cast<std::size_t>(rest.size()));
          answer->oversize = answer->body.size() > kFeedLimit;
        }
        // Any HTTP status counts as an answer, a 500 too; the transport's error is kept only when
        // there was none.
        if (!answer->status) answer->error = reply->errorString().toStdString();
        done(std::move(*answer));
      });
    });
  }

  struct Download {
    QUrl url;
    fs::path folder;
    std::string name;
    std::string digest;  // lower-cased; empty: none published
    std::function<void(double)> progress;
    std::function<void(DownloadOutcome)> done;
  };

  void download(Download job) {
    run([this, job = std::move(job)]() mutable { start_download(std::move(job)); });
  }

  // Runs on the updater's thread. The body goes to a temporary file, which gets its final name
  // only after the status, length and digest checks have passed. Failures reach the caller through
  // job.done, with no saved path.
  void start_download(Download job) {
    // Only for failures before `job` moves into Run; the finished handler has its own version,
    // which also removes the temporary file.
    auto fail = [&job](std::string message) {
      job.done(DownloadOutcome{std::nullopt, false, std::move(message)});
    };
    std::error_code ec;
    fs::create_directories(job.folder, ec);
    if (ec) return fail(ec.message());
    // Beside the destination, so that the final rename stays within one
    // file system.
    std::string temp = (job.folder / ".Ostravane-download-XXXXXX").string();
    // mkostemp fills in the X's inside `temp` itself, so the string holds the real name
    // afterwards. O_CLOEXEC keeps programs started meanwhile from inheriting the file.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(std::error_code(errno, std::generic_category()).message());

    // Shared by the reply's handlers and alive as long as one of them is. The destructor closes
    // the file if no handler did; a closed one is marked with -1 so it isn't closed twice.
    struct Run {
      Download job;
      fs::path temp;
      int fd = -1;
      UpdateDigest sha;
      std::uint64_t received = 0;
      std::optional<std::uint64_t> announced;
      std::optional<int> status;
      std::string write_error;
      ~Run() {
        if (fd >= 0) ::close(fd);
      }
    };
    auto run = std::make_shared<Run>();
    run->job = std::move(job);
    run->temp = temp;
    run->fd = fd;

    QNetworkRequest request(run->job.url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kStallTimeout).count()));
    QNetworkReply* reply = nam().get(request);
    // At most 1 MiB waits in memory; when the disk is slower than the network, the transfer is
    // held back instead of the buffer growing.
    reply->setReadBufferSize(1 << 20);
    replies.insert(reply);

    // The headers come before the body, so the status and length are known when the first chunk is
    // handled.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, run] {
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      if (status.isValid()) run->status = status.toInt();
      const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
      if (length.isValid() && length.toLongLong() >= 0) {
        run->announced = static_cast<std::uint64_t>(length.toLongLong());
      }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, run] {
      // An error page is not written to the file. The finished handler turns the status into the
      // message.
      if (run->status && *run->status != 200) {
        reply->abort();
        return;
      }
      QByteArray chunk;
      while (reply->bytesAvailable() > 0) {
        chunk = reply->read(static_cast<qint64>(kDownloadChunk));
        if (chunk.isEmpty()) break;
        const auto size = static_cast<std::uint64_t>(chunk.size());
        // Checked before writing, so the file can't outgrow the limit or the announced length:
        // with 90 of 100 bytes received, a chunk of 20 ends the download.
        if (run->received + size > kDownloadLimit ||
            (run->announced && run->received + size > *run->announced)) {
          reply->abort();
          return;
        }
        const char* at = chunk.constData();
        std::size_t left = static_cast<std::size_t>(chunk.size());
        while (left > 0) {
          // write may take fewer bytes than offered, so the loop goes on with the rest. An
          // interrupted call is simply repeated.
          const ssize_t n = ::write(run->fd, at, left);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            // Noted before abort(), which would otherwise leave only the reply's own cancellation
            // as the reason.
            run->write_error = std::error_code(errno, std::generic_category()).message();
            reply->abort();
            return;
          }
          at += n;
          left -= static_cast<std::size_t>(n);
        }
        // Hashed only after the whole chunk is written, so the digest covers the same bytes as the
        // file.
        run->sha.add(chunk.constData(), static_cast<std::size_t>(chunk.size()));
        run->received += size;
      }
      // Without a length, or with a length of 0, there is no fraction to report and nothing to
      // divide by.
      if (run->announced && *run->announced > 0) {
        run->job.progress(static_cast<double>(run->received) /
                          static_cast<double>(*run->announced));
      }
    });
    // Runs for success, error and abort alike. The checks go from the most telling reason to the
    // general one: HTTP status, write error, transport error, missing bytes, digest.
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, run] {
      replies.erase(reply);
      reply->deleteLater();
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      if (status.isValid()) run->status = status.toInt();
      auto fail = [&run](std::string message) {
        ::close(std::exchange(run->fd, -1));
        std::error_code ignored;
        fs::remove(run->temp, ignored);
        run->job.done(DownloadOutcome{std::nullopt, false, std::move(message)});
      };
      if (run->status && *run->status != 200) {
        std::string text = kBadStatus;
        // kBadStatus must contain %@, since replace throws when find returns npos. A 404 puts
        // "404" in its place.
        text.replace(text.find("%@"), 2, std::to_string(*run->status));
        return fail(std::move(text));
      }
      if (!run->write_error.empty()) return fail(run->write_error);
      if (reply->error() != QNetworkReply::NoError) {
        return fail(reply->errorString().toStdString());
      }
      // Catches a transfer that ended early without an error. If no length was announced, this
      // can't be told.
      if (run->announced && run->received != *run->announced) return fail(kCutShort);
      // Here it only says that a digest was published; once the next line has passed, it means
      // that the digest matched.
      const bool verified = !run->job.digest.empty();
      if (verified && run->sha.hex() != run->job.digest) return fail(kMismatch);
      // A delayed write error may show only on closing, so the result is checked before the file
      // gets its final name.
      if (::close(std::exchange(run->fd, -1)) != 0) {
        return fail(std::error_code(errno, std::generic_category()).message());
      }
      // Only a file or a link is replaced; a folder in the way stays, and
      // the rename then fails.
      const fs::path target = run->job.folder / run->job.name;
      std::error_code ec;
      // symlink_status looks at the link itself, so a link in the way is removed and the file it
      // points to is left alone.
      const auto there = fs::symlink_status(target, ec);
      if (fs::is_regular_file(there) || fs::is_symlink(there)) fs::remove(target, ec);
      // A successful rename clears `ec`, so an error from the removal counts only if the rename
      // fails as well.
      fs::rename(run->temp, target, ec);
      if (ec) return fail(ec.message());
      run->job.done(DownloadOutcome{target, verified, {}});
    });
  }
};

namespace {

boost::asio::awaitable<FeedAnswer> fetch_feed(std::shared_ptr<Updater::Net> net, QUrl url,
                                              std::string agent, std::shared_ptr<bool> alive) {
  return await_result<FeedAnswer>(
      std::move(alive),
      [net = std::move(net), url = std::move(url), agent = std::move(agent)](
          std::function<void(FeedAnswer)> done) { net->fetch_feed(url, agent, std::move(done)); });
}

}  // namespace

// Fills in a default for the services that were left out. server_url and workspace stay optional
// and are tested where they are used.
Updater::Updater(UpdaterServices services)
    : services_(std::move(services)), net_(std::make_shared<Net>()) {
  if (!services_.scheduler)
    services_.scheduler = std::make_shared<ostravane_kit::MainQueueScheduler>();
  if (!services_.main) services_.main = ostravane_platform::MainExecutor::main();
  if (!services_.downloads) {
    services_.downloads = [] {
      return fs::path(
          QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString());
    };
  }
  if (!services_.now_ms) {
    services_.now_ms = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  if (!services_.version) services_.version = [] { return ostravane_app::current_version(); };
  if (!services_.log) {
    services_.log = [](const std::string& line) {
      static const ostravane_platform::Log log("ostravane.Ostravane", "Updater");
      log.error(line);
    };
  }
}

// The flag goes off first, so results still queued for the main executor do nothing. stop() then
// blocks until the transfers are aborted; their callbacks still hold `this`, but only post work
// that looks at the flag first.
Updater::~Updater() {
  *alive_ = false;
  timer_.cancel();
  net_->stop();
}

std::string Updater::current_version() const { return services_.version(); }

// Slashes at both ends of the server's address are dropped so that the path joins with exactly
// one. The version is percent-encoded: 1.0+2 is sent as current=1.0%2B2.
std::optional<QUrl> Updater::feed_url(std::string_view server, const std::string& version) {
  const auto first = server.find_first_not_of('/');
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = server.find_last_not_of('/');
  const std::string base(server.substr(first, last - first + 1));
  QUrl url(QString::fromStdString(base + "/v1/releases/macos"), QUrl::StrictMode);
  // A bare host name parses as a valid relative URL, so the scheme is asked for separately.
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  url.setQuery(QStringLiteral("current=") +
                   QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(version))),
               QUrl::StrictMode);
  return url;
}

std::string Updater::user_agent(const std::string& version) { return "Ostravane-macOS/" + version; }

// Turns the feed's JSON into a release or a reason for refusing it. version, url, update and
// required must be there with the right type; sha256 and notes may be missing or null, which mean
// the same.
std::expected<UpdateRelease, std::string> Updater::decode(std::string_view body) {
  using json = nlohmann::json;
  // The false turns exceptions off; broken JSON gives a discarded value instead.
  const json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) return std::unexpected("the answer is not JSON");
  if (!doc.is_object()) return std::unexpected("the answer is not an object");
  auto text = [&](const char* key) -> const json* {
    auto it = doc.find(key);
    // The pointer leads into `doc`, which stays unchanged until the values are copied out.
    return it != doc.end() && it->is_string() ? &*it : nullptr;
  };
  auto flag = [&](const char* key) -> const json* {
    auto it = doc.find(key);
    return it != doc.end() && it->is_boolean() ? &*it : nullptr;
  };
  UpdateRelease release;
  const json* version = text("version");
  const json* url = text("url");
  const json* update = flag("update");
  const json* required = flag("required");
  if (version == nullptr) return std::unexpected("\"version\" is missing or not text");
  if (url == nullptr) return std::unexpected("\"url\" is missing or not text");
  if (update == nullptr) return std::unexpected("\"update\" is missing or not a boolean");
  if (required == nullptr) return std::unexpected("\"required\" is missing or not a boolean");
  release.version = version->get<std::string>();
  release.url = url->get<std::string>();
  release.update = update->get<bool>();
  release.required = required->get<bool>();
  if (auto it = doc.find("sha256"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected("\"sha256\" is not text");
    release.sha256 = it->get<std::string>();
  }
  if (auto it = doc.find("notes"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected("\"notes\" is not text");
    release.notes = it->get<std::string>();
  }
  const QUrl parsed(QString::fromStdString(release.url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty()) {
    return std::unexpected("\"url\" is not a URL");
  }
  // What the answer may steer: the file's name and place, and what opens it.
  if (!plain_version(release.version)) return std::unexpected("\"version\" is no version");
  const std::string scheme = parsed.scheme().toLower().toStdString();
  // Plain http is accepted only when the host is this machine's loopback.
  if (scheme != "https" &&
      !(scheme == "http" && ostravane_kit::is_loopback_host(parsed.host().toStdString()))) {
    return std::unexpected("\"url\" is not https");
  }
  static constexpr std::string_view kTypes[] = {"dmg", "zip", "pkg", "deb"};
  // A URL without an extension passes, and file_name() then uses dmg. The comparison minds the
  // case, so DMG is refused.
  if (const std::string ext = url_extension(release.url);
      !ext.empty() && std::ranges::find(kTypes, ext) == std::end(kTypes)) {
    return std::unexpected("\"url\" names a file of another type");
  }
  return release;
}

// Version 1.4 with a URL ending in .zip gives Ostravane-1.4.zip. decode() has already limited both
// parts, so the name holds no separator.
std::string Updater::file_name(const UpdateRelease& release) {
  const std::string ext = url_extension(release.url);
  return "Ostravane-" + release.version + "." + (ext.empty() ? std::string("dmg") : ext);
}

// Checks at once and then at every interval. A second call cancels the old timer first, so the
// checks don't double.
void Updater::start() {
  spawn_main(*services_.main, check(), "update check");
  timer_.cancel();
  timer_ = services_.scheduler->every(
      kCheckInterval, [this] { spawn_main(*services_.main, check(), "update check"); });
}

boost::asio::awaitable<void> Updater::check() {
  // The body reads `this` only while it is alive: the answer is dropped
  // unrun once the updater is gone.
  auto alive = alive_;
  if (!*alive) co_return;
  const std::string version = current_version();
  // The server is asked for anew at each check, so a changed address counts from the next one.
  // Without a usable address the check ends quietly and nothing is sent.
  const auto url = feed_url(services_.server_url ? services_.server_url() : std::string(), version);
  if (!url) co_return;
  // Named before the co_await: g++ 12 mishandles temporaries in its operand.
  auto request = fetch_feed(net_, *url, user_agent(version), alive);
  const FeedAnswer answer = co_await std::move(request);
  // When the server can't be reached, the release and the time of the last check stay as they
  // were, and listeners aren't told.
  if (!answer.status) {
    services_.log("Ostravane update check: " + answer.error);
    co_return;
  }
  // Any HTTP status counts as a check, even when the answer turns out to be unusable.
  last_checked_ = services_.now_ms();
  // A 404, or an answer whose `update` is false, withdraws the release. An unreadable answer or
  // another status, such as 500, keeps the one already known.
  if (*answer.status == 404) {
    available_.reset();
  } else if (*answer.status == 200) {
    auto release = answer.oversize ? std::unexpected(std::string("the answer is too long"))
                                   : decode(answer.body);
    if (!release) {
      services_.log("Ostravane update check: " + release.error());
    } else if (release->update) {
      available_ = std::move(*release);
    } else {
      available_.reset();
    }
  }
  // Sent even when the release is the same, because the time of the check has moved on.
  changes().send();
}

void Updater::set_state(UpdateState state) {
  // Equal states are not announced, so repeated progress values cause no signals.
  if (state == state_) return;
  state_ = std::move(state);
  changes().send();
}

// Does nothing without a release or while a download runs. downloading_ stays on until the outcome
// arrives on the main executor, which keeps a second download from starting on the same file name.
void Updater::update() {
  if (!available_ || downloading_) return;
  downloading_ = true;
  set_state(UpdateState::downloading(0));
  const UpdateRelease release = *available_;
  auto alive = alive_;
  auto main = services_.main;
  // One progress post at a time: the main thread takes the newest fraction.
  struct Progress {
    std::atomic<double> latest{0};
    std::atomic<bool> queued{false};
  };
  auto progress = std::make_shared<Progress>();
  Net::Download job;
  job.url = QUrl(QString::fromStdString(release.url));
  job.folder = services_.downloads();
  job.name = file_name(release);
  // Feeds may write the digest in capitals, while the comparison is by exact text. A missing
  // digest becomes empty and is not compared.
  job.digest = lower(release.sha256.value_or(""));
  job.progress = [this, alive, main, progress](double fraction) {
    // Stored before the flag is tested, so a post already waiting picks it up: if 0.1, 0.2 and 0.3
    // arrive before the main thread runs, it shows just 0.3.
    progress->latest = fraction;
    if (progress->queued.exchange(true)) return;
    main->post([this, alive, progress] {
      // Cleared before `latest` is read. In the other order, a fraction arriving between the two
      // would neither be read nor get a post of its own.
      progress->queued = false;
      // The test of downloading_ keeps a late progress post from replacing the final state.
      if (*alive && downloading_) set_state(UpdateState::downloading(progress->latest));
    });
  };
  job.done = [this, alive, main](DownloadOutcome outcome) {
    // The outcome arrives on the updater's thread; the updater's members are touched only in the
    // posted part.
    main->post([this, alive, outcome = std::move(outcome)] {
      if (!*alive) return;
      // Cleared before the state is announced, so a listener that reacts to the failure can call
      // update() again.
      downloading_ = false;
      if (!outcome.saved) {
        // available_ is left in place, so the same release can be tried again.
        set_state(UpdateState::failed(outcome.message));
        return;
      }
      set_state(UpdateState::idle());
      if (!services_.workspace) return;
      // Only a file whose published digest matched is opened; one saved
      // without a digest is shown where it lies.
      if (outcome.verified) {
        services_.workspace->open(
            QUrl::fromLocalFile(QString::fromStdString(outcome.saved->string())));
      } else {
        services_.workspace->select_in_file_manager({*outcome.saved});
      }
    });
  };
  net_->download(std::move(job));
}

}  // namespace ostravane_app
