// Test helpers for the types library: zeroed records without their C++ faces, and string builders.
#pragma once

#include <cstring>
#include <string>

#include "ovtypes/ovtypes64.h"

// A record zeroed as the C callers zero it, without running the constructors
// and destructors that the product libraries define for some records. The
// test releases what the record owns through the C calls.
template <typename T>
class Zeroed {
 public:
  Zeroed() { std::memset(bytes_, 0, sizeof bytes_); }
  Zeroed(const Zeroed&) = delete;
  Zeroed& operator=(const Zeroed&) = delete;

  T* get() { return reinterpret_cast<T*>(bytes_); }
  const T* get() const { return reinterpret_cast<const T*>(bytes_); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }

 private:
  alignas(T) unsigned char bytes_[sizeof(T)];
};

// An OvString released at scope exit.
class TestString {
 public:
  explicit TestString(const char* text = nullptr) {
    OvArray_construct(s_.get(), &g_ovStringDescriptor, 0, nullptr);
    if (text) OvString_assignCharArray(s_.get(), text);
  }
  ~TestString() { OvArray_destruct(s_.get()); }
  TestString(const TestString&) = delete;
  TestString& operator=(const TestString&) = delete;

  OvString* get() { return s_.get(); }
  const OvString* get() const { return s_.get(); }
  OvString* operator->() { return s_.get(); }
  std::string text() const { return OvString_c_str(s_.get()); }

 private:
  Zeroed<OvString> s_;
};
