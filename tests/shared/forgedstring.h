// A string record that claims more characters than any heap can copy, for the
// allocation-failure paths; restored to an empty record before destruction.
#pragma once

#include <cstdint>

#include "ovtypes/ovarray.h"

class ForgedHugeString {
 public:
  ForgedHugeString() {
    string_.data = storage_;
    string_.size = std::size_t{1} << 62;
    string_.reserved = string_.size;
  }
  ForgedHugeString(const ForgedHugeString&) = delete;
  ForgedHugeString& operator=(const ForgedHugeString&) = delete;
  ~ForgedHugeString() {
    string_.data = nullptr;
    string_.size = 0;
    string_.reserved = 0;
    string_.flags = 0;
  }

  const OvString& get() const { return string_; }

 private:
  char storage_[8] = "huge";
  OvString string_;  // flags 0: the storage is not the record's to free
};
