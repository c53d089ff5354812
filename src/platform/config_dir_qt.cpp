// The user's configuration folder through Qt's standard paths, and directory checks.
#include "platform/config_dir.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <filesystem>

std::string UserConfigDir() {
  // Qt appends the organisation and the application name to the configuration path. The window
  // keeps its own application name ("loaderQelt5", which the desktop sees), so the names that
  // make the folder ~/.config/qelt5-loader, whichever program asks (tests too), hold only here.
  const QString application = QCoreApplication::applicationName();
  const QString organisation = QCoreApplication::organizationName();
  QCoreApplication::setApplicationName(QStringLiteral("qelt5-loader"));
  QCoreApplication::setOrganizationName(QString());
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  QCoreApplication::setApplicationName(application);
  QCoreApplication::setOrganizationName(organisation);
  return folder.toStdString();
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
