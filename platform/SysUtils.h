#pragma once
// Strings, exceptions and formatting shared by every unit.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

// Text is UTF-8 throughout; conversion to the toolkit's strings happens at the
// widget boundary inside the platform.
using String = std::string;

// The root of every error the platform raises. The message is what the error
// box shows, unchanged.
class Exception : public std::exception {
public:
  explicit Exception(String Message) : FMessage(std::move(Message)) {}
  const String& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  String FMessage;
};

// A value could not be converted to the type asked of it (text read as an
// integer, an integer sum outside 32 bits, ...).
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

class EVariantError : public Exception {
public:
  using Exception::Exception;
};

// A property or component operation that the object's state does not allow.
class EInvalidOperation : public Exception {
public:
  using Exception::Exception;
};

// printf-style formatting for the platform's message templates
// ("Field '%s' not found", "%s: %s"). Supports %s, %d and %%; anything else is
// copied through. Arguments are taken in order.
String Format(const String& Template, std::initializer_list<String> Args);

String IntToStr(int64_t Value);

// ASCII letters compared without regard to case, as component, class and
// property names are.
bool SameText(const String& A, const String& B) noexcept;

// Data points at a large buffer that is about to be filled: asks the system
// to back the whole huge pages (2 MiB) inside it at their first touch, so
// that filling it takes one page fault per huge page instead of one per
// 4 KiB. Under virtualisation a page fault costs more than filling the page.
// Advice only: where transparent huge pages are off nothing changes. Worth
// it from a few megabytes on; pages already touched are left as they are.
void AdviseHugePages(void* Data, std::size_t Bytes) noexcept;
