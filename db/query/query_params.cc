/*
 * Finds the ":name" parameters in SQL text and turns a parameter into the engine value the SQL
 * processor receives. ScanParamNames walks the text once, skipping comments and quoted or
 * bracketed text with SkipDelimited, and collects names in order of first use, ignoring case.
 * QueryParams keeps one entry per name under the same comparison. EngineValueOfParam takes the
 * kind from the declared type, or from the QVariant's own type when none is declared, then
 * converts through NullTypeOf, the special cases here or EngineValueOf.
 */
#include "db/query/query_params.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include "db/components/field_exchange.h"
#include "db/engine/variant.h"
#include "db/platform/text_utf8.h"

namespace vov {

namespace {

using FK = framework::FieldKind;

// Compares through QString ignoring case, so ":Id" and ":ID" are one parameter in both the scan
// and FindParam.
bool SameName(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// What the lexer ends a bare word at (and starts a token of its own with).
bool Splits(char c) {
  switch (c) {
    case '>': case '<': case '=': case '(': case ')': case ',': case '/': case '*': case ':':
    case '?': case '|': case '.': case '+': case '-': case '\'': case '"': case '[': case '`':
    case ';': case ' ': case '\t': case '\r': case '\n':
      return true;
    default:
      return false;
  }
}

// The offset after a text that started with `open` at `at` (its closing character doubled
// stands for itself; in backticks a backslash escapes); the end of `s` when it never closes.
size_t SkipDelimited(const std::string& s, size_t at, char close, bool escapes) {
  // Starts just after the opening character. Example: for 'it''s' x from 0 with close ', the
  // doubled quote at 3 is stepped over and the result is 7, the offset of the space.
  size_t i = at + 1;
  while (i < s.size()) {
    if (escapes && s[i] == '\\') {
      // A backslash skips the next character whatever it is; at the very end this steps past
      // size(), and the loop then ends with s.size().
      i += 2;
    } else if (s[i] == close) {
      if (i + 1 < s.size() && s[i + 1] == close) {
        i += 2;
      } else {
        return i + 1;
      }
    } else {
      ++i;
    }
  }
  return s.size();
}

// The kind a value without a declared type is handed on as.
FK KindOfValue(const QVariant& value) {
  // Any type not listed, QString included, falls to WideString.
  switch (value.typeId()) {
    case QMetaType::Int: case QMetaType::Short: case QMetaType::UShort:
      return FK::Integer;
    case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Long: case QMetaType::ULong:
      return FK::LargeInt;
    case QMetaType::Double: case QMetaType::Float:
      return FK::Float;
    case QMetaType::Bool:
      return FK::Boolean;
    case QMetaType::QDate:
      return FK::Date;
    case QMetaType::QTime:
      return FK::Time;
    case QMetaType::QDateTime:
      return FK::DateTime;
    case QMetaType::QByteArray:
      return FK::Blob;
    default:
      return FK::WideString;
  }
}

// The type of the null a declared parameter starts as: Guid and Memo share Varchar, Bytes and
// VarBytes share Blob, and an unlisted kind gives Unknown.
BaseFieldType NullTypeOf(FK kind) {
  switch (kind) {
    case FK::String: case FK::Guid: case FK::Memo:
      return BaseFieldType::Varchar;
    case FK::WideString: case FK::WideMemo:
      return BaseFieldType::WideVarchar;
    case FK::SmallInt: return BaseFieldType::SignedInt16;
    case FK::Word: return BaseFieldType::UnsignedInt16;
    case FK::Integer: case FK::AutoInc: return BaseFieldType::SignedInt32;
    case FK::LargeInt: return BaseFieldType::SignedInt64;
    case FK::Boolean: return BaseFieldType::Logical;
    case FK::Float: return BaseFieldType::Double;
    case FK::Currency: return BaseFieldType::Currency;
    case FK::Date: return BaseFieldType::Date;
    case FK::Time: return BaseFieldType::Time;
    case FK::DateTime: return BaseFieldType::DateTime;
    case FK::Blob: case FK::Bytes: case FK::VarBytes:
      return BaseFieldType::Blob;
    default: return BaseFieldType::Unknown;
  }
}

}  // namespace

QueryParam* QueryParams::FindParam(const std::string& name) {
  for (QueryParam& p : params_) {
    if (SameName(p.name, name)) return &p;
  }
  return nullptr;
}

void QueryParams::Add(const std::string& name) {
  // A name already present in any case is ignored, so the first spelling and its position are
  // kept.
  if (FindParam(name) != nullptr) return;
  QueryParam param;
  param.name = name;
  params_.push_back(std::move(param));
}

std::vector<std::string> ScanParamNames(const std::string& sql) {
  std::vector<std::string> names;
  // Empty names, as from a ':' followed by a splitting character, are dropped.
  auto add = [&](std::string name) {
    for (const std::string& n : names) {
      if (SameName(n, name)) return;
    }
    if (!name.empty()) names.push_back(std::move(name));
  };
  const size_t n = sql.size();
  size_t i = 0;
  while (i < n) {
    const char c = sql[i];
    const char next = i + 1 < n ? sql[i + 1] : '\0';
    if (c == '-' && next == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && next == '*') {
      const size_t end = sql.find("*/", i + 2);
      // An unclosed block comment takes the rest of the text.
      i = end == std::string::npos ? n : end + 2;
    } else if (c == '\'' || c == '"') {
      i = SkipDelimited(sql, i, c, false);
    } else if (c == '[') {
      i = SkipDelimited(sql, i, ']', false);
    } else if (c == '`') {
      i = SkipDelimited(sql, i, '`', true);
    } else if (c == ':') {
      // The substring ends just past the closing character and so is trimmed. Example: :"a""b"
      // gives a""b" from the substring, then a""b after the trim, then a"b once undoubled.
      if (next == '\'' || next == '"' || next == '[') {
        const char close = next == '[' ? ']' : next;
        const size_t end = SkipDelimited(sql, i + 1, close, false);
        std::string name = sql.substr(i + 2, end - (i + 2));
        if (end <= n && !name.empty() && name.back() == close) name.pop_back();
        // A doubled closing character inside the name stands for one.
        std::string undoubled;
        for (size_t k = 0; k < name.size(); ++k) {
          undoubled += name[k];
          if (name[k] == close && k + 1 < name.size() && name[k + 1] == close) ++k;
        }
        add(undoubled);
        i = end;
      } else {
        // A bare name runs up to the first splitting character, so :id) gives "id" and :a.b gives
        // "a".
        size_t end = i + 1;
        while (end < n && !Splits(sql[end])) ++end;
        add(sql.substr(i + 1, end - (i + 1)));
        i = end;
      }
    } else {
      ++i;
    }
  }
  return names;
}

Variant EngineValueOfParam(const QueryParam& param) {
  Variant value;
  // The typed null comes first so a declared parameter with no value still tells the processor its
  // type.
  if (param.data_type != FK::Unknown) value.SetNull(NullTypeOf(param.data_type));
  if (param.IsNull()) return value;
  const FK kind =
      param.data_type != FK::Unknown ? param.data_type : KindOfValue(param.value);
  switch (kind) {
    case FK::Time:
      value.SetAsVOVTime(EngineTime(param.value.toTime()));
      return value;
    case FK::Blob: {
      const QByteArray bytes = param.value.toByteArray();
      value.SetData(bytes.constData(), static_cast<int32_t>(bytes.size()), BaseFieldType::Blob,
                    true);
      return value;
    }
    // Memo goes as an 8-bit string and WideMemo as a UTF-16 string, both taken from the value's
    // text.
    case FK::Memo:
      value.SetAsAnsiString(param.value.toString().toStdString());
      return value;
    case FK::WideMemo:
      value.SetAsWideString(param.value.toString().toStdU16String());
      return value;
    // The 16-bit and auto-increment kinds go through the same 32-bit integer setter.
    case FK::Integer:
    case FK::SmallInt:
    case FK::Word:
    case FK::AutoInc:
      value.SetAsInteger(param.value.toInt());
      return value;
    default:
      return EngineValueOf(kind, param.value);
  }
}

}  // namespace vov
