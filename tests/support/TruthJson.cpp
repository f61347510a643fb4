/*
 * Parses JSON text into a JsonValue tree by recursive descent. ReadJsonFile loads the text,
 * ParseJson sets a Parser at its start, and Value picks the branch by the next character, calling
 * itself for nested items. The index p is the only moving state: each helper leaves it just past
 * what it consumed. Errors surface as exceptions, so callers get a whole value or none.
 */
#include "tests/support/TruthJson.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

struct Parser {
  // A reference, so the text must outlive the parser.
  const std::string& s;
  size_t p = 0;

  [[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("JSON: ") + what + " at " + std::to_string(p));
  }
  void Space() {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\n' || s[p] == '\r' || s[p] == '\t')) ++p;
  }
  bool Eat(char c) {
    Space();
    if (p < s.size() && s[p] == c) {
      ++p;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Eat(c)) Fail("unexpected character");
  }
  // Moves p only on a match, so Value can try one word after another from the same place.
  bool Word(const char* w) {
    const std::string word(w);
    if (s.compare(p, word.size(), word) != 0) return false;
    p += word.size();
    return true;
  }
  // Encodes one code point in one to four bytes: 0xE9 becomes C3 A9.
  static void PutUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  uint32_t Hex4() {
    if (p + 4 > s.size()) Fail("short escape");
    const uint32_t v = static_cast<uint32_t>(std::stoul(s.substr(p, 4), nullptr, 16));
    p += 4;
    return v;
  }
  std::string String() {
    Expect('"');
    std::string out;
    while (p < s.size() && s[p] != '"') {
      char c = s[p++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p >= s.size()) Fail("short escape");
      c = s[p++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          uint32_t cp = Hex4();
          // A high surrogate followed by another escape forms one code point: D83D and DE00 give
          // 0x10000 + 0xF400 + 0x200 = 0x1F600.
          if (cp >= 0xD800 && cp < 0xDC00 && s.compare(p, 2, "\\u") == 0) {
            p += 2;
            const uint32_t low = Hex4();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          PutUtf8(out, cp);
          break;
        }
        // Covers the escaped quote, backslash and slash, which stand for themselves.
        default: out += c;
      }
    }
    Expect('"');
    return out;
  }
  JsonValue Value() {
    Space();
    JsonValue v;
    if (p >= s.size()) Fail("end of text");
    const char c = s[p];
    if (c == '{') {
      v.kind = JsonValue::Object;
      ++p;
      if (Eat('}')) return v;
      do {
        Space();
        std::string key = String();
        Expect(':');
        // A repeated key keeps its last value.
        v.members[key] = Value();
      } while (Eat(','));
      Expect('}');
    } else if (c == '[') {
      v.kind = JsonValue::Array;
      ++p;
      // Handled apart because the loop below demands a value before each comma or bracket.
      if (Eat(']')) return v;
      do v.items.push_back(Value());
      while (Eat(','));
      Expect(']');
    } else if (c == '"') {
      v.kind = JsonValue::String;
      v.text = String();
    } else if (Word("true")) {
      v.kind = JsonValue::Bool;
      v.boolean = true;
    } else if (Word("false")) {
      v.kind = JsonValue::Bool;
    } else if (Word("null")) {
      v.kind = JsonValue::Null;
    } else {
      size_t used = 0;
      v.kind = JsonValue::Number;
      // Reads whole numbers only; 24 characters are enough for any 64-bit value with its sign.
      // Text that is no number makes stoll throw.
      v.number = std::stoll(s.substr(p, 24), &used);
      p += used;
    }
    return v;
  }
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
  // Static, so the reference returned for a missing key stays valid and lookups can be chained.
  static const JsonValue null;
  auto it = members.find(key);
  return it == members.end() ? null : it->second;
}

JsonValue ParseJson(const std::string& text) {
  Parser parser{text};
  return parser.Value();
}

JsonValue ReadJsonFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ParseJson(ss.str());
}
