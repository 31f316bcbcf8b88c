// The handover between two starts of the application: the request's lines,
// the socket's folder, the running end over real local sockets (whole
// requests, and what it turns away), and two real processes.

#include "ostravane_app/handover.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>
#include <QSignalSpy>
#include <cstring>
#include <future>

#include <gtest/gtest.h>

#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_app {
namespace {

using namespace std::chrono_literals;
using ostravane_testing::pump_until;
using ostravane_testing::TempDir;

TEST(HandoverLinesTest, RequestsRoundTripAndAnythingElseIsRefused) {
  const HandoverRequest reopen;
  // A request without links is a reopen. The closing "end" line lets the reader tell a whole
  // request from one that was cut off.
  EXPECT_EQ(reopen.encode(), "reopen\nend\n");
  const HandoverRequest two{
      {QUrl("ostravane://node/sp_1/n_1?action=versions"), QUrl("ostravane://ask?q=a%20b%0Ac")}};
  // The escapes must survive as they are: a decoded %0A would be a line break inside the link and
  // would split its line in two.
  EXPECT_EQ(
      two.encode(),
      "open ostravane://node/sp_1/n_1?action=versions\nopen ostravane://ask?q=a%20b%0Ac\nend\n");
  for (const auto& request : {reopen, two}) EXPECT_EQ(parse_handover(request.encode()), request);

  // Each string breaks a rule: nothing at all, no "end", "end" without a request, no final
  // newline, text after "end", a reopen mixed with a link, an empty link, a link without a scheme,
  // a bare space in a link, an unknown word, and a word in capitals.
  for (const char* lines :
       {"", "reopen\n", "end\n", "reopen\nend", "reopen\nend\nreopen\n",
        "reopen\nopen ostravane://ask\nend\n", "open \nend\n", "open no-scheme\nend\n",
        "open ostravane://a b\nend\n", "close ostravane://ask\nend\n", "REOPEN\nend\n"}) {
    SCOPED_TRACE(lines);
    EXPECT_EQ(parse_handover(lines), std::nullopt);
  }
}

TEST(HandoverLinesTest, OnlyLinksAmongTheArguments) {
  // Options, their values and plain file names are passed over, so two of the five arguments
  // remain, in the order given.
  const auto request =
      HandoverRequest::from_arguments({"ostravane://settings/members", "-platform", "offscreen",
                                       "notes.txt", "ostravane://node/sp_1/n_1"});
  EXPECT_EQ(request.urls, (std::vector<QUrl>{QUrl("ostravane://settings/members"),
                                             QUrl("ostravane://node/sp_1/n_1")}));
  // No arguments give an empty list, the same request as a reopen.
  EXPECT_TRUE(HandoverRequest::from_arguments({}).urls.empty());
}

TEST(HandoverPathTest, TheRuntimeFolderOnlyWhenItIsTheUsersOwn) {
  TempDir runtime("ostravane-runtime");
  TempDir temporary("ostravane-tmp");
  const std::string uid = std::to_string(::geteuid());
  // The user's id is part of the name, and of the fallback folder's below, so that users sharing
  // one temporary folder do not meet at the same socket.
  const std::string name = "ostravane-desktop-" + uid + ".sock";
  const char* before_runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* before_tmp = std::getenv("TMPDIR");
  // Copied into strings because a later setenv may invalidate what getenv returned. The pointers
  // serve afterwards only to tell "was set" from "was not set".
  const std::string kept_runtime = before_runtime ? before_runtime : "";
  const std::string kept_tmp = before_tmp ? before_tmp : "";
  ::setenv("TMPDIR", temporary.path().c_str(), 1);

  ::chmod(runtime.path().c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  EXPECT_EQ(handover_socket_path(), runtime / name);
  // Open to others, or relative: a folder of the user's own instead, 0700.
  ::chmod(runtime.path().c_str(), 0755);
  // The test never makes this folder: handover_socket_path() has to create it under TMPDIR, which
  // the stat below confirms.
  const auto fallback = temporary / ("ostravane-runtime-" + uid);
  EXPECT_EQ(handover_socket_path(), fallback / name);
  struct stat st {};
  ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
  // The mask drops the file type, which st_mode carries next to the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_EQ(handover_socket_path(), fallback / name);
  // A fallback folder that others may enter is not used.
  ::chmod(fallback.c_str(), 0777);
  // XDG_RUNTIME_DIR is still relative here, so with the fallback refused as well no place is left.
  // The answer is none, and not a folder whose mode was quietly changed.
  EXPECT_EQ(handover_socket_path(), std::nullopt);

  // A variable that was unset is removed again, as an empty value would be a different state for
  // later tests.
  before_runtime ? ::setenv("XDG_RUNTIME_DIR", kept_runtime.c_str(), 1)
                 : ::unsetenv("XDG_RUNTIME_DIR");
  before_tmp ? ::setenv("TMPDIR", kept_tmp.c_str(), 1) : ::unsetenv("TMPDIR");
}

// A socket bound at `path` (a file left there), not listening yet.
int bound(const std::filesystem::path& path) {
  // Closing the returned descriptor does not remove the file that bind creates, which is what the
  // test of a leftover socket relies on.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// A raw client: connects, sends `bytes`, and reads until the end; what it
// read, or none when it could not connect.
std::optional<std::string> raw_exchange(const std::filesystem::path& socket,
                                        const std::string& bytes, bool half_close) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // None means that no connection was made. An empty string means that the peer took the
    // connection and closed it without a word.
    return std::nullopt;
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // The server may hang up while a long request is still being sent. Without MSG_NOSIGNAL the
    // resulting SIGPIPE would end the whole test program; so it is only a failed send.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // Ends the sending side only: the server sees the end of the input, while an answer could still
  // be read here.
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string read;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is the peer's orderly close and a negative value an error, such as a reset by a peer
    // that left bytes unread. Both end the exchange, and what was read so far counts.
    if (n <= 0) break;
    read.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return read;
}

class HandoverServerTest : public ::testing::Test {
 protected:
  HandoverServerTest() { ostravane_testing::qt_application(); }

  // Runs `client` on a thread of its own while this thread serves.
  template <class F>
  auto serve_while(F client) {
    // hand_over blocks until it has its answer, which the server can give only while this thread
    // runs its event loop. The async policy is needed: a deferred task would never become ready,
    // and the pump would wait in vain.
    auto done = std::async(std::launch::async, std::move(client));
    EXPECT_TRUE(pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }));
    return done.get();
  }

