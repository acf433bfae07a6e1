// The application menu's commands in the real window: installing the
// command-line tool (what the user is shown for each outcome) and the
// support request mail (what it holds, with and without a scanner).
#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <functional>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include "RunningApp.h"
#include "GuiTestMain.h"
#include "SUUpdater.h"

using guitest::RunningApp;

namespace {

// Answers every RunWithPrivileges call with the fixed code it was built with. Only on 0 does it
// run the command through guitest::RunGranted and write the command's exit status; any other code
// returns at once, leaving exitStatus untouched.
class AnsweringAuthorization : public AdminAuthorization {
 public:
  explicit AnsweringAuthorization(int32_t answer) : mAnswer(answer) {}
  // Counts each call, whatever the answer, so a test can show that a second install asks for
  // nothing.
  int asked = 0;
  int32_t RunWithPrivileges(const std::string&, const std::vector<std::string>& command, const std::string& input,
                            int32_t* exitStatus) override {
    ++asked;
    // A reason text is set only for the denied code and is empty otherwise; the "refused" row
    // expects this text as the alert's informative text.
    mReason = mAnswer == errAuthorizationDenied ? "Error executing command as another user: No authentication agent found." : "";
    if (mAnswer != 0) return mAnswer;
    *exitStatus = guitest::RunGranted(command, input);
    return 0;
  }

 private:
  int32_t mAnswer;
};

// Runs `action`, closing and reporting the modal alert it may show.
QString ModalAlertOf(const std::function<void()>& action) {
  QString seen;
  QTimer closer;
  // Checks every 20 ms while action runs, which a modal alert's own event loop keeps going. It
  // records the text and informative text joined by "|", then accepts the box. The result stays ""
  // when no box appears, and a later alert overwrites an earlier one.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen = box->text() + "|" + box->informativeText();
      box->accept();
    }
  });
  closer.start(20);
  action();
  return seen;
}

// QDesktopServices calls openUrl by name for each mailto URL, so it must be a slot. Each URL is
// kept here and no mail program is started.
class MailCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  void openUrl(const QUrl& url) { urls << url; }
};

}  // namespace

class ShellTest : public QObject {
  Q_OBJECT

 private slots:
  // answer is the authorization code returned. alert has the "text|informative" form that
  // ModalAlertOf produces, with $tool and $dir filled in at run time. A cancel expects no alert
  // and no file.
  void installShowsEveryFailureButACancel_data() {
    QTest::addColumn<bool>("toolInBundle");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("alert");
    QTest::addColumn<bool>("installed");
    QTest::newRow("granted") << true << 0 << "" << true;
    QTest::newRow("cancelled") << true << int(errAuthorizationCanceled) << "" << false;
    // pkexec's reason, and the installation by hand.
    QTest::newRow("refused") << true << int(errAuthorizationDenied)
                             << "Installation of the command line tool failed (-60005).|Error executing command as "
                                "another user: No authentication agent found.\n\nTo install it by hand, run in a "
                                "terminal:\n  sudo install -D -m 0755 $tool $dir/usr/local/bin/quirel" << false;
    // Authorization would succeed, but the bundle holds only an empty Contents/MacOS, so
    // installing fails with -43 and has no informative text.
    QTest::newRow("no tool in the bundle") << false << 0 << "Installation of the command line tool failed (-43).|"
                                           << false;
  }

  void installShowsEveryFailureButACancel() {
    QFETCH(bool, toolInBundle);
    QFETCH(int, answer);
    QFETCH(QString, alert);
    QFETCH(bool, installed);
    QTemporaryDir folder;
    QString bundle;
    if (!toolInBundle) {
      bundle = folder.filePath("Empty.app");
      QDir().mkpath(bundle + "/Contents/MacOS");
    }
    RunningApp t("model=fi-7160", bundle);
    auto* auth = new AnsweringAuthorization(answer);
    // The app owns the authorization object from here. The raw pointer stays valid while t lives
    // and is used only to read asked.
    t.app().setAuthorization(std::unique_ptr<AdminAuthorization>(auth));
    // Puts the install inside the temporary folder, so the tool is expected at
    // folder/usr/local/bin/quirel.
    t.app().setInstallLocalDir(folder.filePath("usr/local"));
    alert.replace("$tool", guitest::BuildBundle() + "/Contents/MacOS/quirel").replace("$dir", folder.path());
    QCOMPARE(ModalAlertOf([&] { t.app().installCmdLine(); }), alert);
    QCOMPARE(QFile::exists(folder.filePath("usr/local/bin/quirel")), installed);
    if (installed) {
      // Installed already: nothing is asked the second time.
      QCOMPARE(ModalAlertOf([&] { t.app().installCmdLine(); }), QString());
      QCOMPARE(auth->asked, 1);
    }
  }

