#include "ostravane_types/model/comment.hpp"

#include <utility>

namespace ostravane_types::model {

std::vector<ThreadEntry> thread_order(const std::vector<Comment>& threads) {
  std::vector<ThreadEntry> out;
  // One frame per level being walked: the list and the next index in it.
  std::vector<std::pair<const std::vector<Comment>*, std::size_t>> stack;
  stack.emplace_back(&threads, 0);
  while (!stack.empty()) {
    auto& [list, next] = stack.back();
    if (next == list->size()) {
      stack.pop_back();
      continue;
    }
    const Comment& c = (*list)[next++];
    out.push_back(ThreadEntry{&c, stack.size() - 1});
    if (!c.replies.empty()) stack.emplace_back(&c.replies, 0);
  }
  return out;
}

}  // namespace ostravane_types::model