  TempDir folder_{"ostravane-handover"};
  std::filesystem::path socket_ = folder_ / "desktop.sock";
  std::vector<HandoverRequest> received_;
  // Declared last, since the callback writes to received_ and the path comes from socket_: the
  // server is then destroyed before both. Building it does not open the socket; each test calls
  // listen() itself. The 200 ms keep the wait for stalled peers short.
  HandoverServer server_{socket_, [this](HandoverRequest r) { received_.push_back(std::move(r)); },
                         200ms};
};

TEST_F(HandoverServerTest, WholeRequestsAreTakenInTheOrderTheyCame) {
  // Can be called on this thread without serving: with no socket there, the attempt ends without
  // an answer to wait for.
  EXPECT_EQ(hand_over({}, socket_), HandoverResult::nobody);
  ASSERT_TRUE(server_.listen());
  // Only the user may reach the socket.
  struct stat st {};
  ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
  // 077 covers the bits for group and others, so any right given to them fails the check.
  EXPECT_EQ(st.st_mode & 077, 0u);

  const HandoverRequest links{{QUrl("ostravane://ask?q=one"), QUrl("ostravane://settings")}};
  EXPECT_EQ(serve_while([&] { return hand_over(links, socket_); }), HandoverResult::taken);
  EXPECT_EQ(serve_while([&] { return hand_over({}, socket_); }), HandoverResult::taken);
  // The client's "taken" does not by itself show that the callback has run for both requests, so
  // they are waited for.
  EXPECT_TRUE(pump_until([&] { return received_.size() == 2; }));
  EXPECT_EQ(received_, (std::vector<HandoverRequest>{links, {}}));
}

TEST_F(HandoverServerTest, ASocketLeftByAnEndedApplicationIsReplaced) {
  // A socket file that nobody listens on any more.
  ::close(bound(socket_));
  ASSERT_TRUE(std::filesystem::exists(socket_));
  // Connecting to a socket file without a listener is refused, and this counts as nobody, just
  // like a missing file.
  EXPECT_EQ(hand_over({}, socket_), HandoverResult::nobody);
  // bind fails on a path that exists, so listen() has to clear the leftover file away first.
  ASSERT_TRUE(server_.listen());
  EXPECT_EQ(serve_while([&] { return hand_over({}, socket_); }), HandoverResult::taken);
}

