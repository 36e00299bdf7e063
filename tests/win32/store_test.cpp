// The settings in the real registry: HKEY_CURRENT_USER\Software\Quisko\Velm,
// "Kekka" as REG_SZ and "MaskMode" as REG_DWORD, and the start-up load on it.
#include "settings/store.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/error.h"
#include "platform/text_win32.h"
#include "settings/settings.h"
#include "tests/win32/win32_tree.h"

namespace velm::testing {
namespace {

const wchar_t kKey[] = L"Software\\Quisko\\Velm";

// A stored value as type and bytes. The defaulted comparison covers both, so the same text as
// REG_SZ and as REG_EXPAND_SZ is unequal.
struct RawValue {
  DWORD type = REG_NONE;
  std::string data;
  bool operator==(const RawValue&) const = default;
};

// Reads past the store under test, straight from the registry. A missing key and a missing value
// both give nullopt.
std::optional<RawValue> ReadRaw(const wchar_t* name) {
  HKEY key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  RawValue v;
  DWORD size = 0;
  // The first call has no buffer and yields only the type and the size in bytes; the second fills
  // the string resized to that size.
  LSTATUS status = ::RegQueryValueExW(key, name, nullptr, &v.type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    v.data.resize(size);
    status = ::RegQueryValueExW(key, name, nullptr, &v.type, reinterpret_cast<BYTE*>(v.data.data()),
                                &size);
  }
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return v;
}

// Counts the terminating null, as stored text does: L"1" becomes (1 + 1) * 2 = 4 bytes, and L""
// becomes 2 zero bytes.
RawValue Sz(const std::wstring& text, DWORD type = REG_SZ) {
  std::string data(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
  return {type, data};
}

RawValue Dword(DWORD n) {
  return {REG_DWORD, std::string(reinterpret_cast<const char*>(&n), 4)};
}

// Creates the key when it is missing. It returns void because ASSERT_EQ needs that; a failure
// leaves this helper, not the calling test.
void WriteRaw(const wchar_t* name, const RawValue& v) {
  HKEY key;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegSetValueExW(key, name, 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                             static_cast<DWORD>(v.data.size())),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
}

// Each test starts without the key (its parent stays).
class Win32Registry : public ::testing::Test {
 protected:
  // The result is ignored, since the key may well be absent.
  void SetUp() override { ::RegDeleteKeyW(HKEY_CURRENT_USER, kKey); }
  void TearDown() override { ::RegDeleteKeyW(HKEY_CURRENT_USER, kKey); }

  struct Loaded {
    std::string referencePath, resultPath;
    bool maskMode = false;
  };
  // Runs the start-up load on fresh locals. The fields are bound to l's members, so what
  // FormCreate sets is seen in the returned l; the masks are dropped.
  Loaded Load() {
    Loaded l;
    std::vector<std::string> masks;
    SettingsFields fields{l.referencePath, l.resultPath, l.maskMode, masks};
    FormCreate(fields);
    return l;
  }
};

TEST_F(Win32Registry, FirstStartWritesTheDefaultsAsRegSzAndRegDword) {
  wchar_t exe[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring folder(exe, n);
  // The + 1 keeps the backslash: in C:\t\a.exe it is at index 4, so erasing from 5 leaves C:\t\.
  folder.erase(folder.find_last_of(L'\\') + 1);

  Loaded l = Load();
  EXPECT_EQ(l.resultPath, win32::Narrow(folder) + "Vellom.ssl");
  EXPECT_FALSE(l.maskMode);
  EXPECT_EQ(ReadRaw(L"Kekka"), Sz(folder + L"Vellom.ssl"));
  EXPECT_EQ(ReadRaw(L"MaskMode"), Dword(0));
}

TEST_F(Win32Registry, StoredValuesAreReadBack) {
  const std::wstring path = L"C:\\\u7D50\u679C\\\U0001F600.ssl";  // C:\結果\😀.ssl
  struct Case {
    // nullopt means that the value is not written before the load.
    std::optional<RawValue> kekka, maskMode;
    std::string resultPath;
    bool mode;
  } cases[] = {
      {Sz(path), Dword(1), win32::Narrow(path), true},
      {Sz(L"%TEMP%\\r.ssl", REG_EXPAND_SZ), Dword(2), "%TEMP%\\r.ssl", true},  // not expanded
      {Sz(L""), Dword(0), "", false},
      {std::nullopt, Dword(1), "DEFAULT", true},
  };
  // The key is removed in each round, or the last case would still find the empty "Kekka" of the
  // case before it.
  for (const auto& c : cases) {
    ::RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
    if (c.kekka) WriteRaw(L"Kekka", *c.kekka);
    if (c.maskMode) WriteRaw(L"MaskMode", *c.maskMode);
    Loaded l = Load();
    // "DEFAULT" is a marker of this table, standing for a path known only at run time.
    if (c.resultPath == "DEFAULT") {
      EXPECT_EQ(l.resultPath, DefaultResultPath());
      // The key exists here because "MaskMode" was written, so the load uses the default path but
      // leaves the missing value missing, unlike a first start without the key.
      EXPECT_EQ(ReadRaw(L"Kekka"), std::nullopt);  // nothing added
    } else {
      EXPECT_EQ(l.resultPath, c.resultPath);
    }
    EXPECT_EQ(l.maskMode, c.mode) << c.resultPath;
    EXPECT_EQ(l.referencePath, "不定");
  }
}

TEST_F(Win32Registry, ValueOfAnotherTypeIsWrittenAgainWithTheValuesInUse) {
  // "Kekka" as a REG_DWORD: both defaults, both values written again.
  WriteRaw(L"Kekka", Dword(7));
  // 1 differs from the default, so the 0 expected below proves that this value was replaced too.
  WriteRaw(L"MaskMode", Dword(1));
  Loaded l = Load();
  EXPECT_EQ(l.resultPath, DefaultResultPath());
  EXPECT_FALSE(l.maskMode);
  EXPECT_EQ(ReadRaw(L"Kekka"), Sz(win32::Wide(DefaultResultPath())));
  EXPECT_EQ(ReadRaw(L"MaskMode"), Dword(0));

  // "MaskMode" as a text: the path read stays, the mode is written as 0.
  WriteRaw(L"Kekka", Sz(L"D:\\r.ssl"));
  // The text "1" would mean true if it were converted; the false expected below shows that the
  // type decides.
  WriteRaw(L"MaskMode", Sz(L"1"));
  l = Load();
  EXPECT_EQ(l.resultPath, "D:\\r.ssl");
  EXPECT_FALSE(l.maskMode);
  EXPECT_EQ(ReadRaw(L"MaskMode"), Dword(0));
}

TEST_F(Win32Registry, StoreWritesAndReadsTheExactRegistryForms) {
  auto store = CreateUserStore();
  // SetUp removed the key, so the OpenKey below, given true, has to create it.
  EXPECT_FALSE(store->KeyExists("Software\\Quisko\\Velm"));
  EXPECT_THROW(store->WriteString("Kekka", "x"), VelmError);  // no key open
  ASSERT_TRUE(store->OpenKey("Software\\Quisko\\Velm", true));
  // Key and value names match without regard to case.
  EXPECT_TRUE(store->KeyExists("software\\quisko\\velm"));
  store->WriteString("Kekka", "C:\\写真\\r.ssl");
  store->WriteBool("MaskMode", true);
  EXPECT_TRUE(store->ValueExists("kekka"));
  EXPECT_FALSE(store->ValueExists("Other"));
  EXPECT_EQ(store->ReadString("Kekka"), "C:\\写真\\r.ssl");
  EXPECT_TRUE(store->ReadBool("MaskMode"));
  EXPECT_THROW(store->ReadBool("Kekka"), VelmError);
  store->CloseKey();
  // With no key open this query answers false, where WriteString threw; the raw reads below show
  // that the value is still stored.
  EXPECT_FALSE(store->ValueExists("Kekka"));
  EXPECT_EQ(ReadRaw(L"Kekka"), Sz(L"C:\\\u5199\u771F\\r.ssl"));
  EXPECT_EQ(ReadRaw(L"MaskMode"), Dword(1));
}

// The names in a folder (ending with "\\"), "." and ".." aside, in the
// order the system lists them.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileW((win32::Wide(folder) + L"*").c_str(), &found);
  // A folder that cannot be listed gives the same empty result as an empty one.
  if (find == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileW has already delivered the first entry, so the body runs before the next one is
  // fetched.
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(win32::Narrow(name));
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  // Sorted by bytes, so callers can compare with a fixed list whatever order the system used.
  std::sort(names.begin(), names.end());
  return names;
}

// The probe of DefaultResultPath: a folder the user may write says yes and
// keeps nothing of the probe; a folder that is not there, or a file, says no.
TEST(Win32DefaultResult, ProbeOfTheProgramFolder) {
  Win32Tree tree;
  tree.Folder("writable");
  tree.Put("file", "x");
  EXPECT_TRUE(CanMakeFileIn(tree / "writable\\"));
  EXPECT_TRUE(NamesIn(tree / "writable\\").empty());
  EXPECT_FALSE(CanMakeFileIn(tree / "missing\\"));
  EXPECT_FALSE(CanMakeFileIn(tree / "file\\"));
  // The failed probes must leave no trace either: "missing" was not created and "file" is still
  // the only other entry.
  EXPECT_EQ(NamesIn(tree.root()), (std::vector<std::string>{"file", "writable"}));
}

TEST(Win32DefaultResult, BesideTheExecutable) {
  wchar_t exe[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::string path = win32::Narrow(std::wstring(exe, n));
  EXPECT_EQ(DefaultResultPath(), path.substr(0, path.rfind('\\') + 1) + "Vellom.ssl");
}

}  // namespace
}  // namespace velm::testing
