#pragma once
// The module "Ostravane.Onboarding" and the modules it imports, registered
// once per process, before an engine loads the first-run window.

namespace ostravane_app {

void register_onboarding_types();

}  // namespace ostravane_app
