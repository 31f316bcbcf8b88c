/*
 * Lets a later start pass its request to the application already running, over a Unix socket.
 * hand_over connects, checks the peer's user, sends the lines and waits for the answer, with one
 * deadline over all these steps. HandoverServer gathers each peer's bytes on the Qt event loop
 * until the closing line arrives, answers, and then gives the parsed request to its callback.
 * encode and parse_handover are the two ends of one format and have to change together.
 */
#include "ostravane_app/handover.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ostravane_platform/fs.hpp"
#include "ostravane_platform/log.hpp"

namespace ostravane_app {
namespace {

using Clock = std::chrono::steady_clock;

const ostravane_platform::Log& handover_log() {
  static const ostravane_platform::Log log("ostravane.Ostravane", "Handover");
  return log;
}

// Waits for `events` on `fd` until `deadline`; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  // The time left is worked out afresh on each turn, so signals that interrupt poll cannot stretch
  // the wait. It is cut to whole milliseconds: 0.6 ms becomes 0 and counts as timed out. A
  // negative value must not reach poll, which would then wait without end.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p.revents & events) != 0;
  }
}

}  // namespace

HandoverRequest HandoverRequest::from_arguments(const std::vector<std::string>& arguments) {
  HandoverRequest request;
  for (const auto& argument : arguments) {
    // Options (Qt's own, before the application object takes them) are
    // no links.
    if (argument.starts_with('-')) continue;
    const QUrl url(QString::fromStdString(argument), QUrl::StrictMode);
    // A scheme of one letter does not count: "x:y" is left out, as is "notes.txt", which has no
    // scheme at all.
    if (url.isValid() && url.scheme().size() > 1) {
      request.urls.push_back(url);
    } else {
      handover_log().info("an argument that is not a link is left out");
    }
  }
  return request;
}

std::string HandoverRequest::encode() const {
  std::string lines;
  // No links has to be written out as a reopen, since parse_handover refuses a bare "end". Full
  // encoding leaves no raw line break in a link, so each one stays on its own line.
  if (urls.empty()) lines += "reopen\n";
  for (const auto& url : urls)
    lines += "open " + url.toEncoded(QUrl::FullyEncoded).toStdString() + "\n";
  lines += "end\n";
  return lines;
}

std::optional<HandoverRequest> parse_handover(std::string_view lines) {
  HandoverRequest request;
  bool reopen = false;
  while (!lines.empty()) {
    const auto end = lines.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end + 1);
    if (line == "end") {
      // "end" must be the last line, and the request must be a reopen or links, not both and not
      // neither. So "reopen\nend\n" gives a request with no links, while "end\n" alone, or a
      // reopen together with a link, gives none.
      if (!lines.empty() || (reopen && !request.urls.empty()) ||
          (!reopen && request.urls.empty())) {
        return std::nullopt;
      }
      return request;
    }
    if (line == "reopen") {
      reopen = true;
    } else if (line.starts_with("open ")) {
      const auto encoded = line.substr(5);
      const QUrl url = QUrl::fromEncoded(
          QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size())), QUrl::StrictMode);
      // One bad link refuses the whole request, so the links before it are not opened on their
      // own.
      if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
      request.urls.push_back(url);
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> handover_socket_path() {
  // The effective user id, the same one that peer_is_same_user compares.
  const std::string name = "ostravane-desktop-" + std::to_string(::geteuid()) + ".sock";
  auto folder = ostravane_platform::fs::private_runtime_folder();
  if (!folder) {
    handover_log().error("the runtime folder is not this user's own");
    return std::nullopt;
  }
  return *folder / name;
}

bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // The kernel reports the peer's user, so nothing the peer sends takes part in the check. A
  // failed call counts as another user.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return size == sizeof credentials && credentials.uid == ::geteuid();
}

HandoverResult hand_over(const HandoverRequest& request, const std::filesystem::path& socket,
                         std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // On Linux sun_path holds 108 bytes, so 107 and the closing zero are the most that fit.
  if (path.size() >= sizeof address.sun_path) return HandoverResult::nobody;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  ostravane_platform::fs::UniqueFd fd(
      ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return HandoverResult::nobody;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // No socket file, or a file that nobody listens on any more: in both cases the caller may
    // become the running application.
    if (errno == ENOENT || errno == ECONNREFUSED) return HandoverResult::nobody;
    if (errno != EINPROGRESS && errno != EAGAIN) return HandoverResult::unanswered;
    int error = 0;
    socklen_t size = sizeof error;
    if (!wait_for(fd.get(), POLLOUT, deadline) ||
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      // On a time-out `error` is still 0, which gives `unanswered`.
      return error == ECONNREFUSED ? HandoverResult::nobody : HandoverResult::unanswered;
    }
  }
  // Checked before sending, so that the links do not reach another user's process.
  if (!peer_is_same_user(fd.get())) {
    handover_log().error("the handover socket belongs to another user");
    return HandoverResult::unanswered;
  }
  const std::string lines = request.encode();
  std::size_t sent = 0;
  while (sent < lines.size()) {
    // A send may take only part of the lines, so the loop goes on from `sent`. MSG_NOSIGNAL turns
    // a closed peer into an error instead of a SIGPIPE that would end this process.
    const ssize_t n = ::send(fd.get(), lines.data() + sent, lines.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd.get(), POLLOUT, deadline)) return HandoverResult::unanswered;
    } else {
      return HandoverResult::unanswered;
    }
  }
  // The answer: "ok\n", and nothing more is read.
  std::string answer;
  char buffer[8];
  // A stream may deliver the three bytes in pieces, so reading goes on until they are there. A
  // peer that closes early, as accept does when it turns one away, makes recv return 0.
  while (answer.size() < 3) {
    if (!wait_for(fd.get(), POLLIN, deadline)) return HandoverResult::unanswered;
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return HandoverResult::unanswered;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer.starts_with("ok\n") ? HandoverResult::taken : HandoverResult::unanswered;
}