  void supportMailListsScannersAndSystem_data() {
    QTest::addColumn<QString>("scanners");
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("mailer");  // a mail program takes mailto URLs
    // list is the expected Scanners section; its header line appears even with no scanner.
    QTest::newRow("no scanner") << "" << "model vendor product location\n" << true;
    QTest::newRow("one scanner") << "model=fi-7160" << "model vendor product location\nfi-7160 4c5 132e 14100000\n" << true;
    // Without one the alert says so and holds the report to copy.
    QTest::newRow("no mail program") << "model=fi-7160" << "model vendor product location\nfi-7160 4c5 132e 14100000\n"
                                     << false;
    // The scanner specs are joined by "|", and each one gives a row in the same order.
    QTest::newRow("two scanners") << "model=fi-7160|model=fi-6230"
                                  << "model vendor product location\nfi-7160 4c5 132e 14100000\n"
                                     "fi-6230 4c5 1150 14200000\n" << true;
  }

  void supportMailListsScannersAndSystem() {
    QFETCH(QString, scanners);
    QFETCH(QString, list);
    QFETCH(bool, mailer);
    MailCatcher catcher;
    // Without a handler the app has nowhere to send the mailto URL, which this test expects to end
    // in the alert.
    if (mailer) QDesktopServices::setUrlHandler("mailto", &catcher, "openUrl");
    RunningApp t(scanners);
    t.trigger("startEMail");
    // Removed straight away so the handler never points at a catcher that is destroyed when this
    // row ends.
    QDesktopServices::unsetUrlHandler("mailto");
    QString body;
    if (!mailer) {
      QVERIFY(t.openAlert());
      QCOMPARE(t.openAlert()->text(), QString("No mail program could be opened for the support request."));
      // The alert's detailed text is the report; its default button must copy exactly this text to
      // the clipboard.
      body = t.openAlert()->detailedText();
      t.openAlert()->defaultButton()->click();
      QCOMPARE(QGuiApplication::clipboard()->text(), body);
    } else {
      QCOMPARE(catcher.urls.size(), 1);
      const QUrl url = catcher.urls.first();
      QCOMPARE(url.scheme(), QString("mailto"));
      QCOMPARE(url.path(), QString(kSupportMailbox));
      const QUrlQuery query(url);
      QCOMPARE(query.queryItemValue("SUBJECT", QUrl::FullyDecoded), QString("Quirel support request"));
      body = query.queryItemValue("BODY", QUrl::FullyDecoded);
    }
    // The alert path and the mail path must give the same body start: two blank lines, the version
    // header, the scanner list, then System Info.
    const QString head = "\n\n--- com.brannoch.quirel - " + QString(QUIREL_VERSION) + " - 1 ---\n\n--- Scanners ---\n\n" +
                         list + "\n--- System Info ---\n\n";
    QVERIFY2(body.startsWith(head), qPrintable(body.left(300)));
    QVERIFY(body.contains("Kernel: Linux"));
    QVERIFY(body.contains("USB devices:"));
    QVERIFY(body.endsWith("\n"));
  }

  // Characters such as &, =, ?, #, %, + and newlines would split or change the query if
  // SupportMailUrl did not encode them; full decoding must give back the same body.
  void mailBodySurvivesEscaping() {
    // Characters that mean something in a URL come back as they were.
    const QString body = SupportMailBody({"id", "1.0", "7"}, "a&b=c?d#e %20 é\n", "x+y\n");
    const QUrlQuery query(SupportMailUrl(body));
    QCOMPARE(query.queryItemValue("BODY", QUrl::FullyDecoded), body);
  }

  // The shared updater's delegate must be this window's app object.
  void updaterHoldsTheController() {
    RunningApp t("model=fi-7160");
    QCOMPARE(SUUpdater::sharedUpdater().delegate(), &t.app());
  }
};

QUIREL_GUI_TEST(ShellTest)
#include "ShellTest.moc"
