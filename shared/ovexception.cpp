// OvException: the exception of both libraries, a code and a message string.
// Compiled into the types library alone, which exports it with its typeinfo
// and vtable.
#include "shared/ovexception.h"

OvException::OvException(const OvString& message) : std::exception(), code(256), message(message) {}

OvException::OvException(int code, const OvString& message)
    : std::exception(), code(code), message(message) {}

OvException::OvException(const OvException& other)
    : std::exception(), code(other.code), message(other.message) {}

OvException::~OvException() = default;

const char* OvException::what() const noexcept {
  if (OvString_empty(&message)) return "";
  return message.data;
}
