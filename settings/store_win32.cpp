// The settings store on Windows: the registry of the current user
// (HKEY_CURRENT_USER), through the wide API. Texts are stored as REG_SZ in
// UTF-16, which is what the ANSI calls store too, and which keeps a result
// path that the ANSI code page cannot hold. The default result file is
// "Vellom.ssl" beside the executable, or in the user's documents when the
// executable's folder is not the user's to write (an installation).
#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include <optional>

#include "platform/path_rules.h"
#include "platform/text_win32.h"
#include "settings/settings.h"
#include "settings/store.h"

namespace velm {
namespace {

using win32::Narrow;
using win32::Wide;

class RegistryStore final : public SettingsStore {
 public:
  ~RegistryStore() override { CloseKey(); }

  bool KeyExists(const std::string& path) override {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS) {
      return false;
    }
    ::RegCloseKey(key);
    return true;
  }

  bool OpenKey(const std::string& path, bool canCreate) override {
    HKEY key = nullptr;
    LSTATUS status =
        canCreate
            ? ::RegCreateKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr)
            : ::RegOpenKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0, KEY_ALL_ACCESS, &key);
    if (status != ERROR_SUCCESS) return false;
    CloseKey();
    key_ = key;
    return true;
  }

  bool ValueExists(const std::string& name) override {
    if (key_ == nullptr) return false;
    return ::RegQueryValueExW(key_, Wide(name).c_str(), nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
  }

  std::string ReadString(const std::string& name) override { return TextOfValue(name, Read(name)); }

  bool ReadBool(const std::string& name) override { return FlagOfValue(name, Read(name)); }

  void WriteString(const std::string& name, const std::string& text) override {
    std::wstring data = Wide(text);
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    Write(name, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes);
  }

  void WriteBool(const std::string& name, bool flag) override {
    const DWORD number = flag ? 1 : 0;
    Write(name, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  }

  void CloseKey() override {
    if (key_ != nullptr) ::RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  // The value as stored; a text's UTF-16 data as a program text.
  StoredValue Read(const std::string& name) {
    if (key_ == nullptr) RaiseGetFailed(name);
    const std::wstring wideName = Wide(name);
    std::string data;
    DWORD type = 0;
    for (;;) {
      DWORD size = static_cast<DWORD>(data.size());
      LSTATUS status = ::RegQueryValueExW(key_, wideName.c_str(), nullptr, &type,
                                          reinterpret_cast<BYTE*>(data.data()), &size);
      if (status == ERROR_SUCCESS && size <= data.size()) {
        data.resize(size);
        break;
      }
      if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) RaiseGetFailed(name);
      data.resize(size);
    }
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && !data.empty()) {
      std::wstring units(data.size() / sizeof(wchar_t), L'\0');
      data.copy(reinterpret_cast<char*>(units.data()), units.size() * sizeof(wchar_t));
      return {type, Narrow(units)};
    }
    return {type, data};
  }

  void Write(const std::string& name, DWORD type, const BYTE* data, DWORD size) {
    if (key_ == nullptr ||
        ::RegSetValueExW(key_, Wide(name).c_str(), 0, type, data, size) != ERROR_SUCCESS) {
      RaiseSetFailed(name);
    }
  }

  HKEY key_ = nullptr;
};

}  // namespace

std::unique_ptr<SettingsStore> CreateUserStore() {
  return std::make_unique<RegistryStore>();
}

bool CanMakeFileIn(const std::string& folder) {
  // A name of the program's own that no user file bears; another process's
  // probe of the same moment has another process id.
  const std::wstring probe =
      Wide(folder) + L"Vellom.ssl." + std::to_wstring(::GetCurrentProcessId()) + L".probe";
  HANDLE file = ::CreateFileW(
      probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

namespace {

// The user's documents folder, or nothing when the system names none.
std::string DocumentsFolder() {
  PWSTR folder = nullptr;
  std::string documents;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &folder))) {
    documents = Narrow(folder);
  }
  ::CoTaskMemFree(folder);
  return documents;
}

}  // namespace

std::string DefaultResultPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::string(kResultFileName);
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // The program's texts are UTF-8, where the folder part is simply up to the
  // last "\" or ":" (no byte of a UTF-8 character is either).
  std::string executable = Narrow(path);
  std::string folder(FolderPart(executable));
  // The program's manifest turns off the system's redirection of writes to
  // protected folders, so the probe fails where the result would.
  if (CanMakeFileIn(folder)) return ProgramResultPath(folder, true, {});
  return ProgramResultPath(folder, false, DocumentsFolder());
}

}  // namespace velm
