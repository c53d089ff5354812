// The user's configuration folder through Qt's standard paths, and directory checks.
#include "platform/config_dir.h"

#include <unistd.h>

#include <QStandardPaths>
#include <filesystem>

std::string UserConfigDir() {
  // The user's configuration root with the loader's own folder in it. Not AppConfigLocation: that
  // would take the application name, and the window keeps its own ("loaderQelt5", which the
  // desktop sees), so the folder would not be qelt5-loader.
  const QString root = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return (root + QStringLiteral("/qelt5-loader")).toStdString();
}

bool IsWritableDirectory(const std::string& dir) {
  std::error_code error;
  return !dir.empty() && std::filesystem::is_directory(dir, error) && access(dir.c_str(), W_OK | X_OK) == 0;
}

int MakeDirectory(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  return std::filesystem::is_directory(dir, error) ? 0 : -1;
}
