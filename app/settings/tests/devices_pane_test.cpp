// The Devices tab over FakeCore and the app model's fixture, with a fixed
// clock: the rows (symbol, this device, last seen), revoked devices left
// out, the sign-out and its failure, and nothing asked signed out.

#include <gtest/gtest.h>

#include "ostravane_app_settings/devices_pane_model.hpp"
#include "settings_test_support.hpp"

namespace ostravane_app {
namespace {

using ostravane_ffi::FfiDevice;

// Leaving out last_seen_ms gives a device with no time at all, which the rows show as an empty
// detail. Tests set current and revoked themselves.
FfiDevice a_device(std::string id, std::string name, std::string platform,
                   std::optional<std::int64_t> last_seen_ms = std::nullopt) {
  FfiDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.platform = std::move(platform);
  d.last_seen_ms = last_seen_ms;
  return d;
}

// The scripted core serves devices_ as it stands at the time of the call, so a test can change the
// list between loads. Both operations also write to calls_, which lets a test check the order of
// requests and not just their results.
class DevicesPaneTest : public SettingsTest {
 protected:
  static constexpr std::int64_t kHour = 3'600'000;

  void script(FakeCore& core) override {
    SettingsTest::script(core);
    core.ops.devices.handle([this]() -> CallResult<std::vector<FfiDevice>> {
      calls_.note("devices");
      return devices_;
    });
    core.ops.revoke_device.handle([this](const std::string& id) -> CallResult<void> {
      // Noted before the refusal is decided, so refused attempts appear in the log too.
      calls_.note("revoke_device " + id);
      if (refuse_) {
        return std::unexpected(CallError(
            FfiError(FfiError::Case::Forbidden, "only the account can sign out devices")));
      }
      for (auto& d : devices_) {
        // The device stays in the list with its flag set, as a revoked one would. Its row can go
        // only when the pane loads again and filters it out.
        if (d.id == id) d.revoked = true;
      }
      return {};
    });
  }

  std::vector<std::string> column(const DeviceRowsModel& rows, int role) {
    std::vector<std::string> out;
    for (int i = 0; i < rows.rowCount(); ++i) {
      out.push_back(rows.data(rows.index(i), role).toString().toStdString());
    }
    return out;
  }

  std::vector<FfiDevice> devices_;
  bool refuse_ = false;
};

TEST_F(DevicesPaneTest, TheSymbolFollowsTheWordMacInAnyCase) {
  // The empty platform is a case of its own: it falls to the desktop symbol, like the names
  // without "mac".
  struct Case {
    const char* platform;
    const char* symbol;
  } cases[] = {{"macOS", "laptopcomputer"}, {"macos", "laptopcomputer"},
               {"MAC", "laptopcomputer"},   {"linux", "desktopcomputer"},
               {"", "desktopcomputer"},     {"windows", "desktopcomputer"}};
  for (const auto& c : cases) EXPECT_EQ(device_symbol(c.platform), c.symbol) << c.platform;
}

TEST_F(DevicesPaneTest, TheRowsLeaveOutRevokedDevicesAndMarkThisOne) {
  started(true);
  auto mine = a_device("d_1", "Ada's laptop", "macos", now_ms_ - 2 * kHour);
  mine.current = true;
  auto gone = a_device("d_3", "Old tower", "linux", now_ms_ - kHour);
  gone.revoked = true;
  // Four devices, one of them revoked, make the three rows awaited below. The list is filled
  // before set_settings, which starts the load.
  devices_ = {mine, a_device("d_2", "Studio", "linux", now_ms_ - 24 * kHour), gone,
              a_device("d_4", "Render box", "")};
  DevicesPaneModel pane;
  pane.set_settings(&window());
  ASSERT_TRUE(pump_until([&] { return pane.rows()->rowCount() == 3; }));
  const auto& rows = *pane.rows();
  EXPECT_EQ(column(rows, DeviceRowsModel::TitleRole),
            (std::vector<std::string>{"Ada's laptop (this Mac)", "Studio", "Render box"}));
  // Times are offsets from the fixed now_ms_, so the wording can't drift: 2 hours back gives "2
  // hours ago", exactly 24 gives "yesterday", and no time gives nothing.
  EXPECT_EQ(column(rows, DeviceRowsModel::DetailRole),
            (std::vector<std::string>{"Last seen 2 hours ago", "Last seen yesterday", ""}));
  EXPECT_EQ(column(rows, DeviceRowsModel::SymbolRole),
            (std::vector<std::string>{"laptopcomputer", "desktopcomputer", "desktopcomputer"}));
  // This device can't be signed out from its own list.
  EXPECT_EQ(column(rows, DeviceRowsModel::SignOutRole),
            (std::vector<std::string>{"false", "true", "true"}));

  ostravane_platform::set_text_locale("zh-Hans");
  // Calls the text functions directly, so the new locale is tested without a reload of the rows.
  EXPECT_EQ(last_seen_text(now_ms_ - 24 * kHour, now_ms_).toStdString(), "上次在线：昨天");
  EXPECT_EQ(device_title(mine).toStdString(), "Ada's laptop (这台电脑)");
}

TEST_F(DevicesPaneTest, ARefusedSignOutKeepsTheRowUntilASignOutReloads) {
  started(true);
  devices_ = {a_device("d_1", "Studio", "linux"), a_device("d_2", "Render box", "linux")};
  DevicesPaneModel pane;
  pane.set_settings(&window());
  ASSERT_TRUE(pump_until([&] { return pane.rows()->rowCount() == 2; }));

  refuse_ = true;
  pane.signOut("d_1");
  ASSERT_TRUE(pump_until([&] { return pane.error().has_value(); }));
  // The core's own message is shown unchanged.
  EXPECT_EQ(pane.error_text(), "only the account can sign out devices");
  EXPECT_EQ(pane.rows()->rowCount(), 2);

  refuse_ = false;
  pane.signOut("d_1");
  ASSERT_TRUE(pump_until([&] { return pane.rows()->rowCount() == 1; }));
  // A sign-out that works also clears the error of the earlier refusal.
  EXPECT_EQ(pane.error(), std::nullopt);
  // No "devices" stands between the two revokes: a refusal doesn't reload, a success does.
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"devices", "revoke_device d_1",
                                                     "revoke_device d_1", "devices"}));
}

TEST_F(DevicesPaneTest, SignedOutNothingIsAsked) {
  started(false);
  devices_ = {a_device("d_1", "Studio", "linux")};
  DevicesPaneModel pane;
  pane.set_settings(&window());
  pane.signOut("d_1");
  // There is no event to wait for when nothing should happen, so the loop is pumped five times to
  // let any posted work run before the counts are read.
  for (int i = 0; i < 5; ++i) pump_until([] { return true; });
  // The sum is zero only if both counts are, which covers the load and the sign-out together.
  EXPECT_EQ(core().ops.devices.count() + core().ops.revoke_device.count(), 0u);
  EXPECT_EQ(pane.rows()->rowCount(), 0);
  EXPECT_EQ(pane.error(), std::nullopt);
}

}  // namespace
}  // namespace ostravane_app
