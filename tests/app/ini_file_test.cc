/*
 * Checks IniFile against bytes written straight into a fresh temporary folder: reads match
 * sections and keys whatever their case, trim values and strip quotes, and fall back on comments,
 * missing entries and missing files; writes touch only their own line, create the file only when
 * first needed, and throw naming the file.
 */
#include "app/settings/ini_file.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace quelmar {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void Write(const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  QByteArray Read() {
    QFile f(path);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions that return
    // void.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }
  QTemporaryDir dir;
  // Declared after dir, so dir already holds its temporary folder when this path is built from it.
  QString path = dir.path() + "/settings.ini";
};

TEST_F(IniFileTest, ReadsWithProfileSemantics) {
  Write("[A]\r\nkey = value one \r\nq=\"quoted\"\r\n[b]\nKEY=other\n;c=comment\n");
  IniFile ini(path);
  struct Case {
    const char *section, *key, *expected;
  };
  const Case cases[] = {{"a", "KEY", "value one"}, {"A", "q", "quoted"}, {"B", "key", "other"},
                        {"b", ";c", "-"},          {"b", "c", "-"},      {"none", "key", "-"}};
  for (const auto& c : cases)
    EXPECT_EQ(ini.ReadString(c.section, c.key, "-"), c.expected) << c.section << "/" << c.key;
  EXPECT_EQ(IniFile(dir.path() + "/missing.ini").ReadString("a", "key", "fb"), "fb");
}

TEST_F(IniFileTest, WritesOnlyItsOwnLine) {
  Write("; header\n[fobeall]\nextplayer=/a\n\n[other]\nx=1\n");
  IniFile ini(path);
  ini.WriteString("FOBEALL", "ExtPlayer", "/b c");
  ini.WriteString("fobeall", "weekend", "N");
  ini.WriteString("new", "k", "v");
  // The rewritten line takes the writer's spelling of the key while the header keeps its own;
  // weekend goes after the section's last line, before its blank line, and the new section follows
  // a blank line at the end.
  EXPECT_EQ(Read(), "; header\n[fobeall]\nExtPlayer=/b c\nweekend=N\n\n[other]\nx=1\n\n[new]\nk=v\n");
}

TEST_F(IniFileTest, CreatesTheFileOnFirstWrite) {
  IniFile ini(path);
  EXPECT_FALSE(QFile::exists(path));
  ini.WriteString("fobeall", "playersetting", "2");
  EXPECT_EQ(Read(), "[fobeall]\nplayersetting=2\n");
}

TEST_F(IniFileTest, UnwritablePlaceThrowsAndNamesTheFile) {
  IniFile ini(dir.path() + "/no/such/folder/settings.ini");
  try {
    ini.WriteString("a", "b", "c");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("settings.ini"), std::string::npos);
  }
}

}  // namespace
}  // namespace quelmar
