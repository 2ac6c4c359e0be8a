#pragma once

#include <exception>
#include <string>

// The one exception type the library throws across its boundary: a name and a reason. Raised
// only for host misuse that makes an operation impossible. Use WFRaise to throw it.
class WFException : public std::exception {
 public:
  WFException(std::string name, std::string reason);

  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  // "<name>: <reason>".
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string name_;
  std::string reason_;
  std::string what_;
};

// Flushes the shared logger (so the line logged just before is written even if the host dies on
// the exception), then throws WFException(name, reason).
[[noreturn]] void WFRaise(const std::string& name, const std::string& reason);
