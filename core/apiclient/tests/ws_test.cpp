// The realtime socket against the service double's WebSocket endpoint, on a
// clock that moves only by hand: the subscription, pings and the idle limit,
// reconnect pauses, the session's tokens, subscription changes,
// back-pressure and the end of the task; and the pure pieces (frames,
// events, URLs, jitter) on their own.

#include "ostravane_apiclient/ws.hpp"

#include <functional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "ostravane_runtime/select.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/hostile_peer.hpp"
#include "ostravane_types/model/realtime.hpp"
#include "test_support.hpp"
#include "ws_protocol.hpp"

namespace ostravane_apiclient {

// Readable events in assertion messages.
void PrintTo(const WsEvent& e, std::ostream* os) {
  std::visit(
      [os](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, WsEvent::Connected>)
          *os << "Connected";
        else if constexpr (std::is_same_v<V, WsEvent::Disconnected>)
          *os << "Disconnected(" << v.text << ")";
        else if constexpr (std::is_same_v<V, WsEvent::Journal>)
          *os << "Journal(" << v.space_id << ", " << v.seq << ")";
        else if constexpr (std::is_same_v<V, WsEvent::Notification>)
          *os << "Notification";
        else if constexpr (std::is_same_v<V, WsEvent::Incoming>)
          *os << "Incoming";
        else if constexpr (std::is_same_v<V, WsEvent::Presence>)
          *os << "Presence";
        else if constexpr (std::is_same_v<V, WsEvent::Shelf>)
          *os << "Shelf(" << v.space_id << ")";
        else
          *os << "SignedOut";
      },
      e.event);
}

