// The networks the C functions know, by handle. Safe to use from several
// threads: the table has its lock, and each session its own for the network.
#ifndef BRIMWEND_HANDLE_TABLE_H
#define BRIMWEND_HANDLE_TABLE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "model/network.h"
#include "text/matrix_json.h"

namespace brimwend {

// A network and what its calls reuse; lock `mutex` to use any of it.
struct Session {
  explicit Session(std::unique_ptr<Network> created) : network(std::move(created)) {}
  std::mutex mutex;
  std::unique_ptr<Network> network;
  MatrixReader reader;
  InputBatch batch;
  std::string reply;  // built by Call's methods, then copied for the caller
};

class HandleTable {
 public:
  // Handles start at 1 and are never reused within the process.
  int64_t add(std::shared_ptr<Session> session);
  // Null for an unknown handle. A session stays alive while a caller holds it,
  // even if another thread frees its handle meanwhile.
  std::shared_ptr<Session> find(int64_t handle);
  void remove(int64_t handle);

 private:
  std::mutex mutex_;
  std::unordered_map<int64_t, std::shared_ptr<Session>> sessions_;
  int64_t next_ = 1;
};

// The process's table.
HandleTable &handle_table();

}  // namespace brimwend

#endif
