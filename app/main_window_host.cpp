/*
 * Passes the engine's captions and folder questions on to the window's title and dialog, and loads
 * the settings into the engine's fields. A caption is stored, told to the toolkit, then given to
 * the throttled title, in that order.
 */
#include "app/main_window_host.h"

#include "engine/messages.h"

namespace velm::app {

// title_ reads caption_ here, so caption_ must stay declared before it.
MainWindowHost::MainWindowHost(Platform& platform, Application& application, FileDialog& openDialog,
                               FileDialog& saveDialog, SettingsStore& store,
                               const std::string& defaultResultPath, const std::string& maskFile,
                               const std::string& mutexId, unsigned threads)
    : OpenDialog1(openDialog, platform),
      SaveDialog1(saveDialog),
      Engine(platform, *this),
      platform_(platform),
      application_(application),
      store_(store),
      defaultResultPath_(defaultResultPath),
      maskFile_(maskFile),
      logic_(Engine, application),
      caption_(text::kProductName),
      title_(
          caption_, [this](const std::string& title) { ShowTitle(title); },
          [this](std::optional<std::chrono::milliseconds> wait) { ArmCaptionTimer(wait); }) {
  Engine.Threads = threads != 0 ? threads : velm::UsableProcessors();
  CheckMutex1.MutexID = mutexId;
}

void MainWindowHost::FormCreate() {
  SettingsSources sources{store_, platform_, defaultResultPath_, maskFile_};
  velm::FormCreate(FieldsOf(Engine), sources);
}

void MainWindowHost::SetCaption(const std::string& text) {
  caption_ = text;
  CaptionSetNow(text);
  title_.Set(text);
}

// fileName brings the offered name in and takes the chosen one out; when Execute gives false it is
// left alone.
bool MainWindowHost::ExecuteOpenDialog(const std::string& title, std::string& fileName) {
  OpenDialog1.Title = title;
  OpenDialog1.FileName = fileName;
  if (!OpenDialog1.Execute()) return false;
  fileName = OpenDialog1.FileName;
  return true;
}

}  // namespace velm::app