namespace testing {
namespace {

using RefreshAnswer = ApiRoutes::RefreshAnswer;
using id::SpaceId;
using model::WsServerMessage;
using nlohmann::json;
using ostravane_testing::eventually;

const std::string kOtherSpace = "spc_01HZY3J5W6KQ9X8M2N4P7R0STW";
const std::string kNote = "ntf_01HZY3J5W6KQ9X8M2N4P7R0S07";

SpaceId space(const std::string& text) { return SpaceId::from_str(text).value(); }

WsEvent connected() { return WsEvent{WsEvent::Connected{}}; }
WsEvent disconnected(std::string text) { return WsEvent{WsEvent::Disconnected{std::move(text)}}; }
WsEvent signed_out() { return WsEvent{WsEvent::SignedOut{}}; }
WsEvent journal(const std::string& s, std::uint64_t seq) {
  return WsEvent{WsEvent::Journal{space(s), seq}};
}

std::string journal_frame(const std::string& s, std::uint64_t seq) {
  return json{{"type", "journal"}, {"space_id", s}, {"seq", seq}}.dump();
}

// Written by hand: "type" comes first.
std::string subscribe_frame(const std::vector<std::string>& spaces) {
  return R"({"type":"subscribe","spaces":)" + json(spaces).dump() + "}";
}

const std::string kPing = R"({"type":"ping"})";

// Bytes as given.
std::string bytes(std::initializer_list<unsigned char> list) {
  return std::string(list.begin(), list.end());
}

// A frame as a server writes it (unmasked): its first byte (FIN, reserved
// bits, opcode), the payload's length in the shortest form, the payload.
std::string server_frame(unsigned char first, const std::string& payload) {
  std::string frame(1, static_cast<char>(first));
  const auto n = payload.size();
  if (n < 126) {
    frame += static_cast<char>(n);
  } else {
    frame += bytes({126, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
  }
  return frame + payload;
}

// The payload records as the service writes them.
const json kNotificationRecord = {{"id", kNote},
                                  {"kind", "comment.created"},
                                  {"payload", {{"at_ms", 65000}}},
                                  {"created_at", "2024-03-05T14:07:09Z"}};
const json kProgressRecord = {{"space_id", sample::kSpace},
                              {"node_id", sample::kNode},
                              {"manifest_hash", sample::kHash},
                              {"size", 10},
                              {"done_bytes", 4}};
const json kPresenceRecord = {{"space_id", sample::kSpace}, {"node_id", sample::kNode},
                              {"user_id", sample::kUser},   {"user_name", "Ann"},
                              {"state", "editing"},         {"expires_at", "2024-03-05T15:00:00Z"}};

struct Line {
  std::string message, field, value;
};

class WsTest : public ApiTest {
 protected:
  WsTest() {
    ws::set_debug_sink([this](const ws::DebugLine& l) {
      std::lock_guard lock(lines_mutex);
      lines.push_back({std::string(l.message), std::string(l.field), std::string(l.value)});
    });
  }
  ~WsTest() override { ws::set_debug_sink(nullptr); }

  // The next event; nothing once the channel is closed. Not getting one
  // within 10 s of real time fails the test.
  std::optional<WsEvent> next(WsHandle& h) {
    auto got = rt.block_on(ostravane_runtime::timeout(real, 10s, h.recv()));
    if (!got || !*got) {
      ADD_FAILURE() << "no event within 10 s";
      return std::nullopt;
    }
    return std::move(**got);
  }

  // Ends the task and waits until it is gone (the channel closes), so that
  // nothing of it is left suspended when the runtime goes away.
  void finish(WsHandle& h) {
    h.abort();
    for (int i = 0; i < 1000; ++i) {
      auto got = rt.block_on(ostravane_runtime::timeout(real, 10s, h.recv()));
      if (!got || !*got) {
        ADD_FAILURE() << "the task did not end within 10 s";
        return;
      }
      if (!**got) return;
    }
    ADD_FAILURE() << "the task did not end";
  }

  std::vector<Line> debug_lines() {
    std::lock_guard lock(lines_mutex);
    return lines;
  }

  std::vector<LoggedRequest> upgrades() const {
    std::vector<LoggedRequest> out;
    for (auto& r : service.requests()) {
      if (r.path == "/v1/ws") out.push_back(r);
    }
    return out;
  }

  // Lets the sleeping task wake after a pause of `pause` plus its jitter,
  // checking that it was still asleep 1 ms before `pause`.
  void expect_pause(std::chrono::milliseconds pause, const std::function<std::size_t()>& attempts) {
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    const auto before = attempts();
    clock->advance(pause - 1ms);
    EXPECT_EQ(clock->sleepers(), 1u) << "woke before " << pause.count() << " ms";
    EXPECT_EQ(attempts(), before);
    clock->advance(1ms + pause / 5);
    EXPECT_TRUE(eventually([&] { return attempts() > before; }))
        << "still asleep " << pause.count() << " ms plus a fifth later";
  }

  ostravane_runtime::SystemClock real;
  std::mutex lines_mutex;
  std::vector<Line> lines;
};

// ---- The pure pieces ----------------------------------------------------------

TEST_F(WsTest, ServerMessagesBecomeEventsOrDebugLines) {
  auto text_of = [](const std::string& type, json fields) {
    fields["type"] = type;
    return fields.dump();
  };
  // The five messages with news, each forwarded with its payload as read.
  const std::vector<std::pair<std::string, std::size_t>> news = {
      {text_of("journal", {{"space_id", sample::kSpace}, {"seq", 18446744073709551615u}}), 2},
      {text_of("notification", {{"notification", kNotificationRecord}}), 3},
      {text_of("incoming", {{"incoming", kProgressRecord}}), 4},
      {text_of("presence", {{"presence", kPresenceRecord}}), 5},
      {text_of("shelf", {{"space_id", sample::kSpace}, {"shelf", json::object()}}), 6},
  };
  for (const auto& [text, index] : news) {
    auto event = ws::event_from_frame(text);
    ASSERT_TRUE(event) << text;
    EXPECT_EQ(event->event.index(), index) << text;
  }
  auto note = ws::event_from_frame(news[1].first);
  auto read = WsServerMessage::from_json(news[1].first);
  EXPECT_EQ(std::get<WsEvent::Notification>(note->event).notification,
            std::get<WsServerMessage::Notification>(read->message).notification);
  auto max = ws::event_from_frame(news[0].first);
  EXPECT_EQ(*max, journal(sample::kSpace, 18446744073709551615u));
  EXPECT_TRUE(debug_lines().empty());

  // A pong is silent; the service's error and unreadable frames leave one
  // debug line each.
  EXPECT_EQ(ws::event_from_frame(R"({"type":"pong","extra":1})"), std::nullopt);
  EXPECT_TRUE(debug_lines().empty());
  EXPECT_EQ(ws::event_from_frame(R"({"code":"rate_limited","type":"error"})"), std::nullopt);
  EXPECT_EQ(ws::event_from_frame(R"({"type":"journal","space_id":")" + sample::kSpace + R"("})"),
            std::nullopt);
  auto got = debug_lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, "realtime error");
  EXPECT_EQ(got[0].field, "code");
  EXPECT_EQ(got[0].value, "rate_limited");
  EXPECT_EQ(got[1].message, "unparsed realtime message");
  EXPECT_EQ(got[1].field, "error");
  EXPECT_NE(got[1].value.find("missing field `seq`"), std::string::npos) << got[1].value;

  // The client's frames.
  EXPECT_EQ(ws::ping_frame(), kPing);
  EXPECT_EQ(ws::subscribe_frame({}), R"({"type":"subscribe","spaces":[]})");
  EXPECT_EQ(ws::subscribe_frame({space(kOtherSpace), space(sample::kSpace), space(kOtherSpace)}),
            subscribe_frame({kOtherSpace, sample::kSpace, kOtherSpace}));
}

TEST_F(WsTest, RealtimeUrlsFromTheBaseUrl) {
  const std::vector<std::pair<std::string, std::string>> derived = {
      {"https://api.example.test", "wss://api.example.test/v1/ws"},
      {"https://api.example.test/", "wss://api.example.test/v1/ws"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/v1/ws"},
      {"https://example.test/api", "wss://example.test/api/v1/ws"},
      {"ftp://example.test", "ftp://example.test/v1/ws"},
  };
  for (const auto& [base, url] : derived) EXPECT_EQ(ws_url(make_client(base)), url) << base;

  using ws::Endpoint;
  struct Case {
    std::string url;
    std::optional<Endpoint> endpoint;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"wss://api.example.test/v1/ws",
       Endpoint{true, "api.example.test", "443", "api.example.test", "/v1/ws"}},
      {"ws://127.0.0.1:8080/v1/ws",
       Endpoint{false, "127.0.0.1", "8080", "127.0.0.1:8080", "/v1/ws"}},
      {"WSS://h:8443/a/v1/ws?x=1#f", Endpoint{true, "h", "8443", "h:8443", "/a/v1/ws?x=1"}},
      {"ws://[::1]:9/v1/ws", Endpoint{false, "::1", "9", "[::1]:9", "/v1/ws"}},
      {"ws://h", Endpoint{false, "h", "80", "h", "/"}},
      {"ftp://h/v1/ws", std::nullopt},
      {"https://h/v1/ws", std::nullopt},
      {"ws:///v1/ws", std::nullopt},
      {"ws://h:/v1/ws", std::nullopt},
      {"ws://h:65536/v1/ws", std::nullopt},
      {"ws://h:0/v1/ws", std::nullopt},
      {"ws://h:8x/v1/ws", std::nullopt},
      {"ws://[::1/v1/ws", std::nullopt},
      {"ws://user:secret@h/v1/ws", std::nullopt},
      {"ws://h/v1/ws\r\nX-Injected: 1", std::nullopt},
      {"ws://h/v1 ws", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ws::parse_url(c.url);
    if (c.endpoint) {
      ASSERT_TRUE(got.has_value()) << c.url << ": " << got.error();
      EXPECT_EQ(*got, *c.endpoint) << c.url;
    } else {
      ASSERT_FALSE(got.has_value()) << c.url;
      EXPECT_EQ(got.error().kind(), CoreError::Kind::Network) << c.url;
      EXPECT_EQ(got.error().to_string().find("secret"), std::string::npos);
    }
  }
}

TEST(WsJitter, IsTheSpreadModuloAFifthOfThePausePlusOne) {
  struct Case {
    std::chrono::milliseconds backoff;
    std::uint16_t r;
    std::chrono::milliseconds jitter;
  };
  const std::vector<Case> cases = {
      {500ms, 0, 0ms},         {500ms, 100, 100ms},  {500ms, 101, 0ms},        {500ms, 65535, 87ms},
      {10000ms, 2000, 2000ms}, {10000ms, 2001, 0ms}, {10000ms, 65535, 1503ms}, {4ms, 65535, 0ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ws::jitter(c.backoff, c.r), c.jitter) << c.backoff.count() << " " << c.r;
  }
}

// ---- The socket ---------------------------------------------------------------

TEST_F(WsTest, SubscribesFirstThenForwardsEachMessageInOrderAndIgnoresTheRest) {
  auto h = connect_ws(client, {space(kOtherSpace), space(sample::kSpace), space(kOtherSpace)});
  ASSERT_EQ(next(h), connected());
  // The subscription is in place before Connected is reported.
  ASSERT_TRUE(service.wait_for_ws_frames(1));
  EXPECT_EQ(service.ws_frames()[0], subscribe_frame({kOtherSpace, sample::kSpace, kOtherSpace}));
  auto up = upgrades();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].header("Authorization"), "Bearer access-0");
  EXPECT_EQ(up[0].header("Host"), "127.0.0.1:" + std::to_string(service.port()));

  const std::string s = sample::kSpace;
  // The tag last, with a member the message does not know.
  service.ws_push(R"({"seq":5,"space_id":")" + s +
                  R"(","extra":[1,{"type":"x"}],"type":"journal"})");
  service.ws_push(R"({"type":"Journal","space_id":")" + s + R"(","seq":1})");  // names no kind
  service.ws_push(R"({"type":"typing","space_id":")" + s + R"("})");           // unknown kind
  service.ws_push(R"(["journal",")" + s + R"(",6])");                          // the array form
  service.ws_push(R"({"type":"pong"})");
  service.ws_push(R"({"type":"error","code":"rate_limited"})");
  service.ws_push_binary(journal_frame(s, 99));  // JSON in a binary frame is not read
  service.ws_push(R"({"type":"journal","space_id":")" + s + R"("})");  // no seq
  service.ws_push(json{{"type", "notification"}, {"notification", kNotificationRecord}}.dump());
  service.ws_push(json{{"incoming", kProgressRecord}, {"type", "incoming"}}.dump());
  service.ws_push(json{{"type", "presence"}, {"presence", kPresenceRecord}}.dump());
  service.ws_push(json{{"type", "shelf"}, {"space_id", s}, {"shelf", json::object()}}.dump());
  service.ws_push(journal_frame(s, 7));

