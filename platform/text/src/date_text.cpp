#include "ostravane_platform/date_text.hpp"

#include <QDateTime>
#include <QLocale>
#include <cmath>

#include "ostravane_platform/text.hpp"

namespace ostravane_platform {

std::string abbreviated_date_time(double ms) {
  const QDateTime when =
      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(ms))).toLocalTime();
  if (text_locale() == "zh-Hans") {
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    return chinese.toString(when, QStringLiteral("yyyy年M月d日 HH:mm")).toStdString();
  }
  const QLocale locale;
  const QString date = locale.toString(when.date(), QStringLiteral("MMM d, yyyy"));
  const QString time = locale.toString(when.time(), QLocale::ShortFormat);
  return (date + QStringLiteral(" at ") + time).toStdString();
}

}  // namespace ostravane_platform
