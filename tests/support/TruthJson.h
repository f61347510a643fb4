#pragma once
// A small JSON reader for the truth listings committed beside the test images (objects, arrays,
// strings, integers, true, false, null). Not for untrusted input: a malformed file fails the test.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct JsonValue {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  int64_t number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  bool IsNull() const { return kind == Null; }
  const JsonValue& operator[](const std::string& key) const;
  const JsonValue& operator[](size_t i) const { return items.at(i); }
};

// Throws std::runtime_error on malformed text.
JsonValue ParseJson(const std::string& text);
JsonValue ReadJsonFile(const std::string& path);
