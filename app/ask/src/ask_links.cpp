/*
 * Sorts the link text it is given: web addresses go to the workspace, the app's own links to the
 * app model, and the rest are dropped with a log line.
 */
#include "ostravane_app_ask/ask_links.hpp"

#include <QUrl>

#include "ostravane_app/app_model.hpp"
#include "ostravane_kit/link.hpp"
#include "ostravane_platform/log.hpp"
#include "ostravane_platform/workspace.hpp"

namespace ostravane_app {
namespace {

const ostravane_platform::Log& links_log() {
  static const ostravane_platform::Log log("ostravane.Ostravane", "AskLinks");
  return log;
}

}  // namespace

AskLinks::AskLinks(ostravane_platform::Workspace& workspace, AppModel& app, QObject* parent)
    : QObject(parent), workspace_(workspace), app_(app) {}

void AskLinks::open(const QString& text) {
  // Strict mode makes a malformed address invalid instead of mending it, so it ends in the log
  // line below.
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
      !url.host().isEmpty()) {
    // A web link that fails to open is logged and not tried as an app link.
    if (!workspace_.open(url)) links_log().error("a web link of an answer could not be opened");
    return;
  }
  if (url.isValid() && ostravane_kit::OstravaneLink::from_url(url)) {
    app_.handle(url, LinkOrigin::outside);
    return;
  }
  // The scheme only: the rest of a link of an answer is not logged.
  links_log().info("a link of an answer was ignored (scheme \"" + scheme.left(32).toStdString() +
                   "\")");
}

}  // namespace ostravane_app
