// Bundle folders of workflow actions and the search for one by identifier.
#include "AMBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdlib>

#include "AMPropertyList.h"

// From the installed host program's folder to the library folder.
#ifndef QUIREL_BIN_TO_LIBDIR
#define QUIREL_BIN_TO_LIBDIR "../lib"
#endif

namespace quirel::amhost {

// Makes the path absolute and cleaned, then reads Contents/Info.plist under it. On failure it
// returns nullopt and sets *why only when why is non-null. A missing CFBundleIdentifier leaves the
// identifier empty.
std::optional<AMBundle> AMBundle::open(const QString& path, QString* why) {
  const QString clean = QDir::cleanPath(QDir(path).absolutePath());
  const QString infoPath = clean + QLatin1String("/Contents/Info.plist");
  AMBundle bundle;
  QString readWhy;
  if (!ReadPropertyListFile(infoPath, &bundle.info, &readWhy)) {
    if (why) *why = readWhy;
    return std::nullopt;
  }
  bundle.path = clean;
  bundle.identifier = bundle.info.value(QStringLiteral("CFBundleIdentifier")).toString();
  return bundle;
}

// Empty when Info.plist names no CFBundleExecutable.
QString AMBundle::executablePath() const {
  const QString name = info.value(QStringLiteral("CFBundleExecutable")).toString();
  if (name.isEmpty()) return {};
  return path + QLatin1String("/Contents/MacOS/") + name;
}

QStringList ActionSearchFolders() {
  QStringList folders;
  // Colon-separated entries from the environment come first, so they are searched before the
  // built-in folders; empty entries are skipped.
  if (const char* env = std::getenv("QUIREL_ACTION_PATH"); env && *env)
    for (const QString& f : QString::fromLocal8Bit(env).split(QLatin1Char(':'), Qt::SkipEmptyParts)) folders << f;
  const QString exeDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  if (!exeDir.isEmpty()) {
    const QString inBundle = QStringLiteral("/Quirel.app/Contents/Library/Automator");
    folders << QDir::cleanPath(exeDir + QLatin1String("/..") + inBundle);
    // For example, an exeDir of /usr/bin with the default macro cleans to
    // /usr/lib/quirel/Quirel.app/Contents/Library/Automator.
    folders << QDir::cleanPath(exeDir + QLatin1String("/" QUIREL_BIN_TO_LIBDIR "/quirel") + inBundle);
  }
  // Keeps the first occurrence of each folder, so search order is unchanged.
  folders.removeDuplicates();
  return folders;
}

std::optional<AMBundle> FindActionBundle(const QString& identifier, const QStringList& folders, QString* searched) {
  for (const QString& folder : folders) {
    // Names are sorted, so the first match in the earliest folder wins.
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.action")}, QDir::Dirs | QDir::NoDotAndDotDot,
                                                     QDir::Name);
    for (const QString& name : names) {
      // A bundle that cannot be opened is skipped without a reason.
      std::optional<AMBundle> bundle = AMBundle::open(folder + QLatin1Char('/') + name);
      if (bundle && bundle->identifier == identifier) return bundle;
    }
  }
  // Set only when nothing matched.
  if (searched) *searched = folders.join(QLatin1String(", "));
  return std::nullopt;
}

}  // namespace quirel::amhost
