#include "api/handle_table.h"

namespace brimwend {

int64_t HandleTable::add(std::shared_ptr<Session> session) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t handle = next_;
  sessions_.emplace(handle, std::move(session));
  ++next_;
  return handle;
}

std::shared_ptr<Session> HandleTable::find(int64_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = sessions_.find(handle);
  return found == sessions_.end() ? nullptr : found->second;
}

void HandleTable::remove(int64_t handle) {
  std::shared_ptr<Session> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sessions_.find(handle);
    if (found == sessions_.end()) return;
    released = std::move(found->second);
    sessions_.erase(found);
  }
  // The network's memory goes back outside the table's lock.
}

HandleTable &handle_table() {
  // Never destroyed: a call from another thread during process exit must
  // not find a dead table.
  static HandleTable *table = new HandleTable();
  return *table;
}

}  // namespace brimwend
