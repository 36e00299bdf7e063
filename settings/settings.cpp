#include "settings/settings.h"

#include "engine/check_engine.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "platform/platform.h"
#include "settings/mask_list.h"

namespace velm {
namespace {

// Closes the store's open key however the load ends.
class KeyCloser {
 public:
  explicit KeyCloser(SettingsStore& store) : store_(store) {}
  ~KeyCloser() { store_.CloseKey(); }
  KeyCloser(const KeyCloser&) = delete;
  KeyCloser& operator=(const KeyCloser&) = delete;

 private:
  SettingsStore& store_;
};

void WriteSettings(SettingsStore& store, const std::string& resultPath, bool maskMode) {
  store.WriteString(std::string(kResultPathValue), resultPath);
  store.WriteBool(std::string(kMaskModeValue), maskMode);
}

void LoadStoredSettings(SettingsStore& store, std::string& resultPath, bool& maskMode) {
  const std::string key(kSettingsKey), kekka(kResultPathValue), mode(kMaskModeValue);
  KeyCloser closer(store);
  if (store.KeyExists(key)) {
    try {
      store.OpenKey(key, true);
      if (store.ValueExists(kekka)) resultPath = store.ReadString(kekka);
      if (store.ValueExists(mode)) maskMode = store.ReadBool(mode);
    } catch (const VelmError&) {
      // A value that cannot be read: store the values in use, so that the
      // next start reads them.
      WriteSettings(store, resultPath, maskMode);
    }
  } else {
    store.OpenKey(key, true);  // when this fails, so does the first write
    WriteSettings(store, resultPath, maskMode);
  }
}

}  // namespace

SettingsFields FieldsOf(CheckEngine& engine) {
  return {engine.ReferencePath, engine.ResultPath, engine.MaskMode, engine.MaskList};
}

void FormCreate(const SettingsFields& fields, const SettingsSources& sources) {
  fields.ReferencePath = text::kUnsetMarker;
  fields.ResultPath = sources.defaultResultPath;
  fields.MaskMode = false;
  LoadStoredSettings(sources.store, fields.ResultPath, fields.MaskMode);
  // A link to the mask file is followed; no file or a folder of that name
  // means no masks; a pipe, a device or a file that cannot be read is an
  // error.
  if (auto masks = LoadMaskFileIfAny(sources.platform, sources.maskFile)) {
    fields.MaskList = std::move(*masks);
  }
}

void FormCreate(const SettingsFields& fields) {
  auto store = CreateUserStore();
  FormCreate(fields, SettingsSources{*store, SystemPlatform(), DefaultResultPath()});
}

std::string ProgramResultPath(std::string_view programFolder, bool programFolderWritable,
                              std::string_view documentsFolder) {
  if (programFolderWritable || documentsFolder.empty()) {
    return std::string(programFolder).append(kResultFileName);
  }
  std::string path(documentsFolder);
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  return path.append(kResultFileName);
}

std::string ResultPathInFolder(std::string_view folder) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  return path.append(kResultFileName);
}

}  // namespace velm
