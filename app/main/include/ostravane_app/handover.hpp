#pragma once
// One running application per user. The first start listens on a local
// socket in the user's runtime folder; a later start hands its request (a
// reopen, or the links it was given, in order) to the running one and
// exits. Each end checks that the other is the same user, and the running
// one bounds what it reads from a peer in bytes and in time.
//
// The request is lines of text: "reopen" or "open <encoded link>" for each
// link, then "end"; the running application answers "ok" once it took the
// request.

#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace ostravane_app {

struct HandoverRequest {
  std::vector<QUrl> urls;  // none: a reopen
  bool operator==(const HandoverRequest&) const = default;

  // The links among a start's arguments (those with a scheme); the others
  // are left out.
  static HandoverRequest from_arguments(const std::vector<std::string>& arguments);
  // The request's lines, "end" included.
  std::string encode() const;
};

// The socket's path: the user's runtime folder (XDG_RUNTIME_DIR when it is
// a folder of this user's that only they may enter; otherwise a folder of
// their own under the temporary folder, made 0700), and a name with the
// user's id. None when no such folder can be had.
std::optional<std::filesystem::path> handover_socket_path();

// Whether the peer of a connected local socket runs as this process's user.
bool peer_is_same_user(int fd);

enum class HandoverResult {
  taken,       // the running application took the request
  nobody,      // no application listens there
  unanswered,  // something listens but did not take it in time, or is
               // another user's
};

// Offers `request` to the application listening at `socket`; waits at most
// `timeout` in all. Plain sockets: needs no application object.
HandoverResult hand_over(const HandoverRequest& request, const std::filesystem::path& socket,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The running application's end. `received` gets each request that came
// whole, on the main thread, after its answer was sent.
class HandoverServer final : public QObject {
  Q_OBJECT
 public:
  static constexpr std::size_t kMaxBytes = 64 * 1024;
  static constexpr std::chrono::milliseconds kReadTimeout{5000};
  static constexpr int kMaxPeers = 8;

  // A peer that has not sent its whole request within `read_timeout` is
  // dropped.
  HandoverServer(std::filesystem::path socket, std::function<void(HandoverRequest)> received,
                 std::chrono::milliseconds read_timeout = kReadTimeout, QObject* parent = nullptr);
  ~HandoverServer() override;

  // Listens; a socket left by an application that ended is replaced (call
  // after hand_over answered `nobody`).
  bool listen();
  const std::filesystem::path& socket() const { return socket_; }

 private:
  void accept();
  void read(QLocalSocket* peer);

  std::filesystem::path socket_;
  std::function<void(HandoverRequest)> received_;
  std::chrono::milliseconds read_timeout_;
  QLocalServer* server_ = nullptr;
  int peers_ = 0;
};

// The request's lines parsed; none when a line is not one of the three or
// no "end" closes them.
std::optional<HandoverRequest> parse_handover(std::string_view lines);

}  // namespace ostravane_app
