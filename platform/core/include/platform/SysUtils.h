#pragma once
// Strings, exceptions and formatting shared by every unit.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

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

// The silent error: it ends what is under way like any other, and the
// application's error handling shows no message for it.
class EAbort : public Exception {
public:
  using Exception::Exception;
};
[[noreturn]] void Abort();

// printf-style formatting for the platform's message templates
// ("Field '%s' not found", "%s: %s"). Supports %s, %d and %%; anything else is
// copied through. Arguments are taken in order.
String Format(const String& Template, std::initializer_list<String> Args);

String IntToStr(int64_t Value);

// ASCII letters compared without regard to case, as component, class,
// property, field and column names are.
bool SameText(std::string_view A, std::string_view B) noexcept;
// ASCII letters to lower case; other bytes (UTF-8 included) kept as they are.
String LowerCase(std::string_view S);
// S without ASCII white space (space, tab, line feed, vertical tab, form feed,
// carriage return) at either end: the bytes SQLite itself skips around a
// number. A view into S, so S must outlive it.
std::string_view Trim(std::string_view S) noexcept;

// Gives the memory the allocator keeps free back to the system, after a
// large structure went (a table's snapshot, the nodes of a big tree): the
// allocator keeps freed blocks of megabytes for reuse, and a process that
// closed a table of a million rows stayed hundreds of megabytes larger.
void ReleaseFreeMemory() noexcept;
