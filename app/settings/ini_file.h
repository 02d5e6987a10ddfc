#pragma once

#include <QString>
#include <QStringList>

namespace quelmar {

// A small INI file with profile-string semantics: section and key names match without regard
// to case, values are read fresh from the file at every call, and a write changes only its own
// line, keeping the rest of the file as it stands.
class IniFile {
 public:
  explicit IniFile(QString path) : path_(std::move(path)) {}

  // The value, or `fallback` when the file, the section or the key is absent.
  QString ReadString(const QString& section, const QString& key, const QString& fallback) const;
  // Creates the file or the section as needed. Throws std::runtime_error when the file cannot
  // be written; the old file then stays as it was (written beside it, then renamed over it).
  void WriteString(const QString& section, const QString& key, const QString& value) const;

  const QString& Path() const { return path_; }

 private:
  QStringList ReadLines() const;

  QString path_;
};

}  // namespace quelmar