  EXPECT_EQ(next(h), journal(s, 5));
  EXPECT_EQ(next(h), journal(s, 6));
  auto note = next(h);
  ASSERT_TRUE(note && std::holds_alternative<WsEvent::Notification>(note->event));
  EXPECT_EQ(std::get<WsEvent::Notification>(note->event).notification.id.str(), kNote);
  auto incoming = next(h);
  ASSERT_TRUE(incoming && std::holds_alternative<WsEvent::Incoming>(incoming->event));
  EXPECT_EQ(std::get<WsEvent::Incoming>(incoming->event).incoming.done_bytes, 4u);
  auto presence = next(h);
  ASSERT_TRUE(presence && std::holds_alternative<WsEvent::Presence>(presence->event));
  EXPECT_EQ(std::get<WsEvent::Presence>(presence->event).presence.user_name, "Ann");
  auto shelf = next(h);
  ASSERT_TRUE(shelf && std::holds_alternative<WsEvent::Shelf>(shelf->event));
  EXPECT_EQ(std::get<WsEvent::Shelf>(shelf->event).space_id, space(s));
  EXPECT_EQ(next(h), journal(s, 7));

  // The link stayed up throughout.
  EXPECT_EQ(h.try_recv(), std::nullopt);
  EXPECT_EQ(service.ws_accepted(), 1u);
  EXPECT_EQ(service.ws_open(), 1u);
  auto got = debug_lines();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].message, "unparsed realtime message");
  EXPECT_NE(got[0].value.find("unknown variant `Journal`"), std::string::npos) << got[0].value;
  EXPECT_NE(got[1].value.find("unknown variant `typing`"), std::string::npos) << got[1].value;
  EXPECT_EQ(got[2].message, "realtime error");
  EXPECT_EQ(got[2].value, "rate_limited");
  EXPECT_NE(got[3].value.find("missing field `seq`"), std::string::npos) << got[3].value;
  // Nothing but the subscription went to the service.
  EXPECT_EQ(service.ws_frames().size(), 1u);
  finish(h);
}

