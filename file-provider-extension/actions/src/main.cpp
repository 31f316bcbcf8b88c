// ostravane-file-action: the file manager's actions on a space's files (see
// helper.hpp).
//
//   ostravane-file-action <action id> <path>...
//   ostravane-file-action --resolve-error

#include <unistd.h>

#include <QDesktopServices>
#include <QGuiApplication>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "ostravane_file_actions/helper.hpp"
#include "ostravane_platform/child_process.hpp"

namespace {

std::filesystem::path own_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  const ostravane_platform::XattrFileLocations locations;
  const ostravane_file_actions::HelperSeams seams{
      .locations = locations,
      .own_folder = own_folder(),
      .start =
          [](const std::filesystem::path& program, const std::string& link) {
            ostravane_platform::ProcessSpec spec;
            spec.path = program;
            spec.arguments = {link};
            spec.output = ostravane_platform::ProcessSpec::Output::null;
            spec.new_session = true;
            return ostravane_platform::ChildProcess::spawn_detached(spec).has_value();
          },
      .open =
          [&](const QUrl& link) {
            // The desktop's opener needs a GUI application object; without
            // a display one that draws nowhere (nothing opens then), rather
            // than an abort.
            if (qEnvironmentVariableIsEmpty("DISPLAY") &&
                qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
              qputenv("QT_QPA_PLATFORM", "offscreen");
            }
            int qt_argc = 1;
            QGuiApplication app(qt_argc, argv);
            return QDesktopServices::openUrl(link);
          },
  };
  return ostravane_file_actions::run_file_action(arguments, seams);
}
