// The search provider on a private session bus, called as the desktop
// shell calls it, over a real index file.

#include "ostravane_platform/search_provider.hpp"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QSettings>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/main_executor_asio.hpp"
#include "ostravane_testing/desktop.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/shell_search.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace {

using ostravane_platform::FtsSearchIndex;
using ostravane_platform::MainAsioExecutor;
using ostravane_platform::SearchIndexItem;
using ostravane_platform::SearchProviderService;
using ostravane_platform::ThreadMainExecutor;

// All items share the keyword "Clients", so searching for it alone doesn't tell them apart; a
// second term has to.
SearchIndexItem item(std::string node, std::string name, std::string type) {
  SearchIndexItem i;
  i.identifier = "spc_A." + node;
  i.domain = "spc_A";
  i.content_type = std::move(type);
  i.title = i.display_name = std::move(name);
  i.keywords = {"Ostravane", "Design", "Clients"};
  i.description = "Ostravane · Design › Clients";
  return i;
}

// The shell's side: its own connection to the bus.
QDBusConnection shell_bus() { return ostravane_testing::ShellSearchClient::bus(); }

// Makes one call from the shell's side and fails the test if no answer came. Other errors are
// returned, for the caller to check.
QDBusMessage call(const QString& method, const QList<QVariant>& args) {
  const ostravane_testing::ShellSearchClient shell(SearchProviderService::kBusName,
                                                   SearchProviderService::kObjectPath);
  QDBusMessage reply = shell.call(method, args);
  EXPECT_NE(reply.errorName(), "ostravane.Test.NoAnswer");
  return reply;
}

// The type check matters for tests that expect an empty list: an error reply would also convert to
// an empty list and look like a search without results.
QStringList ids_of(const QDBusMessage& reply) {
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  return reply.arguments().value(0).toStringList();
}

// QtDBus hands over a list of maps still marshalled, as a QDBusArgument, so it has to be read out
// with the stream operator. A plain string list needs no such step.
QList<QVariantMap> metas_of(const QDBusMessage& reply) {
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  QList<QVariantMap> metas;
  reply.arguments().value(0).value<QDBusArgument>() >> metas;
  return metas;
}

// Serves a filled index on the private bus for each test. The tests share that bus, so each
// service must give up its name when destroyed, or the next test couldn't start its own.
class SearchProviderTest : public testing::Test {
 protected:
  void SetUp() override {
    // The private bus comes first because Qt opens the session connection on first use and then
    // keeps it.
    auto& bus = ostravane_testing::PrivateBus::shared();
    // Skipping returns from SetUp at once, and the test body doesn't run with the empty service_.
    if (!bus.running()) GTEST_SKIP() << bus.reason();
    ostravane_testing::qt_application();
    index_ = std::make_shared<FtsSearchIndex>(
        FtsSearchIndex::Options{.file = dir_ / "search-index.sqlite", .main = main_});
    // The types cover a known file type, a folder, and a type the desktop has no icon for. The
    // first node has a dot of its own, so its identifier, "spc_A.nod_B.x", has two.
    std::vector<SearchIndexItem> items = {item("nod_B.x", "Café Menu.pdf", "application/pdf"),
                                          item("folder", "Clients", "inode/directory"),
                                          item("odd", "Odd", "no/such-type")};
    // 120 reports are more than a search or a request for details may return.
    for (int i = 0; i < 120; ++i)
      items.push_back(item("r" + std::to_string(i), "report", "text/plain"));
    ASSERT_TRUE(boost::asio::co_spawn(MainAsioExecutor(*main_), index_->index(items),
                                      boost::asio::use_future)
                    .get());
    service_ = std::make_unique<SearchProviderService>(SearchProviderService::Options{
        .index = index_, .activate = [this](const std::string& id) { activated_.push_back(id); }});
    auto started = service_->start(QDBusConnection::sessionBus());
    ASSERT_TRUE(started) << started.error().message;
  }

  // Members are destroyed from the last to the first, so the service leaves the bus before the
  // index, the executor and the folder go.
  ostravane_testing::TempDir dir_{"search-provider"};
  std::shared_ptr<ThreadMainExecutor> main_ = std::make_shared<ThreadMainExecutor>();
  std::shared_ptr<FtsSearchIndex> index_;
  std::unique_ptr<SearchProviderService> service_;
  std::vector<std::string> activated_;
};

TEST_F(SearchProviderTest, SearchesAsTheShellDoes) {
  EXPECT_EQ(ids_of(call("GetInitialResultSet", {QStringList{"CAFE"}})),
            QStringList{"spc_A.nod_B.x"});
  // "clients" matches every item, so "me", the start of "Menu", decides.
  EXPECT_EQ(ids_of(call("GetInitialResultSet", {QStringList{"clients", "me"}})),
            QStringList{"spc_A.nod_B.x"});
  // "NEAR(" is taken as the word "near", which no item holds, so the reply is an empty list and
  // not a syntax error.
  EXPECT_EQ(ids_of(call("GetInitialResultSet", {QStringList{"menu", "NEAR("}})), QStringList{});
  EXPECT_EQ(ids_of(call("GetInitialResultSet", {QStringList{"report"}})).size(),
            static_cast<qsizetype>(FtsSearchIndex::kMaxResults));
  // Terms after the 16th are dropped, and a long one is cut.
  QStringList seventeen;
  for (int i = 0; i < 16; ++i) seventeen.push_back("report");
  seventeen.push_back("nothing");
  EXPECT_EQ(ids_of(call("GetInitialResultSet", {seventeen})).size(),
            static_cast<qsizetype>(FtsSearchIndex::kMaxResults));
  // The cut term still starts with "report" followed by many x, so it matches no report. A huge
  // term gets a normal reply.
  EXPECT_EQ(ids_of(call("GetInitialResultSet", {QStringList{"report" + QString(100000, 'x')}})),
            QStringList{});
  // A refined search stays within the earlier results.
  EXPECT_EQ(ids_of(call("GetSubsearchResultSet",
                        {QStringList{"spc_A.folder", "spc_A.nod_B.x"}, QStringList{"cli", "me"}})),
            QStringList{"spc_A.nod_B.x"});
  // "caf" would find the menu in the whole index, but the earlier results hold only a report.
  EXPECT_EQ(ids_of(call("GetSubsearchResultSet", {QStringList{"spc_A.r1"}, QStringList{"caf"}})),
            QStringList{});
}

