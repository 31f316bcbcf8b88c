#pragma once
// What a file card's actions do, for one reference: preview, show in the
// file manager, open, copy its link, and ask about it in a new chat. The
// file-manager place comes from AskFiles (looked up when no entry holds
// it); without one the application's own reveal and node links stand in.

#include <QObject>

#include "ostravane_app/ask_records.hpp"

namespace ostravane_platform {
class Pasteboard;
class Workspace;
}  // namespace ostravane_platform

namespace ostravane_app {

class AppModel;
class AskChatModel;
class AskFiles;

class AskFileActions final : public QObject {
  Q_OBJECT

 public:
  AskFileActions(AskFiles& files, AppModel& app, AskChatModel& chat,
                 ostravane_platform::Workspace& workspace,
                 ostravane_platform::Pasteboard& pasteboard, QObject* parent = nullptr);

  // A file's preview window; a folder shown in the file manager when its
  // space is mounted, else its info window.
  void preview(const AskFileRef& ref);
  // Selected in the file manager, else AppModel::reveal.
  void reveal(const AskFileRef& ref);
  // Opened with its application, else its info window.
  void open(const AskFileRef& ref);
  // The node link, as text and as a URL.
  void copy_link(const AskFileRef& ref);
  // A new chat (the empty current one is reused) about it, the composer
  // focused.
  void ask_about(const AskFileRef& ref, const std::map<std::string, std::string>& space_names);
  // What ask_about attaches.
  AskAttachment attachment(const AskFileRef& ref,
                           const std::map<std::string, std::string>& space_names) const;

 private:
  bool is_folder(const AskFileRef& ref) const;
  void open_link(const AskFileRef& ref, bool preview);

  AskFiles& files_;
  AppModel& app_;
  AskChatModel& chat_;
  ostravane_platform::Workspace& workspace_;
  ostravane_platform::Pasteboard& pasteboard_;
};

}  // namespace ostravane_app
