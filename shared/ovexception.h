// The one exception type of both libraries: a code and a message. The types
// library defines it, so that a host that links the types library alone
// catches it by its type whichever library threw it.
#pragma once

#include <cstdint>
#include <exception>

#include "ovtypes/ovarray.h"

class OVTYPES_ONE_TYPE OvException : public std::exception {
 public:
  // Code 256.
  explicit OvException(const OvString& message);
  OvException(int code, const OvString& message);
  OvException(const OvException& other);
  OvException& operator=(const OvException&) = delete;
  ~OvException() override;

  // The message; "" when it is empty, never null.
  const char* what() const noexcept override;

  int32_t code;
  OvString message;
};

#if defined(OVSHARED_BUILDING)
// The product libraries' own helper, compiled into each and exported by none.
// Throws OvException(256, name + reason); name ends in the one blank that
// separates it from the reason.
[[noreturn]] void throwOvException(const char* qualifiedName, const char* reason);
#endif