TEST_F(HandoverServerTest, TooLongUnclearOrSlowPeersAreDroppedUnheard) {
  ASSERT_TRUE(server_.listen());
  // Each line is 23 + 1000 + 1 = 1024 bytes and a proper link in itself, so that the total length
  // is the only thing wrong with the request.
  const std::string line = "open ostravane://ask?q=" + std::string(1000, 'a') + "\n";
  std::string too_long;
  while (too_long.size() <= HandoverServer::kMaxBytes) too_long += line;
  // Makes the request complete, so it cannot be refused for a missing end.
  too_long += "end\n";
  struct Case {
    const char* what;
    std::string bytes;
    bool half_close;
  };
  const Case cases[] = {
      {"too long", too_long, false},
      {"not understood", "reopen\nopen ostravane://ask\nend\n", false},
      // Half a request, then silence: the read's time runs out.
      {"slow", "open ostravane://ask", true},
      {"silent", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The exchange returns only once the server has closed the connection. An empty answer means
    // that the peer was dropped without being told "taken".
    const auto answer = serve_while([&] { return raw_exchange(socket_, c.bytes, c.half_close); });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "");
  }
  EXPECT_TRUE(received_.empty());
  // The server still takes a good request after all that.
  EXPECT_EQ(serve_while([&] { return hand_over({}, socket_); }), HandoverResult::taken);
}

TEST_F(HandoverServerTest, AListenerThatNeverAnswersIsNotTakenForTheApplication) {
  // Something listens but answers nothing: the start gives up in time.
  const int fd = bound(socket_);
  // Listening is enough for the kernel to complete a connection, even if nobody accepts it. The
  // start therefore connects and then waits for an answer that does not come.
  ASSERT_EQ(::listen(fd, 4), 0);
  // The limit of 100 ms bounds that wait. The result differs from nobody, as somebody does hold
  // the socket.
  EXPECT_EQ(hand_over({}, socket_, 100ms), HandoverResult::unanswered);
  ::close(fd);
}

// ---- Two real starts ------------------------------------------------------------

class TwoStartsTest : public ::testing::Test {
 protected:
  // The runtime folder is set to 0700 because one open to others would be passed over for a folder
  // under the temporary directory, outside this test's own.
  TwoStartsTest() {
    ostravane_testing::qt_application();
    ::chmod(runtime_.path().c_str(), 0700);
  }

  // Every start gets the same environment. The shared XDG_RUNTIME_DIR is what leads the later ones
  // to the first one's socket.
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", QString::fromStdString(home_.path().string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home_ / "config").string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((home_ / "data").string()));
    env.insert("XDG_CACHE_HOME", QString::fromStdString((home_ / "cache").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.path().string()));
    env.insert("OSTRAVANE_SECRET_STORE", "file");
    // No session bus of the person's: notices and portals stay away.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    return env;
  }

  TempDir home_{"ostravane-home"};
  TempDir runtime_{"ostravane-runtime"};
};

TEST_F(TwoStartsTest, ALaterStartHandsOverAndExitsZero) {
  QProcess first;
  first.setProcessEnvironment(environment());
  first.start(OSTRAVANE_DESKTOP, {});
  ASSERT_TRUE(first.waitForStarted(10'000));
  std::string line;
  // Output can come in pieces, so it is gathered up to the first newline. The later starts wait
  // for this line; otherwise one of them might find nobody and become the application itself.
  while (line.find('\n') == std::string::npos && first.waitForReadyRead(60'000)) {
    line += first.readAllStandardOutput().toStdString();
  }
  ASSERT_TRUE(line.starts_with("ostravane-desktop: running")) << line;

  // Two links, then a plain start (a reopen): each hands over and exits 0.
  const auto later = [&](const QStringList& arguments) {
    QProcess start;
    start.setProcessEnvironment(environment());
    start.start(OSTRAVANE_DESKTOP, arguments);
    // Waiting for the exit here keeps the later starts one after the other, which the check of the
    // order at the end depends on.
    EXPECT_TRUE(start.waitForFinished(60'000));
    EXPECT_EQ(start.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(start.exitCode(), 0) << start.readAllStandardError().toStdString();
    // It never became an application of its own.
    EXPECT_EQ(start.readAllStandardOutput().toStdString(), "");
  };
  later({"ostravane://settings/members", "ostravane://ask"});
  later({});

  std::string errors;
  // The text gathered so far is kept between calls, so a message that arrived along with an
  // earlier one is still found.
  const auto heard = [&](const std::string& text) {
    while (errors.find(text) == std::string::npos && first.waitForReadyRead(30'000)) {
      errors += first.readAllStandardError().toStdString();
    }
    errors += first.readAllStandardError().toStdString();
    return errors.find(text) != std::string::npos;
  };
  // waitForReadyRead watches the current read channel, which is standard output by default.
  // Without the switch, heard() would wait on the wrong stream.
  first.setReadChannel(QProcess::StandardError);
  EXPECT_TRUE(heard("another start handed over 2 links")) << errors;
  EXPECT_TRUE(heard("another start asked for a reopen")) << errors;
  // Holds only if the links were reported first. A missing first message gives npos, the largest
  // value, and fails here too.
  EXPECT_LT(errors.find("handed over 2 links"), errors.find("asked for a reopen"));

  ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
  ASSERT_TRUE(first.waitForFinished(30'000));
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);
}

}  // namespace
}  // namespace ostravane_app