TEST_F(WsTest, PingsEvery25sAndASilentLinkEnds60sAfterTheLastFrameReceived) {
  service.ws_silent(true);  // no pongs
  auto h = connect_ws(client, {space(sample::kSpace)});
  ASSERT_EQ(next(h), connected());
  ASSERT_TRUE(clock->wait_for_sleepers(2));  // the ping timer and the idle deadline
  clock->advance(25s - 1ms);
  EXPECT_EQ(clock->sleepers(), 2u);
  clock->advance(1ms);
  ASSERT_TRUE(service.wait_for_ws_frames(2));
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  clock->advance(25s);  // t = 50 s
  ASSERT_TRUE(service.wait_for_ws_frames(3));

  // A frame received at 50 s moves the deadline to 110 s; the pings written
  // meanwhile do not.
  service.ws_push(journal_frame(sample::kSpace, 1));
  ASSERT_EQ(next(h), journal(sample::kSpace, 1));
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  // t = 60 s: the first deadline passes without ending the link; the task
  // waits again for the next ping and the moved deadline.
  clock->advance(10s);
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  clock->advance(15s);  // t = 75 s
  ASSERT_TRUE(service.wait_for_ws_frames(4));
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  clock->advance(25s);  // t = 100 s
  ASSERT_TRUE(service.wait_for_ws_frames(5));
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  clock->advance(10s - 1ms);
  EXPECT_EQ(clock->sleepers(), 2u);
  clock->advance(1ms);  // t = 110 s
  EXPECT_EQ(next(h), disconnected("network: realtime socket idle for 60s"));
  EXPECT_EQ(service.ws_frames(), (std::vector<std::string>{subscribe_frame({sample::kSpace}), kPing,
                                                           kPing, kPing, kPing}));
  EXPECT_TRUE(service.wait_for_ws_open(0));  // dropped
  finish(h);
}

