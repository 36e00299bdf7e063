#include "app/shell.h"

namespace velm::app {

void ShowException(Application& application, const std::exception& error) {
  application.ErrorBox(std::string(error.what()) + ".");
}

std::string NameInsideFolder(const std::string& folder, const std::string& offeredName) {
  if (!folder.empty() && folder.back() == '/') return folder + offeredName;
  return folder + "/" + offeredName;
}

}  // namespace velm::app
