#pragma once

#include <memory>

#include "ostravane_log/filter.hpp"
#include "ostravane_log/writer.hpp"

namespace ostravane_log::detail {

// Makes the receiver over `writer` and `filter` the process's own. False,
// and nothing changed, when the process has one already.
bool install(std::shared_ptr<LogWriter> writer, Filter filter);

}  // namespace ostravane_log::detail
