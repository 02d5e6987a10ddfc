/*
 * Reads and edits an INI file as a list of lines, reading the whole file again on each call.
 * SectionName spots headers, SplitEntry spots key=value lines, and SameName compares names without
 * case. WriteString replaces or inserts one line and writes the list back through QSaveFile.
 */
#include "app/settings/ini_file.h"

#include <QFile>
#include <QSaveFile>
#include <optional>
#include <stdexcept>

namespace quelmar {
namespace {

std::optional<QString> SectionName(const QString& line) {
  QString t = line.trimmed();
  if (t.size() >= 2 && t.startsWith('[')) {
    int close = t.indexOf(']');
    // "[Times] x" gives "Times"; "[abc" with no ']' is no header.
    if (close > 0) return t.mid(1, close - 1).trimmed();
  }
  return std::nullopt;
}

// Splits "key = value"; comment lines and lines without '=' are no entries.
bool SplitEntry(const QString& line, QString* key, QString* value) {
  QString t = line.trimmed();
  if (t.isEmpty() || t.startsWith(';') || t.startsWith('#')) return false;
  int eq = t.indexOf('=');
  if (eq <= 0) return false;
  *key = t.left(eq).trimmed();
  *value = t.mid(eq + 1).trimmed();
  // One pair of matching outer quotes is removed: 'a' gives a, while "a' stays as it is.
  if (value->size() >= 2 && ((value->startsWith('"') && value->endsWith('"')) ||
                             (value->startsWith('\'') && value->endsWith('\''))))
    *value = value->mid(1, value->size() - 2);
  return true;
}

bool SameName(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

QStringList IniFile::ReadLines() const {
  QFile f(path_);
  // A missing file reads as empty: reads fall back, and a write starts a new file.
  if (!f.open(QIODevice::ReadOnly)) return {};
  QString text = QString::fromUtf8(f.readAll());
  // CRLF lines are read as LF; a rewrite then saves them with LF only.
  text.replace("\r\n", "\n");
  QStringList lines = text.split('\n');
  // Drops the empty piece after a final newline, so rewrites add no blank line.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QString IniFile::ReadString(const QString& section, const QString& key,
                            const QString& fallback) const {
  bool in_section = false;
  for (const QString& line : ReadLines()) {
    if (auto name = SectionName(line)) {
      // Each header resets the flag, so a repeated section is searched too; the first match wins.
      in_section = SameName(*name, section);
      continue;
    }
    QString k, v;
    if (in_section && SplitEntry(line, &k, &v) && SameName(k, key)) return v;
  }
  return fallback;
}

void IniFile::WriteString(const QString& section, const QString& key,
                          const QString& value) const {
  QStringList lines = ReadLines();
  int section_at = -1;
  int insert_at = -1;  // after the last non-blank line of the section
  bool done = false;
  for (int i = 0; i < lines.size() && !done; ++i) {
    if (auto name = SectionName(lines[i])) {
      // Only the first section of the name is edited: the next header ends the scan.
      if (section_at >= 0) break;
      if (SameName(*name, section)) {
        section_at = i;
        insert_at = i + 1;
      }
      continue;
    }
    if (section_at < 0) continue;
    QString k, v;
    if (SplitEntry(lines[i], &k, &v) && SameName(k, key)) {
      lines[i] = key + "=" + value;
      done = true;
    } else if (!lines[i].trimmed().isEmpty()) {
      // Blank lines leave the insert point, so a new key follows the section's last entry or
      // comment.
      insert_at = i + 1;
    }
  }
  if (!done) {
    if (section_at < 0) {
      // A blank line sets a new section apart unless the file already ends in one.
      if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines.append(QString());
      lines.append("[" + section + "]");
      lines.append(key + "=" + value);
    } else {
      lines.insert(insert_at, key + "=" + value);
    }
  }
  QSaveFile out(path_);
  if (!out.open(QIODevice::WriteOnly)) {
    throw std::runtime_error(("Cannot write the settings file '" + path_ + "': " +
                              out.errorString()).toStdString());
  }
  out.write((lines.join("\n") + "\n").toUtf8());
  if (!out.commit()) {
    throw std::runtime_error(("Cannot write the settings file '" + path_ + "': " +
                              out.errorString()).toStdString());
  }
}

}  // namespace quelmar
