// Parameters files: property lists in the preference file's form (PrefsStore), replaced only once written whole.
#include "AMPropertyList.h"

#include <QSaveFile>
#include <cerrno>
#include <cstring>

#include "PrefsStore.h"

namespace quirel::amhost {

bool ReadPropertyListFile(const QString& path, QVariantMap* dict, QString* why) {
  // A FIFO, a device or a huge file given by mistake is refused, never
  // waited on or read until memory runs out.
  QByteArray data;
  QString cause;
  quirel::frontend::PrefsRead read = quirel::frontend::ReadPrefsBytes(path, &data, &cause);
  if (read == quirel::frontend::PrefsRead::kMissing) cause = QString::fromLocal8Bit(std::strerror(ENOENT));
  if (read == quirel::frontend::PrefsRead::kRead) read = quirel::frontend::PrefsFromData(data, dict, &cause);
  if (read != quirel::frontend::PrefsRead::kRead) {
    *why = QStringLiteral("%1: %2").arg(path, cause);
    return false;
  }
  return true;
}

bool WritePropertyListFile(const QString& path, const QVariantMap& dict, QString* why) {
  const QByteArray xml = quirel::frontend::PrefsToData(dict);
  if (xml.isEmpty()) {
    *why = QStringLiteral("%1: the dictionary cannot be written as a property list").arg(path);
    return false;
  }
  QSaveFile file(path);
  const bool ok = file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size() && file.commit();
  if (!ok) *why = QStringLiteral("%1: %2").arg(path, file.errorString());
  return ok;
}

}  // namespace quirel::amhost
