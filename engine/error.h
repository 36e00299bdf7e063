// The one error type of the program: a message for the default exception
// display. Raised where a platform operation fails; shown by the front end.
#pragma once

#include <stdexcept>
#include <string>

namespace velm {

class VelmError : public std::runtime_error {
 public:
  explicit VelmError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace velm
