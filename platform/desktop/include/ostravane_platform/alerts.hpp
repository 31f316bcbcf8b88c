#pragma once
// Application-modal alerts and the open panel. The first button of an alert
// is the action and the default button. Main thread only.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace ostravane_platform {

struct AlertSpec {
  QString title;
  QString message;
  std::vector<QString> buttons;  // the first is the default; none: "OK"
  // A text field, with its first text and placeholder.
  bool text_field = false;
  QString text;
  QString placeholder;
  // A pop-up of titles, each representing a text; the chosen one's text
  // comes back.
  std::vector<std::pair<QString, QString>> choices;
  QString chosen;  // the represented text selected at first
  // A second pop-up below the first, alike (the invitation's role).
  std::vector<std::pair<QString, QString>> second_choices;
  QString second_chosen;
};

struct AlertAnswer {
  int button = -1;  // the index of the button; -1 when dismissed
  QString text;
  QString chosen;
  QString second_chosen;
  bool operator==(const AlertAnswer&) const = default;
};

class Alerts {
 public:
  virtual ~Alerts() = default;
  virtual AlertAnswer run(const AlertSpec& spec) = 0;
};

struct OpenPanelSpec {
  QString title;
  bool files = true;
  bool folders = false;
  bool multiple = true;
  // Where the panel starts (its own choice when empty), and the name
  // patterns it shows ("Applications (*.desktop)"; everything when empty).
  std::filesystem::path start_folder;
  QStringList name_filters;
};

// The save panel: where to write a new file, its name filled in.
struct SavePanelSpec {
  QString title;
  QString name;
};

class FilePanels {
 public:
  virtual ~FilePanels() = default;
  // What the person chose; empty when cancelled.
  virtual std::vector<std::filesystem::path> choose_open(const OpenPanelSpec& spec) = 0;
  // Where the person chose to save; none when cancelled.
  virtual std::optional<std::filesystem::path> choose_save(const SavePanelSpec& spec) = 0;
};

// Qt Widgets dialogs.
class DialogAlerts final : public Alerts {
 public:
  AlertAnswer run(const AlertSpec& spec) override;
};

class DialogFilePanels final : public FilePanels {
 public:
  std::vector<std::filesystem::path> choose_open(const OpenPanelSpec& spec) override;
  std::optional<std::filesystem::path> choose_save(const SavePanelSpec& spec) override;
};

}  // namespace ostravane_platform
