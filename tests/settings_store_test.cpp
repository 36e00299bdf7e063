// The settings stores: the operations both stores share, the text form of
// the settings file, the file store on disk and the load against the user's
// own store (pointed at a temporary folder).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "engine/check_engine.h"
#include "engine/error.h"
#include "settings/settings.h"
#include "settings/store_memory.h"
#include "settings/store_posix.h"
#include "settings/store_text.h"
#include "tests/fakes.h"

namespace velm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string kKey(kSettingsKey);

// Owns a new folder and removes it with its contents at the end of the scope. It cannot be copied,
// since the first copy to go would remove the folder under the other.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a string of its own
    // that it may change.
    std::string pattern = (fs::temp_directory_path() / "velm-settings-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  // remove_all deletes a symbolic link itself and not what it leads to, so links made by the tests
  // to places outside, such as /dev/null, do no harm there.
  ~TempFolder() { fs::remove_all(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // Joins by plain text, so the name may hold subfolders, as in "dotfiles/velm.conf". Nothing is
  // created.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Reads the bytes unchanged. A file that cannot be opened gives an empty string and no error, so a
// comparison with expected text fails by itself.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteText(const std::string& path, const std::string& text) {
  // Parent folders are made first because the stream would not create them. An existing file is
  // truncated and written in place, so it keeps its inode and permissions. The stream is a
  // temporary, closed by the end of the statement, so the text can be read back at once.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The message of the error that body raises; nothing when it raises none.
std::optional<std::string> ErrorOf(const std::function<void()>& body) {
  // Turns a VelmError into its message, so a test can compare it with the expected text or with
  // nullopt for success. Other exceptions are not caught and fail the test.
  try {
    body();
  } catch (const VelmError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// ---- What both stores do --------------------------------------------------

// The memory store, or the file store in a temporary folder. Each Accessor()
// is the store as a new accessor (the next start) sees it.
class SettingsStoreContract : public ::testing::TestWithParam<const char*> {
 protected:
  bool memory() const { return std::string(GetParam()) == "memory"; }
  // The memory store is the same object each time and holds its data itself. For the file store a
  // new one is opened on the same path and replaces the previous one, which is destroyed, so a
  // pointer from an earlier call must not be used after the next.
  SettingsStore& Accessor() { return memory() ? memory_ : *(file_ = OpenFileStore(path_)); }

  // Must stand before path_, which is built from it, and before file_, so that the store is gone
  // before its folder is removed.
  TempFolder folder_;
  // Neither of the two folders in this path exists at the start, so the file store has to make
  // them when it first writes.
  std::string path_ = folder_ / "config/vellomat/settings.conf";
  MemoryStore memory_;
  std::unique_ptr<SettingsStore> file_;
};

// Runs once for each store and follows one life of the settings: no key open, key created, values
// written, key closed, then a second accessor. Reading and writing without an open key raise
// errors, while asking whether a value exists just answers false.
TEST_P(SettingsStoreContract, KeysAndValues) {
  SettingsStore* store = &Accessor();
  EXPECT_FALSE(store->KeyExists(kKey));
  EXPECT_FALSE(store->ValueExists("Kekka")) << "no key open";
  EXPECT_EQ(ErrorOf([&] { store->ReadString("Kekka"); }), "'Kekka' のデータ取得に失敗しました");
  EXPECT_EQ(ErrorOf([&] { store->WriteString("Kekka", "/a"); }), "'Kekka' の設定に失敗しました");
  EXPECT_EQ(ErrorOf([&] { store->WriteBool("MaskMode", true); }),
            "'MaskMode' の設定に失敗しました");
  EXPECT_FALSE(store->OpenKey(kKey, false)) << "not created without leave";
  EXPECT_FALSE(store->KeyExists(kKey));

  ASSERT_TRUE(store->OpenKey(kKey, true));
  EXPECT_TRUE(store->KeyExists(kKey));
  EXPECT_TRUE(store->KeyExists("Software\\Quisko")) << "a parent exists with its child";
  EXPECT_TRUE(store->KeyExists("software\\QUISKO\\velm"));
  // A parent is matched by whole path parts, so the first letters of "Quisko" are not a key.
  EXPECT_FALSE(store->KeyExists("Software\\Quis"));
  EXPECT_FALSE(store->ValueExists("Kekka"));
  EXPECT_EQ(ErrorOf([&] { store->ReadString("Kekka"); }), "'Kekka' のデータ取得に失敗しました");

  // Holds wide characters, quotes, a backslash and a line break, which the file store has to carry
  // through its line-based text form.
  const std::string path = "/home/ann/結果 \"x\"\\y\n.ssl";
  store->WriteString("Kekka", path);
  store->WriteBool("MaskMode", true);
  store->WriteString("Kekka", path);  // again: replaced, not added
  EXPECT_TRUE(store->ValueExists("kekka"));
  EXPECT_EQ(store->ReadString("Kekka"), path);
  EXPECT_TRUE(store->ReadBool("MaskMode"));
  // A value of the wrong type raises another message than a missing one, so the two causes can be
  // told apart.
  EXPECT_EQ(ErrorOf([&] { store->ReadString("MaskMode"); }), "'MaskMode' のデータ型が不正です");
  EXPECT_EQ(ErrorOf([&] { store->ReadBool("Kekka"); }), "'Kekka' のデータ型が不正です");
  store->WriteBool("MaskMode", false);
  store->CloseKey();
  EXPECT_FALSE(store->ValueExists("Kekka"));

  // Another accessor, as at the next start, reads what was written.
  SettingsStore* next = &Accessor();
  // Closing the key ended access but kept the data. The key has to be opened again, this time
  // without leave to create it.
  EXPECT_TRUE(next->KeyExists(kKey));
  ASSERT_TRUE(next->OpenKey(kKey, false));
  EXPECT_EQ(next->ReadString("Kekka"), path);
  EXPECT_FALSE(next->ReadBool("MaskMode"));
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsStoreContract, ::testing::Values("memory", "file"));

// ---- The text form --------------------------------------------------------

TEST(SettingsText, EveryValueSurvivesWritingAndReading) {
  // Writes a tree to text and parses it back; types and bytes must match exactly, including values
  // whose length does not fit their type.
  KeyTree tree;
  // The s suffix keeps the bytes after an embedded NUL, which a plain literal would lose. The
  // short and empty dwords check that the byte count survives and that they are not turned into
  // full numbers.
  const std::pair<std::string, StoredValue> values[] = {
      {"Kekka", StringValue("/home/ann/Vellom.ssl")},
      {"Quoted", StringValue("a\"b\\c\nd\re\tf\x01g\x7fh\0i"s)},
      {"Blanks", StringValue("  lead and trail  ")},
      {"Wide", StringValue("写真/画像.jpg")},
      {"Empty", StringValue("")},
      {"Expand", {kTypeExpandString, "%TEMP%\\x"}},
      {"MaskMode", DwordValue(1)},
      {"Largest", DwordValue(4294967295u)},
      {"Short dword", {kTypeDword, "\x01\x00"s}},
      {"No data", {kTypeDword, ""}},
      {"Binary", {kTypeBinary, "\x00\xff\x10"s}},
      {"Qword", {11, std::string(8, '\x07')}},
  };
  for (const auto& [name, value] : values) tree.SetValue(kKey, name, value);
  // The path itself ends in a bracket, so its header has two in a row. Ending the path at the
  // first one would give "Software\Other [1".
  tree.SetValue("Software\\Other [1]", "x", DwordValue(7));

  std::string text = StoreText(tree);
  auto back = ParseStoreText(text);
  ASSERT_TRUE(back.has_value()) << text;
  // Keys come back in the order they were added, so index 1 below is the second key.
  ASSERT_EQ(back->keys().size(), 2u);
  for (const auto& [name, value] : values) {
    const StoredValue* read = back->FindValue(kKey, name);
    ASSERT_NE(read, nullptr) << name;
    EXPECT_EQ(*read, value) << name << "\n" << text;
  }
  EXPECT_EQ(back->keys()[1].path, "Software\\Other [1]");
  for (const KeyTree::Key& key : back->keys()) EXPECT_EQ(key.path.find('\n'), std::string::npos);
}

TEST(SettingsText, HandWrittenFiles) {
  // Accepts what a person may type: CR LF or LF, blanks around headers, names and values, both
  // comment signs and a header given again. Leading zeros are allowed, so dword:0001 is 1. The
  // number in hex(4) is the type and each two digits are one byte, so 0000 gives two zero bytes,
  // not a four-byte number; FFaB shows that the digits may mix letter case.
  auto tree = ParseStoreText(
      "; a comment\r\n"
      "  [Software\\Quisko\\Velm]  \r\n"
      "\r\n"
      "\tKekka=sz:\"C:\\\\Velm\\\\Vellom.ssl\"   \r\n"
      "# another\n"
      "[Software\\Quisko\\Velm]\n"
      "MaskMode   =   dword:0001\n"
      "Raw = hex(4):0000\n"
      "Upper = hex(3):FFaB\n");
  ASSERT_TRUE(tree.has_value());
  ASSERT_EQ(tree->keys().size(), 1u) << "a key given twice is one key";
  EXPECT_EQ(*tree->FindValue(kKey, "Kekka"), StringValue("C:\\Velm\\Vellom.ssl"));
  EXPECT_EQ(*tree->FindValue(kKey, "MaskMode"), DwordValue(1));
  EXPECT_EQ(*tree->FindValue(kKey, "Raw"), (StoredValue{kTypeDword, std::string(2, '\0')}));
  EXPECT_EQ(*tree->FindValue(kKey, "Upper"), (StoredValue{kTypeBinary, "\xff\xab"}));
  // An empty text is a valid tree without keys, which differs from the nullopt given for a damaged
  // one.
  EXPECT_TRUE(ParseStoreText("")->keys().empty());
}

TEST(SettingsText, DamagedFiles) {
  // Parsing is all or nothing: one defect gives no tree at all, even where other lines are in
  // order. In the last text [K] and [k] are the same key, so x and X clash although [L] stands
  // between them.
  const char* damaged[] = {
      "Kekka = sz:\"/a\"\n",                            // a value before any key
      "[K]\nKekka sz:\"/a\"\n",                         // no "="
      "[K]\nKekka = sz:\"/a\n",                         // no closing quote
      "[K]\nKekka = sz:\"/a\" x\n",                     // something after it
      "[K]\nKekka = sz:\"a\"b\"\n",                     // an unescaped quote
      "[K]\nKekka = sz:\"\\q\"\n",                      // an unknown escape
      "[K]\nKekka = sz:\"\\x4\"\n",                     // a short byte escape
      "[K]\nKekka = sz:/a\n",                           // no quotes
      "[K]\nKekka = sz:\"a\tb\"\n",                     // a bare control byte
      "[K]\nKekka = \"/a\"\n",                          // no type
      "[K]\nKekka = qword:1\n",                         // an unknown type
      "[K]\nMaskMode = dword:\n",                       // no number
      "[K]\nMaskMode = dword:-1\n",                     // a sign
      "[K]\nMaskMode = dword:0x1\n",                    // not decimal
      "[K]\nMaskMode = dword:4294967296\n",             // beyond 32 bits
      "[K]\nRaw = hex(4):012\n",                        // half a byte
      "[K]\nRaw = hex(4):zz\n",                         // not hex
      "[K]\nRaw = hex():00\n",                          // no type number
      "[K]\nMaskMode = dword:1\nmaskmode = dword:0\n",  // a name twice
      "[K]\n = dword:1\n",                              // no name
      "[K\nMaskMode = dword:1\n",                       // an open header
      "[]\nMaskMode = dword:1\n",                       // an empty key path
      "[K]\nx = sz:\"\"\n[L]\n[k]\nX = sz:\"\"\n",      // a name twice, apart
  };
  for (const char* text : damaged) EXPECT_FALSE(ParseStoreText(text).has_value()) << text;
}

// A file of 20,000 keys (about 0.9 MiB), each given a second time further on
// in other letter case: every key and value lands where it belongs.
TEST(SettingsText, ManyKeys) {
  constexpr int kKeys = 20000;
  std::string text = "# generated\n";
  // The longest text written here is 48 characters plus the closing NUL, reached with a five-digit
  // index, so it is not cut.
  char line[96];
  for (int i = 0; i < kKeys; ++i) {
    std::snprintf(line, sizeof line, "[Software\\Vendor\\App%05d]\nPath = sz:\"/d/%d\"\n", i, i);
    text += line;
  }
  // The second round spells the same paths in other letter case, so each header has to find a key
  // added 20,000 headers earlier.
  for (int i = 0; i < kKeys; ++i) {
    std::snprintf(line, sizeof line, "[SOFTWARE\\vendor\\app%05d]\nCount = dword:%d\n", i, i * 3);
    text += line;
  }
  ASSERT_GT(text.size(), 900'000u);
  auto tree = ParseStoreText(text);
  ASSERT_TRUE(tree.has_value());
  // 40,000 headers make 20,000 keys, because the second spelling joins the first.
  ASSERT_EQ(tree->keys().size(), static_cast<std::size_t>(kKeys));
  // Samples both ends and the middle. Keys stay in the order they first appeared, so index i is
  // App i: for 4711 the path value is "/d/4711" and the count 14133.
  for (int i : {0, 1, 4711, kKeys / 2, kKeys - 2, kKeys - 1}) {
    SCOPED_TRACE(i);
    char path[64];
    std::snprintf(path, sizeof path, "Software\\Vendor\\App%05d", i);
    const KeyTree::Key& key = tree->keys()[i];
    EXPECT_EQ(key.path, path) << "a key keeps the spelling it was first given";
    ASSERT_EQ(key.values.size(), 2u);
    EXPECT_EQ(key.values[0].first, "Path");
    EXPECT_EQ(key.values[0].second, StringValue("/d/" + std::to_string(i)));
    EXPECT_EQ(key.values[1].first, "Count");
    EXPECT_EQ(key.values[1].second, DwordValue(i * 3));
  }
  // The same file with one name repeated in a key given again far on.
  text += "[software\\VENDOR\\App00007]\nPATH = dword:1\n";
  // App00007 already holds Path from the first round, and PATH is the same name, so this one late
  // line makes the whole text damaged.
  EXPECT_FALSE(ParseStoreText(text).has_value());
}

// ---- The file store on disk -------------------------------------------------

struct Holder {
  std::string reference, result;
  // Starts true, so a false after the load shows that the load set it.
  bool mask = true;
  std::vector<std::string> masks;
  SettingsFields fields() { return {reference, result, mask, masks}; }
};

// Opens a store of its own for each load, as a new start would. OpenFileStore stands outside
// ErrorOf, so a bad path may not raise an error here and has to show as a failed write during the
// load. The one-line mask file gives "txt" when the load reaches its end.
std::optional<std::string> LoadFrom(const std::string& storePath, Holder& holder) {
  auto store = OpenFileStore(storePath);
  FakePlatform files;
  files.Put("Mask.txt", "txt\r\n");
  return ErrorOf([&] {
    FormCreate(holder.fields(), SettingsSources{*store, files, "/home/ann/Vellom.ssl"});
  });
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  // A folder is listed in no fixed order, so the names are sorted to compare with a written list.
  // Only the entries directly in the folder are given.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that does not parse is replaced as a whole by the defaults, with no error for the user.
TEST(SettingsFileStore, DamagedFileOrValueIsRepaired) {
  TempFolder folder;
  const std::string path = folder / "settings.conf";
  // The first three do not parse, so even an intact MaskMode = 1 in them is lost. The last one
  // parses, but a number in Kekka makes the load write both defaults, and the file ends the same.
  const std::string damaged[] = {
      "[Software\\Quisko\\Velm]\nKekka = sz:\"/r/x.ssl\nMaskMode = dword:1\n",
      "[Software\\Quisko\\Velm]\nMaskMode = dword:1\nKekka = sz:\"/r/x"s,  // cut short
      "\x00\x01\x02 binary junk\n"s,
      "[Software\\Quisko\\Velm]\nKekka = dword:5\nMaskMode = dword:1\n",  // a number
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    WriteText(path, text);
    Holder holder;
    EXPECT_EQ(LoadFrom(path, holder), std::nullopt);
    EXPECT_EQ(holder.result, "/home/ann/Vellom.ssl");
    EXPECT_FALSE(holder.mask);
    EXPECT_EQ(holder.masks, std::vector<std::string>{"txt"});
    EXPECT_EQ(ReadText(path),
              "# Vellomat settings\n"
              "[Software\\Quisko\\Velm]\n"
              "Kekka = sz:\"/home/ann/Vellom.ssl\"\n"
              "MaskMode = dword:0\n");
    EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"settings.conf"})
        << "no new file is left behind";
  }
}

TEST(SettingsFileStore, RepairKeepsWhatItDoesNotOwn) {
  TempFolder folder;
  const std::string path = folder / "settings.conf";
  // Just MaskMode needs repair, as it is a text and not a number. The other key and the Extra
  // value have to stay, in their old order, though the whole file is written anew.
  WriteText(path,
            "[Software\\Other]\nWindow = hex(3):0102\n"
            "[Software\\Quisko\\Velm]\nKekka = sz:\"/r/x.ssl\"\nMaskMode = sz:\"1\"\n"
            "Extra = dword:9\n");
  ::chmod(path.c_str(), 0640);
  Holder holder;
  EXPECT_EQ(LoadFrom(path, holder), std::nullopt);
  EXPECT_EQ(holder.result, "/r/x.ssl");
  EXPECT_FALSE(holder.mask);
  EXPECT_EQ(ReadText(path),
            "# Vellomat settings\n"
            "[Software\\Other]\nWindow = hex(3):0102\n"
            "[Software\\Quisko\\Velm]\nKekka = sz:\"/r/x.ssl\"\nMaskMode = dword:0\n"
            "Extra = dword:9\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask removes the file type bits from st_mode and leaves the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its permissions";
}

// What cannot be read counts as no settings, so the load takes the defaults and tries to store
// them. The first write, Kekka, fails and ends the load before the mask file is read, while the
// fields already hold the defaults.
TEST(SettingsFileStore, StoreThatCannotBeWritten) {
  TempFolder folder;
  WriteText(folder / "plain", "a file, not a folder");
  ::mkdir((folder / "folder.conf").c_str(), 0700);
  ::mkfifo((folder / "pipe.conf").c_str(), 0600);
  // Opening a pipe for reading normally waits until someone writes to it, so a store that simply
  // opened this path would hang the test instead of failing it.
  fs::create_symlink(folder / "pipe.conf", folder / "link.conf");
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"its folder cannot be made", folder / "plain/vellomat/settings.conf"},
      {"a folder stands at its name", folder / "folder.conf"},
      {"a pipe stands at its name, never waited on", folder / "pipe.conf"},
      {"its name links to a pipe, which stays", folder / "link.conf"},
      {"no place for it at all", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Holder holder;
    EXPECT_EQ(LoadFrom(c.path, holder), "'Kekka' の設定に失敗しました");
    EXPECT_EQ(holder.reference, "不定");
    EXPECT_EQ(holder.result, "/home/ann/Vellom.ssl");
    EXPECT_FALSE(holder.mask);
    EXPECT_TRUE(holder.masks.empty()) << "the load ended at the error";
  }
  EXPECT_TRUE(fs::is_directory(folder / "folder.conf"));
  EXPECT_TRUE(fs::is_fifo(folder / "pipe.conf"));
  // The list is exact, so it also shows that the failed writes left no extra file behind.
  EXPECT_EQ(Names(folder.path()),
            (std::vector<std::string>{"folder.conf", "link.conf", "pipe.conf", "plain"}));
}

TEST(SettingsFileStore, LinkedFileIsWrittenThroughTheLink) {
  // A text in MaskMode has to be repaired, which forces the load to write through the link.
  const std::string settings = "[Software\\Quisko\\Velm]\nMaskMode = sz:\"1\"\n";
  const struct {
    const char* what;
    // A target that starts with "@" is taken from the temporary folder, whose name is not known
    // until the loop makes it. The other targets stay relative and are resolved from the folder
    // that holds the link: "../dotfiles/velm.conf" starts from "more".
    std::vector<std::pair<std::string, std::string>> links;  // link, target as written
  } cases[] = {
      {"one link", {{"settings.conf", "@/dotfiles/velm.conf"}}},
      {"a chain of relative links",
       {{"settings.conf", "more/next.conf"}, {"more/next.conf", "../dotfiles/velm.conf"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    WriteText(folder / "dotfiles/velm.conf", settings);
    ::chmod((folder / "dotfiles/velm.conf").c_str(), 0640);
    for (const auto& [link, target] : c.links) {
      // The link "more/next.conf" needs its folder first. The order of the links does not matter,
      // since a link may be made before its target exists.
      fs::create_directories(fs::path(folder / link).parent_path());
      fs::create_symlink(target[0] == '@' ? folder.path() + target.substr(1) : target,
                         folder / link);
    }
    Holder holder;
    EXPECT_EQ(LoadFrom(folder / "settings.conf", holder), std::nullopt);
    // Replacing the path itself would have turned the link into a plain file and left the real
    // file with its old text.
    for (const auto& link : c.links) EXPECT_TRUE(fs::is_symlink(folder / link.first));
    EXPECT_NE(ReadText(folder / "dotfiles/velm.conf").find("MaskMode = dword:0\n"),
              std::string::npos);
    EXPECT_EQ(Names(folder / "dotfiles"), std::vector<std::string>{"velm.conf"});
    struct stat st;
    ASSERT_EQ(::stat((folder / "dotfiles/velm.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its permissions";
  }
}

// All a test can see of what stands at a path, a link not followed: its kind,
// permissions, owner, inode (a file replaced by another has a new one) and
// device number, the bytes of a file, the names in a folder, a link's target.
std::string Snapshot(const std::string& path) {
  struct stat st;
  // Gives a text for a missing path as well, so a link that leads nowhere can be checked for a
  // target that stays missing.
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  std::ostringstream out;
  out << std::oct << st.st_mode << std::dec << " " << st.st_uid << ":" << st.st_gid << " inode "
      << st.st_ino << " device " << st.st_rdev;
  // Only a regular file is read. Reading a pipe here would wait for a writer.
  if (S_ISREG(st.st_mode)) out << " bytes " << ReadText(path);
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : Names(path)) out << " " << name;
  }
  if (S_ISLNK(st.st_mode)) out << " to " << fs::read_symlink(path).string();
  return out.str();
}

// A settings path that links to something the store must not replace: the
// load reports the failed write and nothing changes, neither the link nor
// what it leads to nor the folders.
struct RefusedLink {
  const char* what;
  // May also make the settings link itself, in which case the path returned is just the one to be
  // watched for changes.
  std::function<std::string(const TempFolder&)> setup;  // makes the target, gives its path
};

// Takes snapshots of both ends of the link and lists both folders, runs one load, and expects the
// same afterwards. The inode in the snapshot reveals a file replaced by one with equal text, and
// the lists reveal a leftover new file.
void ExpectLinkRefused(const RefusedLink& c) {
  SCOPED_TRACE(c.what);
  TempFolder folder;
  // Made before the setup runs, because some setups place the settings link in this folder.
  fs::create_directories(folder / "store");
  const std::string target = c.setup(folder);
  const std::string link = folder / "store/settings.conf";
  // is_symlink looks at the link itself, so a link already made by the setup is kept even if its
  // owner differs or its target is missing.
  if (!fs::is_symlink(link)) fs::create_symlink(target, link);
  const std::string before = Snapshot(target), linkBefore = Snapshot(link);
  const auto storeBefore = Names(folder / "store"), rootBefore = Names(folder.path());
  Holder holder;
  EXPECT_EQ(LoadFrom(link, holder), "'Kekka' の設定に失敗しました");
  EXPECT_EQ(holder.result, "/home/ann/Vellom.ssl");
  EXPECT_FALSE(holder.mask);
  EXPECT_EQ(Snapshot(target), before);
  EXPECT_EQ(Snapshot(link), linkBefore);
  EXPECT_EQ(Names(folder / "store"), storeBefore);
  EXPECT_EQ(Names(folder.path()), rootBefore);
}

TEST(SettingsFileStore, LinksThatAreNotWrittenThrough) {
  const RefusedLink cases[] = {
      {"a link to a pipe",
       [](const TempFolder& f) {
         ::mkfifo((f / "pipe").c_str(), 0600);
         return f / "pipe";
       }},
      {"a link to a device", [](const TempFolder&) { return std::string("/dev/null"); }},
      {"a link to a folder",
       [](const TempFolder& f) {
         WriteText(f / "folder/inside", "kept");
         return f / "folder";
       }},
      {"a link that leads nowhere", [](const TempFolder& f) { return f / "missing.conf"; }},
      {"a link to a link that leads nowhere",
       [](const TempFolder& f) {
         fs::create_symlink(f / "missing.conf", f / "next.conf");
         return f / "next.conf";
       }},
      {"links in a loop",
       [](const TempFolder& f) {
         // Points back at the settings path, which ExpectLinkRefused then links to next.conf,
         // closing the loop.
         fs::create_symlink(f / "store/settings.conf", f / "next.conf");
         return f / "next.conf";
       }},
      {"a link to a file of the user that is no settings file",
       [](const TempFolder& f) {
         // This text does not parse as settings. A damaged plain file at the settings path is
         // replaced, but one reached through a link is left alone, as it may be something else
         // entirely.
         WriteText(f / ".bashrc", "export PATH=$HOME/bin:$PATH\nalias ll='ls -l'\n");
         return f / ".bashrc";
       }},
  };
  for (const RefusedLink& c : cases) ExpectLinkRefused(c);
}

// A file of another user is never replaced, nor one reached through another
// user's link (a program run as root with a user's HOME). Needs root, to
// give files to another user.
TEST(SettingsFileStore, FilesOfOtherUsersAreKept) {
  // Giving a file to another user is a privileged call, so without root the setup could not be
  // made.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  // A bare number is enough for chown; no account with this id has to exist.
  constexpr uid_t kOther = 12345;
  // The text in MaskMode needs repair. With readable values the load would write nothing, and
  // there would be no refusal to see.
  const std::string settings = "[Software\\Quisko\\Velm]\nMaskMode = sz:\"1\"\n";
  const RefusedLink cases[] = {
      {"a link to a file of another user",
       [&](const TempFolder& f) {
         WriteText(f / "theirs.conf", settings);
         EXPECT_EQ(::chown((f / "theirs.conf").c_str(), kOther, kOther), 0);
         return f / "theirs.conf";
       }},
      {"another user's link to a file of this user",
       [&](const TempFolder& f) {
         WriteText(f / "mine.conf", settings);
         fs::create_symlink(f / "mine.conf", f / "store/settings.conf");
         // lchown changes the owner of the link. chown would follow it and give away mine.conf
         // instead, which is meant to stay with this user.
         EXPECT_EQ(::lchown((f / "store/settings.conf").c_str(), kOther, kOther), 0);
         return f / "mine.conf";
       }},
      {"this user's link to another user's link",
       [&](const TempFolder& f) {
         WriteText(f / "mine.conf", settings);
         fs::create_symlink(f / "mine.conf", f / "next.conf");
         // The first link, made by ExpectLinkRefused, belongs to this user and only the second
         // does not, so each step of a chain has to be checked and not just the first.
         EXPECT_EQ(::lchown((f / "next.conf").c_str(), kOther, kOther), 0);
         return f / "next.conf";
       }},
  };
  for (const RefusedLink& c : cases) ExpectLinkRefused(c);

  SCOPED_TRACE("a settings file of another user, no link");
  TempFolder folder;
  const std::string path = folder / "settings.conf";
  WriteText(path, settings);
  ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0);
  const std::string before = Snapshot(path);
  Holder holder;
  // No link is involved here, so the owner of the file alone has to stop the write.
  EXPECT_EQ(LoadFrom(path, holder), "'Kekka' の設定に失敗しました");
  EXPECT_EQ(Snapshot(path), before);
  EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"settings.conf"});

  SCOPED_TRACE("a file of this user in another group keeps its group");
  // Gives the file back to this user but leaves the other group. Its text still needs repair, as
  // the refused load above did not change it, so this load has to write.
  ASSERT_EQ(::chown(path.c_str(), ::geteuid(), kOther), 0);
  ::chmod(path.c_str(), 0660);
  EXPECT_EQ(LoadFrom(path, holder), std::nullopt);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // A newly made file would usually get the group of the process or its folder, so the old group
  // has to be carried over on purpose.
  EXPECT_EQ(st.st_gid, kOther);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_NE(ReadText(path).find("MaskMode = dword:0\n"), std::string::npos);
}

// A file up to kMaxStoreFileSize is read; a larger one is damaged, and the
// load's repair replaces it.
TEST(SettingsFileStore, LargeFiles) {
  const std::string values =
      "[Software\\Quisko\\Velm]\nKekka = sz:\"/r/x.ssl\"\nMaskMode = dword:1\n";
  for (std::size_t size : {kMaxStoreFileSize, kMaxStoreFileSize + 1}) {
    SCOPED_TRACE(size);
    TempFolder folder;
    const std::string path = folder / "settings.conf";
    // A comment line fills the file up to the exact size; the 2 stands for the "#" and the line
    // break that enclose the filler.
    std::string text = values + "#" + std::string(size - values.size() - 2, 'x') + "\n";
    ASSERT_EQ(text.size(), size);
    WriteText(path, text);
    Holder holder;
    EXPECT_EQ(LoadFrom(path, holder), std::nullopt);
    if (size <= kMaxStoreFileSize) {
      EXPECT_EQ(holder.result, "/r/x.ssl");
      EXPECT_TRUE(holder.mask);
      // At the limit the values are readable and nothing is written, so the long comment is still
      // there. One byte more and the file counts as damaged, which loses both the values and the
      // comment.
      EXPECT_EQ(ReadText(path), text);
    } else {
      EXPECT_EQ(holder.result, "/home/ann/Vellom.ssl");
      EXPECT_FALSE(holder.mask);
      EXPECT_EQ(ReadText(path),
                "# Vellomat settings\n[Software\\Quisko\\Velm]\n"
                "Kekka = sz:\"/home/ann/Vellom.ssl\"\nMaskMode = dword:0\n");
    }
  }
}

TEST(SettingsFileStore, WriteThatWouldMakeTheFileTooLarge) {
  TempFolder folder;
  const std::string path = folder / "settings.conf";
  auto store = OpenFileStore(path);
  ASSERT_TRUE(store->OpenKey(kKey, true));
  store->WriteString("Kekka", "/r/x.ssl");
  const std::string before = ReadText(path);
  // The value alone is as long as the largest file allowed, so with the header and its quotes the
  // text must exceed the limit.
  EXPECT_EQ(ErrorOf([&] { store->WriteString("Kekka", std::string(kMaxStoreFileSize, 'a')); }),
            "'Kekka' の設定に失敗しました");
  EXPECT_EQ(ReadText(path), before);
  // The refused value must not remain in the accessor either: it goes on reading what the file
  // holds.
  EXPECT_EQ(store->ReadString("Kekka"), "/r/x.ssl");
}

// One accessor sees what another process does to the file between two of its
// operations, and its writes keep what that process wrote.
TEST(SettingsFileStore, ChangesByAnotherProcessAreSeen) {
  // The two texts differ in one digit and have the same length, which the third case relies on.
  const std::string first = "[Software\\Quisko\\Velm]\nMaskMode = dword:1\n";
  const std::string second = "[Software\\Quisko\\Velm]\nMaskMode = dword:0\n";
  // The ways differ in what gives the change away: a new file has another inode, a longer text
  // another size, and in the last case just the time of change is different.
  const struct {
    const char* what;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"replaced by another file",
       [&](const std::string& path) {
         WriteText(path + ".new", second);
         fs::rename(path + ".new", path);
       }},
      {"rewritten in place, longer",
       [&](const std::string& path) { WriteText(path, second + "Other = dword:5\n"); }},
      {"rewritten in place, as long, later",
       [&](const std::string& path) {
         struct stat st;
         // A failed ASSERT returns from this lambda only, not from the test, and it needs a
         // function that returns nothing.
         ASSERT_EQ(::stat(path.c_str(), &st), 0);
         WriteText(path, second);
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         // Moves the time of change five seconds on, so it differs even where the file system
         // keeps coarse times. The access time is put back as it was.
         times[1].tv_sec += 5;
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string path = folder / "settings.conf";
    WriteText(path, first);
    auto store = OpenFileStore(path);
    ASSERT_TRUE(store->OpenKey(kKey, false));
    // Reads once before the change, so an accessor that keeps what it has read is caught giving
    // the old answer below.
    EXPECT_TRUE(store->ReadBool("MaskMode"));
    c.change(path);
    EXPECT_FALSE(store->ReadBool("MaskMode"));
    // Changes the file once more just before a write. The write has to start from this text:
    // Window stays and Kekka is added behind it, whereas writing back the values read earlier
    // would drop Window.
    WriteText(path + ".new", second + "Window = dword:7\n");
    fs::rename(path + ".new", path);
    store->WriteString("Kekka", "/r/x.ssl");
    EXPECT_EQ(ReadText(path),
              "# Vellomat settings\n[Software\\Quisko\\Velm]\n"
              "MaskMode = dword:0\nWindow = dword:7\nKekka = sz:\"/r/x.ssl\"\n");
    EXPECT_EQ(store->ReadString("Kekka"), "/r/x.ssl");
  }
}

// ---- Where things live ------------------------------------------------------

TEST(SettingsPaths, UserStoreFile) {
  // A null pointer stands for a variable that is not set. A relative or empty XDG folder is passed
  // over in favour of ".config" in the home folder, and a slash at the end is not doubled. With no
  // home either the path is empty, and a store opened on that cannot be written.
  const struct {
    const char *xdg, *home, *expected;
  } cases[] = {
      {"/x/cfg", "/home/ann", "/x/cfg/vellomat/settings.conf"},
      {"/x/cfg/", "/home/ann", "/x/cfg/vellomat/settings.conf"},
      {"relative/cfg", "/home/ann", "/home/ann/.config/vellomat/settings.conf"},
      {"", "/home/ann/", "/home/ann/.config/vellomat/settings.conf"},
      {nullptr, "/home/ann", "/home/ann/.config/vellomat/settings.conf"},
      {nullptr, "", ""},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UserStorePath(c.xdg, c.home), c.expected)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

TEST(SettingsPaths, DefaultResultFile) {
  // A slash is added just where one is missing, so the root folder gives "/Vellom.ssl" and not two
  // slashes. An empty folder gives a bare name, relative to the current folder.
  const std::pair<const char*, const char*> home[] = {
      {"/home/ann", "/home/ann/Vellom.ssl"},
      {"/home/ann/", "/home/ann/Vellom.ssl"},
      {"/", "/Vellom.ssl"},
      {"", "Vellom.ssl"},
  };
  for (auto [folder, expected] : home) EXPECT_EQ(ResultPathInFolder(folder), expected) << folder;
}

// ---- The load against the user's own store ----------------------------------

// Points the user's folders at a temporary folder and works in another one,
// and puts everything back afterwards.
class UserFolders {
 public:
  // Saves the old state before changing it. Environment and current folder belong to the whole
  // process, so two of these must not overlap on different threads.
  UserFolders() {
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      // The text is copied, since setenv may make the pointer from getenv invalid. nullopt records
      // a variable that was not set, which differs from an empty one and is unset again at the
      // end.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    cwd_ = fs::current_path();
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    // The home folder is made here but the config folder is not, so the first start has to create
    // it.
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "work");
    fs::current_path(root_ / "work");
  }
  ~UserFolders() {
    // Leaves the temporary folder before the members are destroyed, as root_ then removes it and
    // the process would otherwise stand in a deleted folder.
    fs::current_path(cwd_);
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  UserFolders(const UserFolders&) = delete;
  UserFolders& operator=(const UserFolders&) = delete;
  std::string operator/(const std::string& name) const { return root_ / name; }

 private:
  TempFolder root_;
  fs::path cwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Three starts against real files, each with a new engine, so what one start knows about another
// can come only from the disk.
TEST(SettingsUserStore, StartsKeepAndReadTheSettings) {
  UserFolders user;
  const std::string file = user / "config/vellomat/settings.conf";
  const std::string home = user / "home";
  FakeHost host;
  {
    SCOPED_TRACE("first start");
    CheckEngine engine(SystemPlatform(), host);
    engine.ReferencePath = "/r/";
    // Called without sources, so the load finds the settings file and the default path through the
    // environment set by UserFolders.
    EXPECT_EQ(ErrorOf([&] { FormCreate(FieldsOf(engine)); }), std::nullopt);
    EXPECT_EQ(engine.ReferencePath, "不定");
    EXPECT_EQ(engine.ResultPath, home + "/Vellom.ssl");
    EXPECT_FALSE(engine.MaskMode);
    EXPECT_TRUE(engine.MaskList.empty());
    EXPECT_EQ(ReadText(file), "# Vellomat settings\n[Software\\Quisko\\Velm]\nKekka = sz:\"" +
                                  home + "/Vellom.ssl\"\nMaskMode = dword:0\n");
  }
  {
    SCOPED_TRACE("a later start, with a mask file in the current folder");
    // Replaces what the first start wrote with values other than the defaults, so reading them is
    // distinct from falling back.
    WriteText(file, "[Software\\Quisko\\Velm]\nKekka = sz:\"/r/x.ssl\"\nMaskMode = dword:1\n");
    WriteText(user / "work/Mask.txt", "TXT\r\n*.Doc\r\n");
    // A mask file in the home folder must be ignored: "bak" is missing from the expected list,
    // which comes from the current folder, "work".
    WriteText(user / "home/Mask.txt", "bak\r\n");
    CheckEngine engine(SystemPlatform(), host);
    EXPECT_EQ(ErrorOf([&] { FormCreate(FieldsOf(engine)); }), std::nullopt);
    EXPECT_EQ(engine.ResultPath, "/r/x.ssl");
    EXPECT_TRUE(engine.MaskMode);
    EXPECT_EQ(engine.MaskList, (std::vector<std::string>{"txt", "doc"}));
  }
  {
    SCOPED_TRACE("a folder named Mask.txt is no mask file");
    fs::remove(user / "work/Mask.txt");
    // Opening this path as a file cannot work, but it is treated as a missing mask file and raises
    // no error. The mask mode from the previous step is still read as true.
    fs::create_directory(user / "work/Mask.txt");
    CheckEngine engine(SystemPlatform(), host);
    EXPECT_EQ(ErrorOf([&] { FormCreate(FieldsOf(engine)); }), std::nullopt);
    EXPECT_TRUE(engine.MaskList.empty());
    EXPECT_TRUE(engine.MaskMode);
  }
}

}  // namespace
}  // namespace velm::testing
