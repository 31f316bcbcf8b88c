// The module "Ostravane.Ask" is in the program once its types are
// registered: an engine imports it from the library's resources.

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <memory>

#include <gtest/gtest.h>

#include "ostravane_app_ask/ask_qml.hpp"
#include "ostravane_testing/qt_app.hpp"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace ostravane_app {
namespace {

TEST(AskModule, ImportsFromTheLibrarysResources) {
  ostravane_testing::qt_application<QGuiApplication>("offscreen");
  register_ask_types();
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData("import QtQml\nimport Ostravane.Ask\nQtObject {}\n", QUrl());
  std::unique_ptr<QObject> object(component.create());
  for (const auto& e : component.errors()) ADD_FAILURE() << e.toString().toStdString();
  EXPECT_NE(object, nullptr);
}

}  // namespace
}  // namespace ostravane_app
