// The start-up load against the in-memory store and file system: every kind
// of stored state, the repair of unreadable values, failing writes and the
// mask file.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "engine/error.h"
#include "settings/settings.h"
#include "settings/store_memory.h"
#include "tests/fakes.h"

namespace velm::testing {
namespace {

using namespace std::string_literals;

const std::string kKey(kSettingsKey);
const std::string kDefault = "/home/ann/Vellom.ssl";

// A holder of the four fields, away from their defaults.
struct Holder {
  // The texts and the true flag differ from what a first start yields, so a field the load forgot
  // to set shows up in the checks.
  std::string reference = "/elsewhere/";
  std::string result = "/old/result.ssl";
  bool mask = true;
  std::vector<std::string> masks;
  // The load changes the holder through the returned fields, so the holder has to outlive the
  // call.
  SettingsFields fields() { return {reference, result, mask, masks}; }
};

// Runs the load; the error message it raised, if any.
std::optional<std::string> Load(Holder& holder, MemoryStore& store, FakePlatform& files) {
  // Only VelmError becomes a return value. An exception of another type passes through and fails
  // the test, so nullopt means that the load ran to its end.
  try {
    FormCreate(holder.fields(), SettingsSources{store, files, kDefault});
  } catch (const VelmError& e) {
    // The text is copied into a string because the exception object is gone once the handler is
    // left.
    return std::string(e.what());
  }
  return std::nullopt;
}

// Joins a type with bytes as given, so a case can hold pairs that do not fit together, such as a
// number type with zero, two or eight bytes.
StoredValue Raw(std::uint32_t type, std::string data) {
  return {type, std::move(data)};
}

TEST(SettingsLoad, StoredStates) {
  using Setup = std::function<void(MemoryStore&)>;
  // Builds a setup that creates the key and then fills in the listed values. The key is made even
  // for an empty list, which separates "key without values" from a first start. It writes to the
  // tree directly, so these preparations do not appear in the changes that a case expects.
  auto values = [](std::vector<std::pair<std::string, StoredValue>> held) -> Setup {
    // Captured by copy, as the returned function runs long after the parameter of the outer lambda
    // is gone.
    return [held](MemoryStore& s) {
      s.tree.AddKey(kKey);
      for (const auto& [name, value] : held) s.tree.SetValue(kKey, name, value);
    };
  };
  struct Case {
    const char* what;
    Setup setup;
    std::string result;
    // Expected mask mode. The numbers 1 and 2 both give true, and so do the two bytes 01 00; a
    // value of zero bytes gives false, as does one that cannot be read.
    bool mask;
    // In the order of the writes, with "key " before the path of a created key. A write that fails
    // is not listed: when MaskMode fails on a first start, the list ends at "Kekka".
    std::vector<std::string> changes;            // what the load wrote
    // nullopt means that no such value is stored, which is different from a stored value that is
    // empty or of an odd type.
    std::optional<StoredValue> kekka, maskMode;  // stored afterwards
    std::optional<std::string> error;
  };
  const StoredValue zero = DwordValue(0), one = DwordValue(1);
  // The cases turn on the difference between an absent value and an unreadable one. An absent
  // value under an existing key gives its default and nothing is written. An unreadable one causes
  // both values to be written again, Kekka before MaskMode. With Kekka = number 7 and MaskMode =
  // 1, the load stops reading at Kekka, takes both defaults and stores the default path and 0, so
  // the old 1 is lost. With a good Kekka and the text "1" as MaskMode, the path is kept and
  // MaskMode becomes 0.
  const Case cases[] = {
      {"first start: the key is created with the defaults",
       [](MemoryStore&) {},
       kDefault,
       false,
       {"key " + kKey, "Kekka", "MaskMode"},
       StringValue(kDefault),
       zero,
       std::nullopt},
      {"key without values: defaults, nothing written",
       values({}),
       kDefault,
       false,
       {},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"only MaskMode = 1: mask mode, Kekka not added",
       values({{"MaskMode", one}}),
       kDefault,
       true,
       {},
       std::nullopt,
       one,
       std::nullopt},
      {"empty Kekka stays empty",
       values({{"Kekka", StringValue("")}, {"MaskMode", zero}}),
       "",
       false,
       {},
       StringValue(""),
       zero,
       std::nullopt},
      {"Kekka a number: both defaults, MaskMode not read, both rewritten",
       values({{"Kekka", DwordValue(7)}, {"MaskMode", one}}),
       kDefault,
       false,
       {"Kekka", "MaskMode"},
       StringValue(kDefault),
       zero,
       std::nullopt},
      {"MaskMode = 2 is mask mode",
       values({{"Kekka", StringValue("/r/x.ssl")}, {"MaskMode", DwordValue(2)}}),
       "/r/x.ssl",
       true,
       {},
       StringValue("/r/x.ssl"),
       DwordValue(2),
       std::nullopt},
      {"MaskMode a text: Kekka kept, normal mode, MaskMode rewritten as a number",
       values({{"Kekka", StringValue("/r/x.ssl")}, {"MaskMode", StringValue("1")}}),
       "/r/x.ssl",
       false,
       {"Kekka", "MaskMode"},
       StringValue("/r/x.ssl"),
       zero,
       std::nullopt},
      {"Kekka of REG_EXPAND_SZ is taken as stored",
       values({{"Kekka", Raw(kTypeExpandString, "$HOME/%TEMP%.ssl")}}),
       "$HOME/%TEMP%.ssl",
       false,
       {},
       Raw(kTypeExpandString, "$HOME/%TEMP%.ssl"),
       std::nullopt,
       std::nullopt},
      {"Kekka ends at its first NUL byte",
       values({{"Kekka", Raw(kTypeString, "/r/a.ssl\0junk"s)}}),
       "/r/a.ssl",
       false,
       {},
       Raw(kTypeString, "/r/a.ssl\0junk"s),
       std::nullopt,
       std::nullopt},
      {"Kekka of zero bytes reads as empty whatever its type",
       values({{"Kekka", Raw(kTypeDword, "")}}),
       "",
       false,
       {},
       Raw(kTypeDword, ""),
       std::nullopt,
       std::nullopt},
      {"Kekka of binary data cannot be read",
       values({{"Kekka", Raw(kTypeBinary, "ab")}}),
       kDefault,
       false,
       {"Kekka", "MaskMode"},
       StringValue(kDefault),
       zero,
       std::nullopt},
      {"MaskMode of two bytes",
       values({{"MaskMode", Raw(kTypeDword, "\x01\x00"s)}}),
       kDefault,
       true,
       {},
       std::nullopt,
       Raw(kTypeDword, "\x01\x00"s),
       std::nullopt},
      {"MaskMode of zero bytes is normal mode",
       values({{"MaskMode", Raw(kTypeDword, "")}}),
       kDefault,
       false,
       {},
       std::nullopt,
       Raw(kTypeDword, ""),
       std::nullopt},
      {"MaskMode longer than four bytes cannot be read",
       values({{"Kekka", StringValue("/r/x.ssl")},
               {"MaskMode", Raw(kTypeDword, "\x01\0\0\0\0\0\0\0"s)}}),
       "/r/x.ssl",
       false,
       {"Kekka", "MaskMode"},
       StringValue("/r/x.ssl"),
       zero,
       std::nullopt},
      {"names in another letter case are the same names",
       [](MemoryStore& s) {
         // The key path is spelled out here as well as the value names, while the checks below
         // look both up by kKey and the usual spelling.
         s.tree.SetValue("SOFTWARE\\quisko\\velm", "kekka", StringValue("/r/x.ssl"));
         s.tree.SetValue("SOFTWARE\\quisko\\velm", "MASKMODE", DwordValue(1));
       },
       "/r/x.ssl",
       true,
       {},
       StringValue("/r/x.ssl"),
       one,
       std::nullopt},
      {"Kekka whose data cannot be read",
       [&](MemoryStore& s) {
         values({{"Kekka", StringValue("/r/x.ssl")}, {"MaskMode", one}})(s);
         // The value is in the tree but reading it fails. The repair then replaces it with the
         // default, and MaskMode goes from 1 to 0 with it.
         s.unreadable = {"Kekka"};
       },
       kDefault,
       false,
       {"Kekka", "MaskMode"},
       StringValue(kDefault),
       zero,
       std::nullopt},
      {"no rights and no key: the first write fails",
       [](MemoryStore& s) { s.noAccess = true; },
       kDefault,
       false,
       {},
       std::nullopt,
       std::nullopt,
       "'Kekka' の設定に失敗しました"},
      {"no rights on an existing key: it is not read",
       [&](MemoryStore& s) {
         // Good values are stored, yet the holder gets the defaults, because without rights the
         // key is not read. The load then tries to write, fails at Kekka and leaves both stored
         // values as they were.
         values({{"Kekka", StringValue("/r/x.ssl")}, {"MaskMode", one}})(s);
         s.noAccess = true;
       },
       kDefault,
       false,
       {},
       StringValue("/r/x.ssl"),
       one,
       "'Kekka' の設定に失敗しました"},
      {"first start, the MaskMode write fails",
       [](MemoryStore& s) { s.failingWrites = {"MaskMode"}; },
       kDefault,
       false,
       {"key " + kKey, "Kekka"},
       StringValue(kDefault),
       std::nullopt,
       "'MaskMode' の設定に失敗しました"},
      {"the repair fails at Kekka",
       [&](MemoryStore& s) {
         // The text in MaskMode starts the repair after Kekka has been read. The holder therefore
         // keeps /r/x.ssl although writing it back fails, and MaskMode is not reached, so its text
         // stays stored.
         values({{"Kekka", StringValue("/r/x.ssl")}, {"MaskMode", StringValue("1")}})(s);
         s.failingWrites = {"Kekka"};
       },
       "/r/x.ssl",
       false,
       {},
       StringValue("/r/x.ssl"),
       StringValue("1"),
       "'Kekka' の設定に失敗しました"},
      {"the repair fails at MaskMode",
       [&](MemoryStore& s) {
         // The number in Kekka starts the repair, which has already stored the default path when
         // MaskMode fails. The two writes are not undone together: the store ends with the new
         // Kekka beside the old MaskMode = 1, while the holder is in normal mode.
         values({{"Kekka", DwordValue(3)}, {"MaskMode", one}})(s);
         s.failingWrites = {"MaskMode"};
       },
       kDefault,
       false,
       {"Kekka"},
       StringValue(kDefault),
       one,
       "'MaskMode' の設定に失敗しました"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStore store;
    c.setup(store);
    FakePlatform files;
    // One line is enough to tell whether the load got as far as the mask file: "txt" in the list
    // if it did, an empty list if a store error came first.
    files.Put("Mask.txt", "TXT\r\n");
    Holder holder;
    auto error = Load(holder, store, files);

    EXPECT_EQ(error, c.error);
    // The same for each case, those with a store error included, so the load sets it before an
    // error can end it.
    EXPECT_EQ(holder.reference, "不定");
    EXPECT_EQ(holder.result, c.result);
    EXPECT_EQ(holder.mask, c.mask);
    EXPECT_EQ(store.changes, c.changes);
    auto stored = [&](const char* name) -> std::optional<StoredValue> {
      const StoredValue* v = store.tree.FindValue(kKey, name);
      return v ? std::optional<StoredValue>(*v) : std::nullopt;
    };
    EXPECT_EQ(stored("Kekka"), c.kekka);
    EXPECT_EQ(stored("MaskMode"), c.maskMode);
    EXPECT_FALSE(store.openKey().has_value()) << "the key is closed however the load ends";
    // A store error ends the load before the mask file.
    EXPECT_EQ(holder.masks, c.error ? std::vector<std::string>{} : std::vector<std::string>{"txt"});
  }
}

// Each line gives its last three characters in lower case, or the whole line if it is shorter.
// "Memo.Txt" gives "txt", "ab" stays "ab", the empty line gives an empty entry, and "txt " gives
// "xt " because the trailing blank counts. Duplicates stay in file order. A lone CR ends a line
// too, as after the second "*.doc", and the last line counts without a break.
TEST(SettingsLoad, MaskFileLines) {
  FakePlatform files;
  files.Put("Mask.txt", std::string("TXT\r\n*.doc\r\nMemo.Txt\nab\r\n\r\ntxt \r\n*.doc\r"
                                    "\xe5\x86\x99\xe7\x9c\x9f.JPG"));  // 写真.JPG, no break
  MemoryStore store;
  Holder holder;
  EXPECT_EQ(Load(holder, store, files), std::nullopt);
  EXPECT_EQ(holder.masks,
            (std::vector<std::string>{"txt", "doc", "txt", "ab", "", "xt ", "doc", "jpg"}));
}

TEST(SettingsLoad, MaskFileMissingOrUnreadable) {
  {
    SCOPED_TRACE("only beside the program, not in the current folder");
    FakePlatform files;
    files.Put("/opt/velm/Mask.txt", "txt\r\n");
    MemoryStore store;
    Holder holder;
    // A missing mask file is no error: the load ends normally with an empty list.
    EXPECT_EQ(Load(holder, store, files), std::nullopt);
    EXPECT_TRUE(holder.masks.empty());
  }
  {
    SCOPED_TRACE("there but cannot be opened: reported, the settings read stay");
    FakePlatform files;
    files.Put("Mask.txt", "txt\r\n").openFails = true;
    MemoryStore store;
    store.tree.SetValue(kKey, "Kekka", StringValue("/r/x.ssl"));
    store.tree.SetValue(kKey, "MaskMode", DwordValue(1));
    Holder holder;
    // The mask file comes after the store, so by the time this error is raised the result path and
    // mask mode are already set and remain.
    EXPECT_EQ(Load(holder, store, files), "ﾌｧｲﾙ Mask.txt は開けません");
    EXPECT_TRUE(holder.masks.empty());
    EXPECT_EQ(holder.result, "/r/x.ssl");
    EXPECT_TRUE(holder.mask);
    EXPECT_FALSE(store.openKey().has_value());
  }
}

// The Windows program's default result file: beside the executable where the
// user may write (the zip's copy), in the documents folder where not (an
// installation), beside it still when no documents folder is known.
TEST(ProgramResultPath, BesideTheProgramWhereWritableElseInTheDocuments) {
  const std::string installed = "C:\\Program Files\\Vellomat\\";
  const std::string unpacked = "D:\\Tools\\vellomat-0.1.0-win32\\";
  const std::string documents = "C:\\Users\\ann\\Documents";
  struct Case {
    // Ends with a backslash, so the file name is appended directly.
    std::string programFolder;
    bool writable;
    // Used only where the program folder is not writable. A separator is added when the folder
    // lacks one: "C:\\Users\\ann\\Documents" gets a backslash, "D:\\" does not get a second.
    std::string documents;
    std::string expected;
  } cases[] = {
      {unpacked, true, documents, unpacked + "Vellom.ssl"},
      {installed, true, documents, installed + "Vellom.ssl"},
      {installed, false, documents, documents + "\\Vellom.ssl"},
      {installed, false, "D:\\", "D:\\Vellom.ssl"},
      {installed, false, "", installed + "Vellom.ssl"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgramResultPath(c.programFolder, c.writable, c.documents), c.expected)
        << c.programFolder << " writable " << c.writable << " documents " << c.documents;
  }
}

}  // namespace
}  // namespace velm::testing
