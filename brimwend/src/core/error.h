// The one exception type of the library: its message becomes the text of an
// error reply, so it says what was wrong and where.
#ifndef BRIMWEND_ERROR_H
#define BRIMWEND_ERROR_H

#include <stdexcept>
#include <string>

namespace brimwend {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string &message) : std::runtime_error(message) {}
};

}  // namespace brimwend

#endif