TEST_F(SearchProviderTest, MetasCarryNameDescriptionAndIcon) {
  const auto metas =
      metas_of(call("GetResultMetas",
                    {QStringList{"spc_A.nod_B.x", "spc_A.unknown", "spc_A.folder", "spc_A.odd"}}));
  // Four were asked for and the unknown one is skipped, so the folder is at index 1 and the odd
  // type at index 2.
  ASSERT_EQ(metas.size(), 3);
  EXPECT_EQ(metas[0].value("id").toString(), "spc_A.nod_B.x");
  EXPECT_EQ(metas[0].value("name").toString(), "Café Menu.pdf");
  EXPECT_EQ(metas[0].value("description").toString(), "Ostravane · Design › Clients");
  EXPECT_TRUE(metas[0].value("gicon").toString().startsWith(". GThemedIcon application-pdf"))
      << metas[0].value("gicon").toString().toStdString();
  EXPECT_EQ(metas[1].value("gicon").toString(), ". GThemedIcon folder application-x-generic");
  // A type the desktop doesn't know shows as data.
  EXPECT_TRUE(metas[2].value("gicon").toString().endsWith("application-x-generic"));

  QStringList many;
  // 150 identifiers, the last 30 repeating r0 to r29. The first 100 are distinct and exist, so
  // only the cap can limit the answer.
  for (int i = 0; i < 150; ++i) many.push_back("spc_A.r" + QString::number(i % 120));
  EXPECT_EQ(metas_of(call("GetResultMetas", {many})).size(),
            static_cast<qsizetype>(FtsSearchIndex::kMaxMetas));
}

TEST_F(SearchProviderTest, ActivationHandsOverTheIdentifier) {
  // The timestamp must be unsigned, because QtDBus picks the slot by the argument types.
  EXPECT_EQ(call("ActivateResult", {QString("spc_A.nod_B.x"), QStringList{"caf"}, 7u}).type(),
            QDBusMessage::ReplyMessage);
  // Not in the index, yet handed over: activation checks only that the identifier is neither empty
  // nor too long.
  EXPECT_EQ(call("ActivateResult", {QString("spc_A."), QStringList{}, 7u}).type(),
            QDBusMessage::ReplyMessage);
  // Too long, so it is answered normally but not handed over.
  EXPECT_EQ(call("ActivateResult", {QString(600, 'x'), QStringList{}, 7u}).type(),
            QDBusMessage::ReplyMessage);
  // The slot runs the handler before its reply is sent, so the list is complete once the calls
  // have returned.
  EXPECT_EQ(activated_, (std::vector<std::string>{"spc_A.nod_B.x", "spc_A."}));
  EXPECT_EQ(call("LaunchSearch", {QStringList{"caf"}, 7u}).type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(activated_.size(), 2u);
}

TEST_F(SearchProviderTest, ATakenNameIsAnError) {
  SearchProviderService second({.index = index_, .activate = {}});
  // Object paths belong to a connection, so the path is free on this second one and the start
  // fails at the name, which the fixture's service holds.
  EXPECT_FALSE(second.start(shell_bus()));
  // The first one still answers.
  EXPECT_EQ(ids_of(call("GetInitialResultSet", {QStringList{"cafe"}})),
            QStringList{"spc_A.nod_B.x"});
  SearchProviderService no_index({});
  // Refused for its missing index before anything is registered on the bus.
  EXPECT_FALSE(no_index.start(shell_bus()));
}

// The installed files name what the service serves.
TEST(SearchProviderFiles, NameTheServedBusNameAndPath) {
  QSettings key(OSTRAVANE_PROVIDER_KEY_FILE, QSettings::IniFormat);
  key.beginGroup("Shell Search Provider");
  EXPECT_EQ(key.value("DesktopId").toString(), "ostravane.desktop");
  EXPECT_EQ(key.value("BusName").toString(), SearchProviderService::kBusName);
  EXPECT_EQ(key.value("ObjectPath").toString(), SearchProviderService::kObjectPath);
  EXPECT_EQ(key.value("Version").toString(), "2");
  QSettings service(OSTRAVANE_PROVIDER_SERVICE_FILE, QSettings::IniFormat);
  service.beginGroup("D-BUS Service");
  EXPECT_EQ(service.value("Name").toString(), SearchProviderService::kBusName);
  // The bus runs this command when the name is called and nobody owns it. Only the end is checked,
  // as the folder depends on the installation.
  EXPECT_TRUE(service.value("Exec").toString().endsWith("/ostravane-desktop"));
}

}  // namespace
