#pragma once
// The double's demo mode (ostravane_service_double --demo): every stateful
// route on one ServiceDouble, with a sample account and content to look at,
// so that the application runs against it on this machine:
// - the sample account (ApiRoutes::user(), "ana@example.test"), signed in
//   with the e-mail code AuthRoutes::kCode;
// - "My Space" with generated files (text, Markdown, a PNG, a PDF) and a
//   folder with a file in it;
// - "Design Team", a space of the organisation "Ostravane Design", shared
//   with a teammate whose changes fill its journal (the activity);
// - unread notifications, and a note on the team's shelf.
// It is the double's one model with that content: what a client creates,
// saves, renames, moves or deletes is what every other client reads.
// It is a development default only; nothing of it is a product feature.

#include <memory>
#include <string>
#include <vector>

namespace ostravane_testing {

class ApiRoutes;
class ServiceDouble;
class SpaceModel;

class Demo {
 public:
  static constexpr const char* kEmail = "ana@example.test";

  explicit Demo(ServiceDouble& service);
  // Stops the double first: its routes are the demo's, and a client still
  // running must not reach them once they are gone.
  ~Demo();
  Demo(const Demo&) = delete;
  Demo& operator=(const Demo&) = delete;

  const std::string& personal_space() const;
  const std::string& team_space() const;
  // The check over the model (SpaceModel::disagreements).
  std::vector<std::string> disagreements() const;
  // The routes the demo is made of, for tests that look into its model.
  ApiRoutes& api();
  SpaceModel& model();

  struct Routes;

 private:
  ServiceDouble* service_;
  std::unique_ptr<Routes> routes_;
  std::string personal_;
  std::string team_;
};

// The demo's generated files.
namespace demo_files {
// A `width` by `height` PNG of one RGB colour (stored, uncompressed).
std::string png(unsigned width, unsigned height, unsigned char r, unsigned char g, unsigned char b);
// A one-page PDF showing `text` (printable ASCII).
std::string pdf(const std::string& text);
}  // namespace demo_files

}  // namespace ostravane_testing
