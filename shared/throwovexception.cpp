// The throwers' helper: the message is the qualified name, its blank and the
// reason; both temporary strings are gone when the throw leaves.
#include "shared/ovexception.h"

void throwOvException(const char* qualifiedName, const char* reason) {
  OvString text(qualifiedName);
  OvString reasonText(reason);
  text.append(reasonText);
  throw OvException(256, text);
}
