/*
 * Shows a caught error's message in an error box, and joins a folder to an offered name.
 */
#include "app/shell.h"

#include "platform/path_rules.h"

namespace velm::app {

void ShowException(Application& application, const std::exception& error) {
  application.ErrorBox(std::string(error.what()) + ".");
}

std::string NameInsideFolder(const std::string& folder, const std::string& offeredName) {
  // Calling back() on an empty string is undefined; an empty folder yields separator plus name.
  if (!folder.empty() && folder.back() == kPathSeparator) return folder + offeredName;
  return folder + kPathSeparator + offeredName;
}

}  // namespace velm::app