// A server that breaks the protocol once and then keeps the connection
// open in silence: the client answers with its close frame, gives the
// server kCloseLimit to leave, then drops the connection; the attempt ends
// with the error the reader met, and the next one follows the usual pause.
TEST_F(WsTest, AFrameThatBreaksTheProtocolEndsTheLinkWithinTheClosingLimit) {
  struct Case {
    std::string name;
    std::string frame;
    std::string text;  // of the Disconnected event, after "network: "
  };
  const std::string hello = "hello";
  std::string masked = bytes({0x81, 0x85, 1, 2, 3, 4});
  for (std::size_t i = 0; i < hello.size(); ++i)
    masked += static_cast<char>(hello[i] ^ (1 + i % 4));
  const std::vector<Case> cases = {
      {"a masked frame", masked, "The WebSocket frame was masked"},
      {"text that is not UTF-8", server_frame(0x81, "\xC3\x28"),
       "The WebSocket frame payload was not valid utf8"},
      {"a reserved bit", server_frame(0xC1, "a"),
       "The WebSocket frame contained illegal reserved bits"},
      {"a control frame over 125 bytes", server_frame(0x89, std::string(126, 'p')),
       "The WebSocket control frame size was invalid"},
      {"a continuation with nothing to continue", server_frame(0x80, "a"),
       "The WebSocket continuation frame was unexpected"},
      {"a close frame with an invalid code", server_frame(0x88, bytes({0x03, 0xE7})),
       "The WebSocket close frame reason code was invalid"},
      {"a header announcing 2^40 bytes", bytes({0x82, 0x7F, 0, 0, 1, 0, 0, 0, 0, 0}),
       "The WebSocket message exceeded the locally configured limit"},
      {"a close frame, then silence", server_frame(0x88, bytes({0x03, 0xE8})),
       std::string(ws::kClosed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ostravane_testing::HostilePeer peer;
    peer.upgrade_then(server_frame(0x81, journal_frame(sample::kSpace, 1)) + c.frame);
    auto h = connect_ws(make_client(peer.base_url()), {space(sample::kSpace)});
    ASSERT_EQ(next(h), connected());
    ASSERT_EQ(next(h), journal(sample::kSpace, 1));
    // The ping, the idle limit and the closing limit.
    ASSERT_TRUE(clock->wait_for_sleepers(3));
    clock->advance(ws::kCloseLimit - 1ms);
    EXPECT_EQ(clock->sleepers(), 3u);
    EXPECT_EQ(h.try_recv(), std::nullopt);
    clock->advance(1ms);
    EXPECT_EQ(next(h), disconnected("network: " + c.text));
    EXPECT_TRUE(peer.wait_for_closed(1));
    expect_pause(500ms, [&peer] { return peer.connections(); });
    EXPECT_EQ(next(h), connected());
    finish(h);
  }

  // The idle limit holds in the closing handshake too: a frame received at
  // 0 s, the breach at 55 s, the connection dropped at 60 s.
  ostravane_testing::HostilePeer peer;
  peer.upgrade_then(server_frame(0x81, journal_frame(sample::kSpace, 1)));
  auto h = connect_ws(make_client(peer.base_url()), {space(sample::kSpace)});
  ASSERT_EQ(next(h), connected());
  ASSERT_EQ(next(h), journal(sample::kSpace, 1));
  for (auto step : {25s, 25s}) {
    ASSERT_TRUE(clock->wait_for_sleepers(2));
    clock->advance(step);  // a ping, which the peer never answers
  }
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  clock->advance(5s);
  peer.send(server_frame(0xC1, "a"));
  ASSERT_TRUE(clock->wait_for_sleepers(3));
  clock->advance(5s - 1ms);
  EXPECT_EQ(h.try_recv(), std::nullopt);
  clock->advance(1ms);
  EXPECT_EQ(next(h), disconnected("network: The WebSocket frame contained illegal reserved bits"));
  EXPECT_TRUE(peer.wait_for_closed(1));
  finish(h);
}

// Before the link is up an attempt is bounded as a REST request is: a
// connect that is never completed ends at kConnectLimit, an upgrade (or its
// TLS handshake) never answered at kUpgradeLimit; then the usual pause.
TEST_F(WsTest, AnAttemptThatHangsBeforeTheLinkIsUpEndsAtTheLimitsOfARequest) {
  // A listener whose queue of connections is full: a further connect is
  // never answered.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor full(io);
  full.open(boost::asio::ip::tcp::v4());
  full.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  full.listen(0);
  boost::asio::ip::tcp::socket queued(io);
  queued.connect(full.local_endpoint());
  const std::string full_url = "http://127.0.0.1:" + std::to_string(full.local_endpoint().port());

  ostravane_testing::HostilePeer peer;  // reads and never answers
  const std::string silent = "127.0.0.1:" + std::to_string(peer.port());
  struct Case {
    std::string name;
    std::string base;
    std::size_t sleepers;  // while it hangs: the limits of the attempt
    std::chrono::milliseconds limit;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {"connect", full_url, 2, ws::kConnectLimit, ws::kNoConnection},
      {"upgrade", "http://" + silent, 1, ws::kUpgradeLimit, ws::kNoUpgrade},
      {"TLS handshake", "https://" + silent, 1, ws::kUpgradeLimit, ws::kNoUpgrade},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto received = peer.bytes_received();
    auto h = connect_ws(make_client(c.base), {space(sample::kSpace)});
    // Past the connect, the client has sent the peer something.
    if (c.sleepers == 1) {
      ASSERT_TRUE(peer.wait_for_bytes(received + 1));
    }
    ASSERT_TRUE(clock->wait_for_sleepers(c.sleepers));
    clock->advance(c.limit - 1ms);
    EXPECT_EQ(clock->sleepers(), c.sleepers);
    EXPECT_EQ(h.try_recv(), std::nullopt);
    clock->advance(1ms);
    EXPECT_EQ(next(h), disconnected("network: " + std::string(c.text)));
    ASSERT_TRUE(clock->wait_for_sleepers(1));  // the pause
    EXPECT_EQ(clock->sleepers(), 1u);
    finish(h);
  }
  EXPECT_TRUE(peer.heads().size() >= 1u);
  EXPECT_EQ(peer.heads()[0].rfind("GET /v1/ws HTTP/1.1\r\n", 0), 0u);
}

TEST_F(WsTest, RefusedConnectsArePacedByTheBackoffPlusJitter) {
  service.refuse_connections(true);
  auto h = connect_ws(client, {space(sample::kSpace)});
  ASSERT_TRUE(service.wait_for_refused(1));
  auto attempts = [this] { return service.refused_connections(); };
  for (auto pause : {500ms, 1000ms, 2000ms, 4000ms, 8000ms, 10000ms, 10000ms}) {
    auto event = next(h);
    ASSERT_TRUE(event && std::holds_alternative<WsEvent::Disconnected>(event->event));
    EXPECT_TRUE(std::get<WsEvent::Disconnected>(event->event).text.starts_with("network: "))
        << std::get<WsEvent::Disconnected>(event->event).text;
    expect_pause(pause, attempts);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(service.ws_accepted(), 0u);
  finish(h);
}

TEST_F(WsTest, ALinkUpForMoreThan30sStartsTheBackoffAfresh) {
  struct Case {
    std::chrono::seconds up;
    std::chrono::milliseconds pause_after;
  };
  // Two refused attempts leave a backoff of 2 s for the one after the third.
  for (const Case c : {Case{30s, 2000ms}, Case{31s, 500ms}}) {
    SCOPED_TRACE(c.up.count());
    auto refused = [this] { return service.refused_connections(); };
    auto accepted = [this] { return service.ws_accepted(); };
    service.refuse_connections(true);
    auto h = connect_ws(client, {space(sample::kSpace)});
    ASSERT_TRUE(next(h).has_value());  // refused
    expect_pause(500ms, refused);
    ASSERT_TRUE(next(h).has_value());  // refused again
    service.refuse_connections(false);
    expect_pause(1000ms, accepted);
    ASSERT_EQ(next(h), connected());
    ASSERT_TRUE(clock->wait_for_sleepers(2));
    clock->advance(c.up);
    service.ws_drop();
    auto down = next(h);
    ASSERT_TRUE(down && std::holds_alternative<WsEvent::Disconnected>(down->event))
        << ::testing::PrintToString(down);
    expect_pause(c.pause_after, accepted);
    ASSERT_EQ(next(h), connected());
    finish(h);
  }
}

TEST_F(WsTest, AnUpgradeRefusedWith401IsRetriedWithWhateverTokenIsStored) {
  service.ws_refuse(401);
  auto h = connect_ws(client, {space(sample::kSpace)});
  ASSERT_EQ(next(h), disconnected("unauthorized: ws"));
  auto attempts = [this] { return upgrades().size(); };
  expect_pause(500ms, attempts);
  ASSERT_EQ(next(h), disconnected("unauthorized: ws"));
  // Another part of the core stored a new session meanwhile.
  auto renewed = session(kNow + 3600);
  renewed.access_token = "access-9";
  store->save(renewed);
  service.ws_refuse(0);
  expect_pause(1000ms, attempts);
  ASSERT_EQ(next(h), connected());

  auto up = upgrades();
  ASSERT_EQ(up.size(), 3u);
  EXPECT_EQ(up[0].header("Authorization"), "Bearer access-0");
  EXPECT_EQ(up[1].header("Authorization"), "Bearer access-0");
  EXPECT_EQ(up[2].header("Authorization"), "Bearer access-9");
  EXPECT_EQ(api.refresh_calls(), 0u);  // a 401 at the upgrade refreshes nothing
  finish(h);
}

TEST_F(WsTest, TheStoredSessionDecidesTheTokenOrEndsTheTask) {
  StoredTokens no_refresh = session(kNow + 30);
  no_refresh.refresh_token.clear();
  struct Case {
    std::string name;
    std::optional<StoredTokens> stored;
    std::vector<RefreshAnswer> refresh;
    WsEvent first;
    std::optional<std::string> bearer;  // of the upgrade, when there is one
    std::size_t refreshes;
    bool ends;  // the channel closes after the event
  };
  const std::vector<Case> cases = {
      {"signed out", std::nullopt, {}, signed_out(), std::nullopt, 0, true},
      {"expires in 30 s",
       session(kNow + 30),
       {RefreshAnswer::pair()},
       connected(),
       "Bearer access-1",
       1,
       false},
      {"expires in 90 s",
       session(kNow + 90),
       {RefreshAnswer::pair()},
       connected(),
       "Bearer access-0",
       0,
       false},
      {"refresh refused",
       session(kNow + 30),
       {RefreshAnswer::refused(401)},
       signed_out(),
       std::nullopt,
       1,
       true},
      {"no refresh token",
       no_refresh,
       {},
       disconnected("unauthorized: the access token was refused (expired or revoked)"),
       std::nullopt,
       0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceDouble own;
    ApiRoutes routes{own};
    routes.script_refresh(c.refresh);
    auto tokens = std::make_shared<MemoryTokenStore>(c.stored);
    auto h = connect_ws(make_client(own.base_url(), tokens), {space(sample::kSpace)});
    EXPECT_EQ(next(h), c.first);
    if (c.ends) {
      EXPECT_EQ(next(h), std::nullopt);
    }
    std::vector<std::string> bearers;
    for (auto& r : own.requests()) {
      if (r.path == "/v1/ws") bearers.push_back(r.header("Authorization").value_or(""));
    }
    if (c.bearer) {
      EXPECT_EQ(bearers, std::vector<std::string>{*c.bearer});
    } else {
      EXPECT_TRUE(bearers.empty());
    }
    EXPECT_EQ(routes.refresh_calls(), c.refreshes);
    if (c.name == "refresh refused") {
      EXPECT_EQ(tokens->load(), std::nullopt);
    }
    finish(h);
  }
}

TEST_F(WsTest, ATokenThatCouldBreakTheHeaderNeverLeaves) {
  const std::vector<std::string> bad_tokens = {"access\r\nX-Injected: yes", "acc\ness", "a\tb",
                                               "a\x7f", std::string("a\0b", 3)};
  for (const auto& bad : bad_tokens) {
    auto stored = session(kNow + 3600);
    stored.access_token = bad;
    store->save(stored);
    auto h = connect_ws(client, {space(sample::kSpace)});
    auto event = next(h);
    EXPECT_EQ(event, disconnected("invalid request: json: bad token"));
    finish(h);
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(WsTest, SubscriptionChangesCoalesceAndAReconnectSubscribesTheLatestList) {
  const std::string a = sample::kSpace;
  const std::string b = kOtherSpace;
  auto h = connect_ws(client, {space(a)});
  ASSERT_EQ(next(h), connected());
  h.set_spaces({space(a)});
  h.set_spaces({space(b), space(a)});
  h.set_spaces({});
  const std::string empty = subscribe_frame({});
  ASSERT_TRUE(eventually([&] {
    auto f = service.ws_frames();
    return std::find(f.begin(), f.end(), empty) != f.end();
  }));
  // One to three subscriptions, in the order of the calls, the last for the
  // last list; the one for the empty list is the last of all.
  auto frames = service.ws_frames();
  ASSERT_GE(frames.size(), 2u);
  ASSERT_LE(frames.size(), 4u);
  EXPECT_EQ(frames.back(), empty);
  const std::vector<std::string> lists = {subscribe_frame({a}), subscribe_frame({b, a}), empty};
  auto at = lists.begin();
  for (std::size_t i = 1; i < frames.size(); ++i) {
    at = std::find(at, lists.end(), frames[i]);
    ASSERT_NE(at, lists.end()) << frames[i];
    ++at;
  }

  // Changes made while waiting to reconnect: the new link subscribes once,
  // with the latest list.
  service.ws_drop();
  ASSERT_EQ(next(h), disconnected("network: realtime socket closed"));
  h.set_spaces({space(a)});
  h.set_spaces({space(b)});
  expect_pause(500ms, [this] { return service.ws_accepted(); });
  ASSERT_EQ(next(h), connected());
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  clock->advance(25s);
  ASSERT_TRUE(service.wait_for_ws_frames(frames.size() + 2));
  auto after = service.ws_frames();
  EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(frames.size()),
                                     after.end()),
            (std::vector<std::string>{subscribe_frame({b}), kPing}));
  finish(h);
}

TEST_F(WsTest, AServerThatClosesRightAfterTheUpgrade) {
  service.ws_close_after_upgrade(true);
  auto h = connect_ws(client, {space(sample::kSpace)});
  EXPECT_EQ(next(h), connected());
  EXPECT_EQ(next(h), disconnected("network: realtime socket closed"));
  finish(h);
}

TEST_F(WsTest, AConsumerThatStopsReadingHoldsTheSocketBackWithoutLosingAFrame) {
  auto h = connect_ws(client, {space(sample::kSpace)});
  ASSERT_TRUE(service.wait_for_ws_open(1));
  for (std::uint64_t seq = 1; seq <= 300; ++seq)
    service.ws_push(journal_frame(sample::kSpace, seq));
  ASSERT_TRUE(eventually([&] { return h.queued() == ws::kEventCapacity; }));
  // Waiting for room, the task arms no timer: no ping falls due meanwhile.
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 0; }));
  clock->advance(25s);
  EXPECT_EQ(service.ws_frames().size(), 1u);
  EXPECT_EQ(next(h), connected());
  for (std::uint64_t seq = 1; seq <= 300; ++seq) {
    ASSERT_EQ(next(h), journal(sample::kSpace, seq));
  }
  EXPECT_EQ(h.try_recv(), std::nullopt);
  EXPECT_EQ(service.ws_accepted(), 1u);
  // With room again the overdue ping goes out.
  ASSERT_TRUE(service.wait_for_ws_frames(2));
  EXPECT_EQ(service.ws_frames()[1], kPing);
  finish(h);
}

TEST_F(WsTest, DroppingTheHandleEndsTheTaskAtOnce) {
  // While waiting to reconnect: no further attempt, no event.
  service.refuse_connections(true);
  {
    auto h = connect_ws(client, {space(sample::kSpace)});
    ASSERT_TRUE(next(h).has_value());
    ASSERT_TRUE(clock->wait_for_sleepers(1));
  }
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 0; }));
  clock->advance(60s);
  EXPECT_EQ(service.refused_connections(), 1u);

  // While connected: the link is dropped.
  service.refuse_connections(false);
  {
    auto h = connect_ws(client, {space(sample::kSpace)});
    ASSERT_EQ(next(h), connected());
    ASSERT_TRUE(service.wait_for_ws_open(1));
  }
  EXPECT_TRUE(service.wait_for_ws_open(0));
}

