// The one error type of the program: a message for the default exception
// display. Raised where a platform operation fails; shown by the front end.
#pragma once

#include <stdexcept>
#include <string>

namespace velm {

class VelmError : public std::runtime_error {
 public:
  explicit VelmError(const std::string& message, std::string reason = {})
      : std::runtime_error(message), reason_(std::move(reason)) {}
  // Why, in the system's words ("Permission denied", "too many open files"),
  // when known: the console's error line adds it; the message boxes do not.
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

}  // namespace velm
