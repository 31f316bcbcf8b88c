/*
 * Builds modal Qt dialogs from plain spec structs and hands the person's choices back as values.
 * DialogAlerts::run lays out the labels, the optional field, up to two pop-ups and the buttons,
 * waits in exec(), then reads the widgets. The file panels do the same around QFileDialog. Each
 * dialog lives on the stack and its calls block in a nested event loop, so they need a running
 * QApplication and belong on its main thread. Cancelling is an ordinary result: button -1, an
 * empty list or nullopt.
 */
#include "ostravane_platform/alerts.hpp"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostravane_platform {

AlertAnswer DialogAlerts::run(const AlertSpec& spec) {
  QDialog dialog;
  dialog.setObjectName("alert");
  dialog.setWindowTitle(spec.title);
  dialog.setWindowModality(Qt::ApplicationModal);
  // Widgets added to this layout become children of the dialog, which deletes them when run
  // returns; none needs a delete here.
  auto* layout = new QVBoxLayout(&dialog);
  auto* title = new QLabel(spec.title);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  title->setWordWrap(true);
  layout->addWidget(title);
  if (!spec.message.isEmpty()) {
    auto* message = new QLabel(spec.message);
    message->setWordWrap(true);
    layout->addWidget(message);
  }
  QLineEdit* field = nullptr;
  if (spec.text_field) {
    field = new QLineEdit(spec.text);
    field->setObjectName("field");
    field->setPlaceholderText(spec.placeholder);
    layout->addWidget(field);
  }
  const auto add_popup = [&](const auto& choices, const QString& chosen, const char* name) {
    QComboBox* popup = nullptr;
    // Returns the null `popup` instead of a bare nullptr so that both returns deduce the same
    // pointer type. The caller later takes null to mean that there was no such pop-up.
    if (choices.empty()) return popup;
    popup = new QComboBox;
    popup->setObjectName(name);
    for (const auto& [shown, represented] : choices) popup->addItem(shown, represented);
    // findData gives -1 when no choice represents `chosen`; the box then stays on its first item.
    if (const int at = popup->findData(chosen); at >= 0) popup->setCurrentIndex(at);
    layout->addWidget(popup);
    return popup;
  };
  QComboBox* popup = add_popup(spec.choices, spec.chosen, "choices");
  QComboBox* second = add_popup(spec.second_choices, spec.second_chosen, "secondChoices");
  auto* box = new QDialogButtonBox;
  const std::vector<QString> buttons =
      spec.buttons.empty() ? std::vector<QString>{"OK"} : spec.buttons;
  // Stays -1 when the dialog closes without a button, by Escape or the window's close button.
  int chosen_button = -1;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    // The action first, at the right, as the default; the others after it.
    QPushButton* button = box->addButton(
        buttons[i], i == 0 ? QDialogButtonBox::AcceptRole : QDialogButtonBox::RejectRole);
    button->setObjectName(QStringLiteral("button%1").arg(i));
    button->setDefault(i == 0);
    button->setAutoDefault(i == 0);
    // Capturing the locals by reference works because clicks arrive only inside exec(), while this
    // frame is still alive.
    QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &chosen_button, i] {
      chosen_button = static_cast<int>(i);
      dialog.done(chosen_button == 0 ? QDialog::Accepted : QDialog::Rejected);
    });
  }
  layout->addWidget(box);
  if (field != nullptr) field->setFocus();
  dialog.exec();
  AlertAnswer answer;
  answer.button = chosen_button;
  // The dialog is hidden by now but not destroyed, so its widgets can still be read. The answers
  // are filled in whichever button was pressed, or none.
  if (field != nullptr) answer.text = field->text();
  if (popup != nullptr) answer.chosen = popup->currentData().toString();
  if (second != nullptr) answer.second_chosen = second->currentData().toString();
  return answer;
}

std::vector<std::filesystem::path> DialogFilePanels::choose_open(const OpenPanelSpec& spec) {
  QFileDialog dialog(nullptr, spec.title);
  dialog.setWindowModality(Qt::ApplicationModal);
  // The folder test comes first: folders without files picks a single folder even when `multiple`
  // is set. With files allowed, `multiple` alone decides between one file and several.
  dialog.setFileMode(spec.folders && !spec.files ? QFileDialog::Directory
                     : spec.multiple             ? QFileDialog::ExistingFiles
                                                 : QFileDialog::ExistingFile);
  if (spec.folders && !spec.files) dialog.setOption(QFileDialog::ShowDirsOnly);
  if (!spec.start_folder.empty()) {
    dialog.setDirectory(QString::fromStdString(spec.start_folder.string()));
  }
  if (!spec.name_filters.isEmpty()) dialog.setNameFilters(spec.name_filters);
  std::vector<std::filesystem::path> out;
  // Cancelling gives an empty list.
  if (dialog.exec() != QDialog::Accepted) return out;
  for (const QString& file : dialog.selectedFiles()) out.emplace_back(file.toStdString());
  return out;
}

std::optional<std::filesystem::path> DialogFilePanels::choose_save(const SavePanelSpec& spec) {
  QFileDialog dialog(nullptr, spec.title);
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // Preselects the suggested name; AnyFile above lets the person type one that does not exist yet.
  dialog.selectFile(spec.name);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.front().toStdString());
}

}  // namespace ostravane_platform