TEST_F(WsTest, UnusableUrlsAndFailedConnectsAreNetworkErrors) {
  // A port nobody listens on.
  std::uint16_t closed_port;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  struct Case {
    std::string base;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {"ftp://127.0.0.1:1", "network: URL error: only ws and wss URLs"},
      {"http://127.0.0.1:" + std::to_string(closed_port), "network: Connection refused"},
      // TLS to a server that speaks none: the handshake fails.
      {"https://127.0.0.1:" + std::to_string(service.port()), "network: "},
  };
  for (const auto& c : cases) {
    auto h = connect_ws(make_client(c.base), {space(sample::kSpace)});
    auto event = next(h);
    ASSERT_TRUE(event && std::holds_alternative<WsEvent::Disconnected>(event->event)) << c.base;
    const auto& text = std::get<WsEvent::Disconnected>(event->event).text;
    EXPECT_TRUE(text.starts_with(c.starts)) << c.base << ": " << text;
    EXPECT_EQ(text.find("access-0"), std::string::npos);
    finish(h);
  }
  EXPECT_EQ(service.ws_accepted(), 0u);
}

// A task busy with a flooding server (its events waiting for room, its
// reader for the loop), aborted with its runtime destroyed at once: nothing
// of it stays behind, round after round; its copy of the client has let go
// of the token store.
TEST(WsShutdown, AbortThenDestroyUnderAFloodingServerLeavesNothingBehind) {
  std::string flood;
  for (std::uint64_t seq = 1; seq <= 2000; ++seq) {
    flood += server_frame(0x81, journal_frame(sample::kSpace, seq));
  }
  ostravane_testing::HostilePeer peer;
  peer.upgrade_then(flood);
  auto store = std::make_shared<MemoryTokenStore>(session(kNow + 3600));
  for (int round = 0; round < 10; ++round) {
    {
      Runtime rt{RuntimeOptions{.worker_threads = 4}};
      ApiClientOptions options;
      options.clock = [] { return kNow; };
      auto h = connect_ws(ApiClient(rt, peer.base_url(), store, options), {space(sample::kSpace)});
      ASSERT_TRUE(eventually([&h] { return h.queued() == ws::kEventCapacity; }));
      h.abort();
    }
    EXPECT_EQ(store.use_count(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace testing
}  // namespace ostravane_apiclient
