/*
 * Turns a subcommand's raw arguments into ParsedArgs, then converts and escapes the values read
 * from them. Parse is called first; NumberOption, the cipher lookups and the caller then read its
 * options map. CipherFromName and CipherName share one name table indexed by CryptoAlgorithm
 * ordinal. Printable escapes any text before it reaches the terminal.
 */
#include "tools/vov/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "db/platform/text_utf8.h"

namespace vov::tool {
namespace {

// CipherFromName casts an index into this table to CryptoAlgorithm, and CipherName reads it by
// ordinal, so the names must stay in the enum's order.
constexpr const char* kCipherNames[] = {"Rijndael_128", "Rijndael_256", "DES_Single",  "DES_Triple",
                                        "Blowfish",     "Twofish_128",  "Twofish_256", "Square"};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

ParsedArgs Parse(const std::vector<std::string>& args, const std::vector<std::string>& known,
                 const std::vector<std::string>& flags) {
  ParsedArgs parsed;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_ended) {
      parsed.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_ended = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      parsed.help = true;
      continue;
    }
    // A dash starts an option, known or not, so that a mistyped one never names a file to
    // create; "-" alone and anything after "--" are names.
    if (a.size() < 2 || a[0] != '-') {
      parsed.positional.push_back(a);
      continue;
    }
    // A single dash followed by more text, such as "-p", is always refused.
    if (a[1] != '-') throw UsageError{"unknown option " + a};
    std::string name = a;
    std::string value;
    bool has_value = false;
    // The split is at the first '=', so "--param=a=b" gives name "--param" and value "a=b".
    if (size_t eq = a.find('='); eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      has_value = true;
    }
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
      if (has_value) throw UsageError{"option " + name + " takes no value"};
      parsed.flags.insert(name);
      continue;
    }
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      throw UsageError{"unknown option " + name};
    }
    if (!has_value) {
      if (i + 1 >= args.size()) throw UsageError{"option " + name + " needs a value"};
      // The next argument is taken as the value even when it starts with a dash, so "--password
      // --x" sets the password "--x".
      value = args[++i];
    }
    parsed.options[name] = value;
  }
  return parsed;
}

int64_t NumberOption(const ParsedArgs& args, const std::string& name, int64_t fallback, int64_t low,
                     int64_t high) {
  auto it = args.options.find(name);
  if (it == args.options.end()) return fallback;
  int64_t value = 0;
  const std::string& text = it->second;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed and lie in range. "4096" passes; "4096k", "+4096" and empty
  // text fail.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw UsageError{name + " must be a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'"};
  }
  return value;
}

std::optional<CryptoAlgorithm> CipherFromName(const std::string& name) {
  std::string wanted = Lower(name);
  // "craRijndael_128" is lowered to "crarijndael_128" and loses its first three letters, so it
  // matches "Rijndael_128".
  if (wanted.rfind("cra", 0) == 0) wanted = wanted.substr(3);
  for (int i = 0; i < kCryptoAlgorithmCount; ++i) {
    if (Lower(kCipherNames[i]) == wanted) return static_cast<CryptoAlgorithm>(i);
  }
  return std::nullopt;
}

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const uint32_t cp = DecodeUtf8(text.data(), text.size(), &pos);
    // C0 and C1 controls (the latter steer a terminal as ESC does) and malformed bytes, which
    // an 8-bit terminal may take for C1 controls, are shown byte by byte.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp >= kInvalidByteBase) {
      for (size_t i = start; i < pos; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        out += {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
      }
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string CipherName(uint8_t ordinal) {
  return ordinal < kCryptoAlgorithmCount ? kCipherNames[ordinal] : "unknown";
}

}  // namespace vov::tool
