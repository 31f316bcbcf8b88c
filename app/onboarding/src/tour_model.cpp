/*
 * Supplies the tour pages with fixed sample content and with the text of the search shortcut. The
 * sample tables are static and constant, and each list getter of the model turns its table into a
 * new list of maps, keyed by the strings the reader looks up. The shortcut text is worked out
 * afresh from the preferences at each call, so it needs a context, while the lists do not. A
 * change of context or of any preference emits shortcutChanged, which tells readers to ask again.
 */
#include "ostravane_app_onboarding/tour_model.hpp"

#include <QColor>

#include "ostravane_platform/hot_key.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {
namespace {

// The named colours, the same in both appearances.
QColor named(std::string_view tint) {
  if (tint == "blue") return QColor(0x2f, 0x7b, 0xf6);
  if (tint == "purple") return QColor(0x9b, 0x5d, 0xe5);
  if (tint == "red") return QColor(0xef, 0x44, 0x44);
  if (tint == "orange") return QColor(0xf5, 0x94, 0x0b);
  if (tint == "teal") return QColor(0x14, 0xb0, 0xa8);
  if (tint == "indigo") return QColor(0x5e, 0x5c, 0xe6);
  // Any other name, a misspelt one included, falls through to this grey and raises no error.
  return QColor(0x8e, 0x8e, 0x93);
}

QString q(std::string_view text) {
  // The size is passed because a string_view need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

const std::vector<TourFile>& TourData::files() {
  static const std::vector<TourFile> files{
      {"Brand", "folder.fill", "", "blue"},
      {"Decks", "folder.fill", "", "blue"},
      {"Grade", "folder.fill", "", "blue"},
      {"launch-hero_4k.mov", "film.fill", "24.3 GB", "purple"},
      {"Pitch Deck.pdf", "doc.richtext.fill", "48 MB", "red"},
      {"VO_final.wav", "waveform", "2.1 GB", "orange"},
      {"Team Photo.jpg", "photo.fill", "8.4 MB", "teal"},
      {"edit_v12.prproj", "doc.fill", "184 MB", "indigo"},
  };
  return files;
}

const std::vector<TourResult>& TourData::results() {
  // The order counts: TourModel::results() marks rows by index, so index 0 shows as selected and
  // index 2, the folder, gets the blue icon. A row put in above them moves both marks.
  static const std::vector<TourResult> results{
      {"drone-2026-1020.mp4", "film.fill", "Ep 3 \u203a Footage", "Video"},
      {"drone shotlist.pdf", "doc.richtext.fill", "Ep 3 \u203a Footage", "PDF"},
      {"nyc-drone", "folder.fill", "Team \u203a Footage", "Folder"},
      {"drone-2026-1021.mp4", "film.fill", "Ep 3 \u203a Footage", "Video"},
  };
  return results;
}

const std::vector<TourCard>& TourData::cards() {
  static const std::vector<TourCard> cards{
      {"clock.arrow.circlepath", "Every save is a version",
       "Name a cut, compare it, bring any one back."},
      {"text.bubble", "Review on the frame", "Comments pinned to a moment, replies, resolve."},
      {"tray.full", "Team shelf", "Drop a link, a note or a file for the whole space."},
      {"doc.on.clipboard", "Clipboard history", "Search and paste anything you copied."},
      {"sparkles", "AI on your files", "Transcripts, tags and actions, as sidecars."},
      {"link", "Share links", "Review or upload links, with password and expiry."},
  };
  return cards;
}

std::string shortcut_label(const Prefs& prefs) {
  // The default serves twice: when nothing is stored, and through value_or when the stored text is
  // no known choice.
  auto choice = ostravane_platform::HotKeyChoice::option_space;
  if (auto stored = prefs.string("searchShortcut")) {
    choice = ostravane_platform::hot_key_choice(*stored).value_or(choice);
  }
  return ostravane_platform::localized(hot_key_label(choice));
}

// Each "**" switches bold on or off, so "a **b** c" becomes "a <b>b</b> c".
QString emphasis_html(std::string_view text) {
  QString out;
  bool bold = false;
  std::size_t at = 0;
  // A text that ends in "**" leaves at equal to the size; substr still accepts that and yields an
  // empty last piece.
  while (at <= text.size()) {
    const std::size_t mark = text.find("**", at);
    const std::size_t end = mark == std::string_view::npos ? text.size() : mark;
    // Each piece is escaped before the tags go in, so "<" or "&" in the text shows as typed while
    // the added tags still work.
    out += q(text.substr(at, end - at)).toHtmlEscaped();
    if (mark == std::string_view::npos) break;
    out += bold ? "</b>" : "<b>";
    bold = !bold;
    at = mark + 2;
  }
  // An unpaired mark is closed here: "a **b" gives "a <b>b</b>".
  if (bold) out += "</b>";
  return out;
}

TourModel::TourModel(QObject* parent) : QObject(parent) {}

void TourModel::set_context(OnboardingContext* context) {
  if (context == context_) return;
  // Without this, the previous context's app would go on triggering shortcutChanged here.
  disconnect(preferences_watch_);
  context_ = context;
  if (context_) {
    // The signal is passed straight on for every preference change, whether or not the shortcut
    // itself changed.
    preferences_watch_ =
        connect(&context_->app(), &AppModel::preferencesChanged, this, &TourModel::shortcutChanged);
  }
  Q_EMIT contextChanged();
  // The text depends on the context too, and turns empty when the context becomes null.
  Q_EMIT shortcutChanged();
}

QVariantList TourModel::files() const {
  QVariantList out;
  for (const auto& f : TourData::files()) {
    out.push_back(QVariantMap{{"name", q(f.name)},
                              {"symbol", q(f.symbol)},
                              {"size", q(f.size)},
                              {"tint", q(f.tint)},
                              {"color", named(f.tint)}});
  }
  return out;
}

QVariantList TourModel::results() const {
  QVariantList out;
  int i = 0;
  for (const auto& r : TourData::results()) {
    // By position alone: the first row is the selected one, the third's
    // icon the blue one.
    out.push_back(QVariantMap{{"name", q(r.name)},
                              {"symbol", q(r.symbol)},
                              {"location", q(r.location)},
                              {"kind", q(r.kind)},
                              {"selected", i == 0},
                              {"blue", i == 2},
                              {"color", named("blue")}});
    ++i;
  }
  return out;
}

QVariantList TourModel::cards() const {
  QVariantList out;
  for (const auto& c : TourData::cards()) {
    out.push_back(
        QVariantMap{{"symbol", q(c.symbol)}, {"title", q(c.title)}, {"detail", q(c.detail)}});
  }
  return out;
}

QString TourModel::shortcut_text() const {
  if (!context_) return {};
  return QString::fromStdString(shortcut_label(context_->prefs()));
}

}  // namespace ostravane_app
