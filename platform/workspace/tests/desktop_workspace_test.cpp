// The workspace's file-manager selection against a file manager of the
// test's own on the private bus, its fallback, and the XDG trash.

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "ostravane_platform/child_process.hpp"
#include "ostravane_platform/workspace.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/krunner.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/secret_service.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_testing/umask.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace {

using ostravane_platform::DesktopWorkspace;

class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  std::vector<QStringList> shown;
 public Q_SLOTS:
  void ShowItems(const QStringList& uris, const QString&) { shown.push_back(uris); }
};

QCoreApplication& app() { return *ostravane_testing::qt_application(); }

bool pump(const std::function<bool()>& done) { return ostravane_testing::pump_until(done); }

TEST(DesktopWorkspaceTest, SelectsInTheFileManagerElseOpensTheParents) {
  auto& bus = ostravane_testing::SecretServiceBus::shared();
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  app();
  std::vector<QUrl> opened;
  DesktopWorkspace workspace([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  const std::vector<std::filesystem::path> items = {"/home/p/Spaces/Team/a b.md",
                                                    "/home/p/Spaces/Team/c#.png", "/home/p/x"};

  // No file manager on the bus: each parent folder opens once.
  workspace.select_in_file_manager(items);
  ASSERT_TRUE(pump([&] { return opened.size() == 2; }));
  EXPECT_EQ(opened,
            (std::vector<QUrl>{QUrl("file:///home/p"), QUrl("file:///home/p/Spaces/Team")}));

  // With one: the items as URIs, nothing opened.
  FakeFileManager manager;
  QDBusConnection server =
      QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "file-manager");
  ASSERT_TRUE(server.registerObject("/org/freedesktop/FileManager1", &manager,
                                    QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(server.registerService("org.freedesktop.FileManager1"));
  opened.clear();
  workspace.select_in_file_manager(items);
  ASSERT_TRUE(pump([&] { return !manager.shown.empty(); }));
  EXPECT_EQ(manager.shown[0],
            (QStringList{"file:///home/p/Spaces/Team/a%20b.md",
                         "file:///home/p/Spaces/Team/c%23.png", "file:///home/p/x"}));
  // A later selection that falls back marks that the first one's answer
  // has been taken.
  server.unregisterService("org.freedesktop.FileManager1");
  workspace.select_in_file_manager({"/srv/y"});
  ASSERT_TRUE(pump([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<QUrl>{QUrl("file:///srv")});
  server.unregisterObject("/org/freedesktop/FileManager1");

  // Neither a file manager nor an opener: the caller hears why.
  DesktopWorkspace refusing([](const QUrl&) { return false; });
  std::vector<std::string> failures;
  refusing.select_in_file_manager({"/home/p/Ostravane/Team"},
                                  [&](const std::string& why) { failures.push_back(why); });
  ASSERT_TRUE(pump([&] { return !failures.empty(); }));
  EXPECT_NE(failures[0].find("/home/p/Ostravane"), std::string::npos) << failures[0];
}

// The desktop's search opens through KRunner while its name is on the bus,
// and nowhere else.
TEST(DesktopWorkspaceTest, TheDesktopsSearchOpensThroughKRunnerWhileItIsThere) {
  auto& bus = ostravane_testing::SecretServiceBus::shared();
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  app();
  DesktopWorkspace workspace([](const QUrl&) { return true; });
  EXPECT_FALSE(workspace.can_show_search());
  EXPECT_FALSE(workspace.show_search("red car"));
  {
    // Already on the bus when the workspace is made: its first answer says so.
    ostravane_testing::KRunnerStandIn early(bus.address());
    ASSERT_TRUE(early.running());
    DesktopWorkspace later([](const QUrl&) { return true; });
    ASSERT_TRUE(pump([&] { return later.can_show_search(); }));
  }
  ASSERT_TRUE(pump([&] { return !workspace.can_show_search(); }));
  {
    ostravane_testing::KRunnerStandIn krunner(bus.address());
    ASSERT_TRUE(krunner.running());
    ASSERT_TRUE(pump([&] { return workspace.can_show_search(); }));
    EXPECT_TRUE(workspace.show_search("red car \"take 2\""));
    EXPECT_TRUE(workspace.show_search("über"));
    ASSERT_TRUE(pump([&] { return krunner.queries().size() == 2; }));
    EXPECT_EQ(krunner.queries(), (std::vector<std::string>{"red car \"take 2\"", "über"}));
  }
  // Gone from the bus: no again.
  ASSERT_TRUE(pump([&] { return !workspace.can_show_search(); }));
  EXPECT_FALSE(workspace.show_search("red car"));
}

TEST(DesktopWorkspaceTest, TrashMovesIntoTheXdgTrash) {
  ostravane_testing::XdgHome xdg;
  app();
  DesktopWorkspace workspace([](const QUrl&) { return true; });
  const auto file = xdg.root() / "home" / "notes.txt";
  std::filesystem::create_directories(file.parent_path());
  ostravane_testing::write_file(file, "keep me");
  auto trashed = workspace.trash(file);
  ASSERT_TRUE(trashed) << trashed.error().message();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(trashed->parent_path(), xdg.data() / "Trash" / "files") << *trashed;
  EXPECT_EQ(ostravane_testing::read_file(*trashed), "keep me");
  EXPECT_TRUE(std::filesystem::exists(xdg.data() / "Trash" / "info" /
                                      (trashed->filename().string() + ".trashinfo")));

  EXPECT_FALSE(workspace.trash(file));  // gone already
}

// The home trash that cannot be made (a file in its place) does not keep
// an item of another file system from that file system's own trash.
TEST(DesktopWorkspaceTest, AnUnmakableHomeTrashStillLetsAnotherFileSystemsItemGo) {
  namespace stdfs = std::filesystem;
  ostravane_testing::XdgHome xdg;
  app();
  const stdfs::path shm = "/dev/shm";
  struct stat home_st {
  }, shm_st{};
  stdfs::create_directories(xdg.root() / "home");
  if (::stat((xdg.root() / "home").c_str(), &home_st) != 0 || ::stat(shm.c_str(), &shm_st) != 0 ||
      home_st.st_dev == shm_st.st_dev) {
    GTEST_SKIP() << "no second file system at " << shm;
  }
  const stdfs::path own_trash = shm / (".Trash-" + std::to_string(::getuid()));
  const bool had_trash = stdfs::exists(own_trash);
  ostravane_testing::TempDir elsewhere_dir(shm.string() + "/ostravane-test");
  if (elsewhere_dir.path().parent_path() != shm) GTEST_SKIP() << "no folder of ours in " << shm;
  stdfs::create_directories(xdg.data());
  ostravane_testing::write_file(xdg.data() / "Trash", "a file where the trash should be");
  const auto file = elsewhere_dir / "notes.txt";
  ostravane_testing::write_file(file, "keep me");

  DesktopWorkspace workspace([](const QUrl&) { return true; });
  auto trashed = workspace.trash(file);
  ASSERT_TRUE(trashed) << trashed.error().message();
  EXPECT_FALSE(stdfs::exists(file));
  EXPECT_EQ(trashed->parent_path(), own_trash / "files") << *trashed;
  EXPECT_EQ(ostravane_testing::read_file(*trashed), "keep me");
  std::error_code ec;
  if (had_trash) {
    stdfs::remove(*trashed, ec);
    stdfs::remove(own_trash / "info" / (trashed->filename().string() + ".trashinfo"), ec);
  } else {
    stdfs::remove_all(own_trash, ec);
  }
}

TEST(DesktopWorkspaceTest, TheTrashFoldersAreTheOwnersAloneWhateverTheUmask) {
  using ostravane_testing::mode_of;
  ostravane_testing::XdgHome xdg;
  app();
  const ostravane_testing::Umask open(0);
  DesktopWorkspace workspace([](const QUrl&) { return true; });
  const auto file = xdg.root() / "home" / "notes.txt";
  std::filesystem::create_directories(file.parent_path());
  ostravane_testing::write_file(file, "keep me");
  auto trashed = workspace.trash(file);
  ASSERT_TRUE(trashed);
  ASSERT_EQ(trashed->parent_path(), xdg.data() / "Trash" / "files");
  EXPECT_EQ(mode_of(xdg.data().c_str()), 0700u);
  for (const auto& folder :
       {xdg.data() / "Trash", xdg.data() / "Trash" / "files", xdg.data() / "Trash" / "info"}) {
    EXPECT_EQ(mode_of(folder.c_str()) & 077, 0u)
        << folder << " " << std::oct << mode_of(folder.c_str());
  }
}

// A restart starts the executable only once the asking process has ended,
// with its path (a space and a single quote in it) as it was.
TEST(RelaunchTest, TheExecutableStartsOnlyOnceTheProcessHasEnded) {
  ostravane_testing::TempDir dir;
  const auto folder = dir.path() / "it's here";
  std::filesystem::create_directories(folder);
  const auto stand_in = folder / "Ostravane's app";
  // Records its $0 and the asking process's state when it starts: none when
  // that process is gone, Z while it is ended but not yet collected.
  ostravane_testing::write_file(
      stand_in,
      "#!/bin/sh\n"
      "here=$(dirname \"$0\")\n"
      "pid=$(cat \"$here/child.pid\")\n"
      "state=$(sed -n 's/.*) \\(.\\).*/\\1/p' \"/proc/$pid/stat\" 2>/dev/null)\n"
      "printf '%s\\n%s\\n' \"$0\" \"${state:-gone}\" > \"$here/started.part\"\n"
      "mv \"$here/started.part\" \"$here/started\"\n");
  std::filesystem::permissions(stand_in, std::filesystem::perms::owner_all);

  ostravane_platform::ProcessSpec spec;
  spec.path = OSTRAVANE_RELAUNCH_CHILD;
  spec.arguments = {stand_in.string(), (folder / "child.pid").string()};
  spec.output = ostravane_platform::ProcessSpec::Output::null;
  spec.error = ostravane_platform::ProcessSpec::Output::null;
  auto child = ostravane_platform::ChildProcess::spawn(spec);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->wait(), 0);
  ASSERT_TRUE(ostravane_testing::eventually(
      [&] { return std::filesystem::exists(folder / "started"); }, std::chrono::seconds(12)));
  std::ifstream in(folder / "started");
  std::string path, state;
  std::getline(in, path);
  std::getline(in, state);
  EXPECT_EQ(path, stand_in.string());
  EXPECT_TRUE(state == "gone" || state == "Z") << state;
}

}  // namespace

#include "desktop_workspace_test.moc"
