// Reading a preference or parameters file's bytes without ever waiting on
// something that is not a regular file.
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PrefsStore.h"

namespace quirel::frontend {

PrefsRead ReadPrefsBytes(const QString& path, QByteArray* data, QString* why) {
  const QByteArray name = QFile::encodeName(path);
  // Anything but a regular file is refused before it is opened (opening
  // some devices acts on them), and the file is opened without waiting, so
  // that a FIFO with no writer, or one put in place meanwhile, never blocks
  // the reader; what was opened is checked again before it is read.
  const auto notRegular = [](mode_t mode) -> const char* {
    return S_ISREG(mode)    ? nullptr
           : S_ISFIFO(mode) ? "it is a FIFO, not a regular file"
           : S_ISDIR(mode)  ? "it is a folder, not a regular file"
           : S_ISCHR(mode)  ? "it is a character device, not a regular file"
           : S_ISBLK(mode)  ? "it is a block device, not a regular file"
           : S_ISSOCK(mode) ? "it is a socket, not a regular file"
                            : "it is not a regular file";
  };
  const auto refuse = [&](const QString& cause) {
    data->clear();
    *why = cause;
    return PrefsRead::kUnreadable;
  };
  const auto failed = [&](int err) {
    return err == ENOENT ? PrefsRead::kMissing : refuse(QString::fromLocal8Bit(std::strerror(err)));
  };
  struct stat st;
  if (stat(name.constData(), &st) != 0) return failed(errno);
  if (const char* problem = notRegular(st.st_mode)) return refuse(QString::fromLatin1(problem));
  const int fd = open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  if (fstat(fd, &st) != 0) return failed(errno);
  if (const char* problem = notRegular(st.st_mode)) return refuse(QString::fromLatin1(problem));
  // Read through a cap, so that a file that is far too large (or grows
  // while it is read) is refused instead of read until memory runs out.
  data->resize(qsizetype(std::min<qint64>(st.st_size, kMaxPrefsFileSize)) + 1);
  qsizetype got = 0;
  for (;;) {
    const ssize_t n = read(fd, data->data() + got, size_t(data->size() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
    got += n;
    if (got > kMaxPrefsFileSize) return refuse(QStringLiteral("it is too large for a settings file"));
    if (got == data->size()) data->resize(std::min<qsizetype>(got * 2, kMaxPrefsFileSize + 1));
  }
  data->resize(got);
  return PrefsRead::kRead;
}

}  // namespace quirel::frontend