HandoverServer::HandoverServer(std::filesystem::path socket,
                               std::function<void(HandoverRequest)> received,
                               std::chrono::milliseconds read_timeout, QObject* parent)
    : QObject(parent),
      socket_(std::move(socket)),
      received_(std::move(received)),
      read_timeout_(read_timeout) {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &HandoverServer::accept);
}

HandoverServer::~HandoverServer() {
  // The peers go with the server, while the count they keep still exists.
  delete server_;
}

bool HandoverServer::listen() {
  const QString path = QString::fromStdString(socket_.string());
  if (server_->listen(path)) return true;
  if (server_->serverError() != QAbstractSocket::AddressInUseError) {
    handover_log().error("cannot listen at " + socket_.string() + ": " +
                         server_->errorString().toStdString());
    return false;
  }
  // The removal does not ask whether someone still listens there, so it relies on the caller
  // having had `nobody` from hand_over; otherwise a running application would lose its socket.
  QLocalServer::removeServer(path);
  if (server_->listen(path)) return true;
  handover_log().error("cannot listen at " + socket_.string() + ": " +
                       server_->errorString().toStdString());
  return false;
}

void HandoverServer::accept() {
  while (QLocalSocket* peer = server_->nextPendingConnection()) {
    if (peers_ >= kMaxPeers || !peer_is_same_user(static_cast<int>(peer->socketDescriptor()))) {
      handover_log().error("a handover peer was turned away");
      peer->abort();
      peer->deleteLater();
      continue;
    }
    ++peers_;
    // The place is given back when the peer object is destroyed, whether it ended by time-out,
    // refusal or disconnection. Peers turned away above were never counted, so they have no such
    // connection.
    connect(peer, &QObject::destroyed, this, [this] { --peers_; });
    peer->setReadBufferSize(static_cast<qint64>(kMaxBytes) + 1);
    auto* timer = new QTimer(peer);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, peer, [peer] {
      peer->abort();
      peer->deleteLater();
    });
    // Started once and not again as bytes arrive, so a peer that sends slowly gets no extra time.
    // The timer is the peer's child and goes with it.
    timer->start(read_timeout_);
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] { read(peer); });
    // Bytes that came before readyRead was connected would otherwise wait for a signal that has
    // already passed.
    if (peer->bytesAvailable() > 0) read(peer);
  }
}

void HandoverServer::read(QLocalSocket* peer) {
  auto buffer = peer->property("lines").toByteArray();
  if (buffer.isNull()) buffer = QByteArray("");
  // Reads at most one byte past the limit, enough to tell that a request is too long. With 65000
  // bytes gathered, at most 65536 + 1 - 65000 = 537 more are taken.
  buffer += peer->read(static_cast<qint64>(kMaxBytes) + 1 - buffer.size());
  if (static_cast<std::size_t>(buffer.size()) > kMaxBytes) {
    handover_log().error("a handover request was too long");
    peer->abort();
    peer->deleteLater();
    return;
  }
  peer->setProperty("lines", buffer);
  // "end" has to be a line of its own: a link that merely ends in "end" does not close the
  // request, and reading goes on.
  if (buffer != "end\n" && !buffer.endsWith("\nend\n")) return;
  auto request = parse_handover(std::string_view(buffer.constData(), buffer.size()));
  if (!request) {
    handover_log().error("a handover request was not understood");
    peer->abort();
    peer->deleteLater();
    return;
  }
  // Emptied so that a further readyRead cannot hand the same request over twice.
  peer->setProperty("lines", QByteArray(""));
  peer->write("ok\n");
  peer->flush();
  peer->disconnectFromServer();
  handover_log().info(request->urls.empty() ? std::string("another start asked for a reopen")
                                            : "another start handed over " +
                                                  std::to_string(request->urls.size()) + " links");
  // Comes last because the request is moved away here, after the log line has read its links.
  if (received_) received_(std::move(*request));
}

}  // namespace ostravane_app
