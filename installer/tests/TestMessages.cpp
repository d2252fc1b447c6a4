/*
 * Tests the installer's message layer: the one-line log format, where log lines end up, and the
 * message boxes raised by the report, show and ask functions. A RecordingProvider, installed
 * through setMessageBoxProvider, stands in for the real box runner. It copies each box's icon,
 * title, text, buttons, default and modality into a BoxSeen and returns a scripted answer without
 * displaying anything. The MessagesTest fixture installs that provider and a fixed displayed-name
 * source before each test and removes both afterwards. Log lines are read through LogCapture, or
 * from a child process's standard error.
 */
#include "KxErrors.h"
#include "KxLauncherTexts.h"
#include "KxMessages.h"
#include "InstallerTestUtils.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>

#include <vector>

using namespace Kx::Installer;

namespace {

// What a box looked like when it was run.
struct BoxSeen
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    // Holds NoButton when the box has no default button, otherwise the default's standard-button
    // value, so it compares directly with QMessageBox enums.
    QMessageBox::StandardButton defaultButton;
    QStringList buttonTexts;
    Qt::WindowModality modality;
    bool hasParent;
};

// Records every box and answers with a scripted button.
class RecordingProvider : public IMessageBoxProvider
{
public:
    // The box is never shown. Only its state at the moment exec is called gets recorded, so the
    // tests run without user input.
    int exec(QMessageBox& rkBox) override
    {
        BoxSeen kSeen;
        kSeen.icon = rkBox.icon();
        kSeen.title = rkBox.windowTitle();
        kSeen.text = rkBox.text();
        kSeen.buttons = rkBox.standardButtons();
        // defaultButton() returns a QPushButton pointer; standardButton maps it back to the enum
        // that the tests expect.
        kSeen.defaultButton = rkBox.defaultButton()
            ? rkBox.standardButton(rkBox.defaultButton()) : QMessageBox::NoButton;
        for (QAbstractButton* pkButton : rkBox.buttons())
            kSeen.buttonTexts << pkButton->text();
        // The texts are sorted so that comparisons do not depend on the order in which buttons()
        // returns them.
        kSeen.buttonTexts.sort();
        kSeen.modality = rkBox.windowModality();
        // The report boxes are expected to have no parent widget together with
        // Qt::ApplicationModal.
        kSeen.hasParent = rkBox.parentWidget() != nullptr;
        boxes.push_back(kSeen);
        // This value becomes the box's result, so the show and ask functions hand it back to their
        // callers, e.g. Cancel from showQuestion.
        return answer;
    }

    std::vector<BoxSeen> boxes;
    // Defaults to Ok; tests set it before a call to script the user's choice.
    int answer = QMessageBox::Ok;
};

QString displayedName()
{
    return QStringLiteral("Corvex Virtual Mirror");
}

class MessagesTest : public ::testing::Test
{
protected:
    MessagesTest()
    {
        // Both hooks are global. The destructor resets them to nullptr so that a destroyed
        // provider or name source is never used by a later test.
        setMessageBoxProvider(&provider);
        // Box titles get the fixed name "Corvex Virtual Mirror", which the report tests check.
        setDisplayedNameSource(&displayedName);
    }
    ~MessagesTest() override
    {
        setMessageBoxProvider(nullptr);
        setDisplayedNameSource(nullptr);
    }

    RecordingProvider provider;
};

} // namespace

TEST(LogLine, Format)
{
    const QDateTime kWhen(QDate(2008, 9, 16), QTime(17, 47, 0), Qt::UTC);
    struct Case { int level; int code; const char* text; const char* line; };
    // Levels 0 to 3 map to Information, Warning, Error and Fatal error; any other level, as 7 or
    // -1, gives empty brackets. The code is written in decimal, and the text follows unchanged,
    // newline included.
    const Case akCases[] = {
        { 0, 0, "x", "[Information][2008-09-16T17:47:00] 0 x" },
        { 1, 720, "Not have enough permission to update", "[Warning][2008-09-16T17:47:00] 720 Not have enough permission to update" },
        { 2, 310, "x", "[Error][2008-09-16T17:47:00] 310 x" },
        { 3, 510, "Connection down during download", "[Fatal error][2008-09-16T17:47:00] 510 Connection down during download" },
        { 7, 99, "a\nb", "[][2008-09-16T17:47:00] 99 a\nb" },
        { -1, 0, "", "[][2008-09-16T17:47:00] 0 " },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.line);
        EXPECT_EQ(formatLogLine(rkCase.level, rkCase.code, QString::fromUtf8(rkCase.text), kWhen),
                  QString::fromUtf8(rkCase.line));
    }
    // Local times are written in UTC.
    const QDateTime kRome(QDate(2008, 9, 16), QTime(19, 47, 0), Qt::OffsetFromUTC, 2 * 3600);
    // 19:47 at UTC+2 is 17:47 UTC, so the stamp must equal the UTC case above.
    EXPECT_EQ(formatLogLine(2, 310, QStringLiteral("x"), kRome),
              QStringLiteral("[Error][2008-09-16T17:47:00] 310 x"));
}

TEST(LogLine, WrittenAsOneDebugMessageWithTheCurrentUtcTime)
{
    LogCapture kCapture;
    // The window is widened by one second on each side around the call, since the stamp only has
    // whole seconds.
    const QDateTime kBefore = QDateTime::currentDateTimeUtc().addSecs(-1);
    logMessage(LEVEL_ERROR, Kx::Errors::SERVER_CONNECTION_FAILED, QStringLiteral("x"));
    const QDateTime kAfter = QDateTime::currentDateTimeUtc().addSecs(1);

    const QStringList kLines = kCapture.lines(QtDebugMsg);
    ASSERT_EQ(kLines.size(), 1);
    const QRegularExpression kPattern(
        QStringLiteral("^\\[Error\\]\\[(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\\] 310 x$"));
    const QRegularExpressionMatch kMatch = kPattern.match(kLines.first());
    ASSERT_TRUE(kMatch.hasMatch()) << kLines.first().toStdString();
    QDateTime kStamp = QDateTime::fromString(kMatch.captured(1), Qt::ISODate);
    // fromString yields local time for a string without an offset; forcing UTC makes it comparable
    // with the UTC bounds.
    kStamp.setTimeSpec(Qt::UTC);
    // The stamp has no milliseconds, so the lower bound is cut to its whole second too, e.g.
    // 17:46:59.800 becomes 17:46:59.
    EXPECT_GE(kStamp, kBefore.addMSecs(-kBefore.time().msec()));
    EXPECT_LE(kStamp, kAfter);
}

TEST(LogLine, GoesToStandardErrorAndNothingToStandardOutput)
{
    QProcess kProcess;
    QProcessEnvironment kEnvironment = QProcessEnvironment::systemEnvironment();
    // These variables can reformat or filter Qt messages, so they are removed to check the default
    // output exactly.
    kEnvironment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    kEnvironment.remove(QStringLiteral("QT_LOGGING_RULES"));
    kProcess.setProcessEnvironment(kEnvironment);
    // KX_INSTALLER_PROBE names a helper program. Given "logMessage x", it is expected to log one
    // Error line with code 310, which the pattern below checks.
    kProcess.start(QStringLiteral(KX_INSTALLER_PROBE), { QStringLiteral("logMessage"), QStringLiteral("x") });
    ASSERT_TRUE(kProcess.waitForFinished(60000));
    EXPECT_EQ(kProcess.exitCode(), 0);
    EXPECT_TRUE(kProcess.readAllStandardOutput().isEmpty());
    const QString kError = QString::fromLocal8Bit(kProcess.readAllStandardError());
    // The pattern is anchored at both ends, so standard error must hold exactly this one line and
    // its single newline.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[Error\\]\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\] 310 x\\n$"))
                    .match(kError).hasMatch()) << kError.toStdString();
}

TEST_F(MessagesTest, ReportLogsThenShowsTheBoxOfItsLevel)
{
    struct Case { int level; QMessageBox::Icon icon; const char* name; };
    const Case akCases[] = {
        { 0, QMessageBox::Information, "Information" },
        { 1, QMessageBox::Warning, "Warning" },
        { 2, QMessageBox::Critical, "Error" },
        { 3, QMessageBox::Critical, "Fatal error" },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.name);
        // The list is cleared each round so the size check counts only this level's box.
        provider.boxes.clear();
        LogCapture kCapture;
        // The log receives the log text and the box receives the box text, so the two may differ.
        report(rkCase.level, 720, QStringLiteral("box text"), QStringLiteral("log text"));
        const QStringList kLines = kCapture.lines(QtDebugMsg);
        ASSERT_EQ(kLines.size(), 1);
        // The level names match formatLogLine; Error and Fatal error share the Critical icon.
        EXPECT_TRUE(kLines.first().startsWith(QLatin1Char('[') + QLatin1String(rkCase.name) + QLatin1String("][")));
        EXPECT_TRUE(kLines.first().endsWith(QStringLiteral("] 720 log text")));

        ASSERT_EQ(provider.boxes.size(), 1u);
        const BoxSeen& rkBox = provider.boxes.front();
        EXPECT_EQ(rkBox.icon, rkCase.icon);
        EXPECT_EQ(rkBox.title, QStringLiteral("Corvex Virtual Mirror"));
        EXPECT_EQ(rkBox.text, QStringLiteral("box text"));
        EXPECT_EQ(rkBox.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(rkBox.defaultButton, QMessageBox::Ok);
        EXPECT_EQ(rkBox.modality, Qt::ApplicationModal);
        EXPECT_FALSE(rkBox.hasParent);
    }

    // Other levels log only.
    provider.boxes.clear();
    LogCapture kCapture;
    // Levels outside 0 to 3 still write a log line but raise no box.
    report(4, 10, QStringLiteral("b"), QStringLiteral("l"));
    report(-1, 10, QStringLiteral("b"), QStringLiteral("l"));
    EXPECT_TRUE(provider.boxes.empty());
    EXPECT_EQ(kCapture.lines(QtDebugMsg).size(), 2);
}

TEST_F(MessagesTest, ReportTextAndUncodedReport)
{
    LogCapture kCapture;
    // reportText uses one text for both the log and the box. reportUncoded logs code 0 and, at
    // LEVEL_FATAL, shows a Critical box.
    reportText(LEVEL_ERROR, Kx::Errors::NOT_ENOUGH_SPACE, QStringLiteral("Not enough free space"));
    reportUncoded(LEVEL_FATAL, QStringLiteral("Corvex Virtual Mirror is already running"),
                  QStringLiteral("Corvex Virtual Mirror is already running"));
    const QStringList kLines = kCapture.lines(QtDebugMsg);
    ASSERT_EQ(kLines.size(), 2);
    EXPECT_TRUE(kLines[0].endsWith(QStringLiteral("] 730 Not enough free space")));
    EXPECT_TRUE(kLines[1].startsWith(QStringLiteral("[Fatal error][")));
    EXPECT_TRUE(kLines[1].endsWith(QStringLiteral("] 0 Corvex Virtual Mirror is already running")));
    ASSERT_EQ(provider.boxes.size(), 2u);
    EXPECT_EQ(provider.boxes[0].text, QStringLiteral("Not enough free space"));
    EXPECT_EQ(provider.boxes[1].icon, QMessageBox::Critical);
}

TEST_F(MessagesTest, TitleFallsBackToTheApplicationDisplayName)
{
    // With no name source, the title falls back to QGuiApplication::applicationDisplayName.
    setDisplayedNameSource(nullptr);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Shown Name"));
    reportText(LEVEL_INFORMATION, 0, QStringLiteral("t"));
    ASSERT_EQ(provider.boxes.size(), 1u);
    EXPECT_EQ(provider.boxes[0].title, QStringLiteral("Shown Name"));
}

TEST_F(MessagesTest, BoxFunctionsGiveTheirIconButtonsAndAnswer)
{
    // The answer is scripted before each call, and each function must return it unchanged.
    provider.answer = QMessageBox::Cancel;
    EXPECT_EQ(showQuestion(nullptr, QStringLiteral("Uninstall X"), QStringLiteral("Do you really want to uninstall X ?"),
                           QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel),
              int(QMessageBox::Cancel));
    provider.answer = QMessageBox::Ok;
    EXPECT_EQ(showWarning(nullptr, QStringLiteral("t"), QStringLiteral("w")), int(QMessageBox::Ok));
    showCritical(nullptr, QStringLiteral("t"), QStringLiteral("c"), QMessageBox::Ok | QMessageBox::No, QMessageBox::No);
    showInformation(nullptr, QStringLiteral("t"), QStringLiteral("i"), QMessageBox::Ok, QMessageBox::Ok);
    showPlainMessage(nullptr, QStringLiteral("About X"), QStringLiteral("X\nVersion : 1.5.2-20080916174700"));

    ASSERT_EQ(provider.boxes.size(), 5u);
    EXPECT_EQ(provider.boxes[0].icon, QMessageBox::Question);
    EXPECT_EQ(provider.boxes[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(provider.boxes[0].defaultButton, QMessageBox::Cancel);
    EXPECT_EQ(provider.boxes[0].title, QStringLiteral("Uninstall X"));
    EXPECT_EQ(provider.boxes[1].icon, QMessageBox::Warning);
    EXPECT_EQ(provider.boxes[2].icon, QMessageBox::Critical);
    EXPECT_EQ(provider.boxes[2].defaultButton, QMessageBox::No);
    EXPECT_EQ(provider.boxes[3].icon, QMessageBox::Information);
    // The plain box: no icon, one OK button that is the default.
    EXPECT_EQ(provider.boxes[4].icon, QMessageBox::NoIcon);
    EXPECT_EQ(provider.boxes[4].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(provider.boxes[4].defaultButton, QMessageBox::Ok);
    EXPECT_EQ(provider.boxes[4].text, QStringLiteral("X\nVersion : 1.5.2-20080916174700"));
    for (const BoxSeen& rkBox : provider.boxes)
        EXPECT_EQ(rkBox.modality, Qt::ApplicationModal);
}

TEST_F(MessagesTest, ButtonTexts)
{
    struct Case { const char* ok; const char* no; const char* cancel; QMessageBox::StandardButtons buttons; QStringList texts; };
    // An empty text leaves its button out. Ok, No and Cancel appear only when their text is given,
    // and each carries that text.
    const Case akCases[] = {
        { "Continue", "", "", QMessageBox::Ok, { "Continue" } },
        { "Continue", "Exit Setup", "", QMessageBox::Ok | QMessageBox::No, { "Continue", "Exit Setup" } },
        { "Yes", "", "Stop", QMessageBox::Ok | QMessageBox::Cancel, { "Stop", "Yes" } },
        { "A", "B", "C", QMessageBox::Ok | QMessageBox::No | QMessageBox::Cancel, { "A", "B", "C" } },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.ok);
        QMessageBox kBox;
        // The box starts with Yes and Abort, so each case shows setButtonTexts replacing the
        // existing buttons rather than adding to them.
        kBox.setStandardButtons(QMessageBox::Yes | QMessageBox::Abort);
        setButtonTexts(&kBox, QLatin1String(rkCase.ok), QLatin1String(rkCase.no), QLatin1String(rkCase.cancel));
        EXPECT_EQ(kBox.standardButtons(), rkCase.buttons);
        QStringList kTexts;
        for (QAbstractButton* pkButton : kBox.buttons())
            kTexts << pkButton->text();
        kTexts.sort();
        EXPECT_EQ(kTexts, rkCase.texts);
    }
}

TEST_F(MessagesTest, AskWithButtonTextsIsAQuestionWithTheGivenDefault)
{
    provider.answer = QMessageBox::No;
    // The three texts become Ok, No and Cancel, so the empty cancel text gives no Cancel button;
    // the last argument sets the default.
    const int iAnswer = askWithButtonTexts(nullptr, QStringLiteral("Exit Setup"),
        QStringLiteral("All installed components will be removed.\nDo you really want to exit setup ?"),
        QStringLiteral("Continue"), QStringLiteral("Exit Setup"), QString(), QMessageBox::Ok);
    EXPECT_EQ(iAnswer, int(QMessageBox::No));
    ASSERT_EQ(provider.boxes.size(), 1u);
    const BoxSeen& rkBox = provider.boxes.front();
    EXPECT_EQ(rkBox.icon, QMessageBox::Question);
    EXPECT_EQ(rkBox.title, QStringLiteral("Exit Setup"));
    EXPECT_EQ(rkBox.buttons, QMessageBox::Ok | QMessageBox::No);
    EXPECT_EQ(rkBox.defaultButton, QMessageBox::Ok);
    EXPECT_EQ(rkBox.buttonTexts, (QStringList{ "Continue", "Exit Setup" }));
}

TEST(LauncherTexts, MessagesAreSpelledAsTheSystemShowsThem)
{
    using namespace Kx::Installer::Texts;
    // Untranslated (no catalogue loaded), tr gives the source.
    EXPECT_EQ(tr(BOX_LAUNCH_ERROR).arg(QStringLiteral("X")), QStringLiteral("An error has occured when launching X"));
    // Log forms are plain strings, while box forms are translatable entries with a source and a
    // comment. Their wording is pinned separately, e.g. the box install error lacks the log form's
    // final period.
    EXPECT_EQ(QString::fromLatin1(LOG_LAUNCH_ERROR).arg(QStringLiteral("X")), QStringLiteral("An error as occured when launch X"));
    EXPECT_STREQ(LOG_LIST_RETRIEVAL_FAILED, "Error when retreiving module list");
    EXPECT_STREQ(LOG_LIST_RETRIEVAL_FAILED_UPDATE, "Error while retreiving module list");
    EXPECT_STREQ(BOX_NO_PERMISSION_UNINSTALL.source,
                 "You don't have enough permission to uninstall %1.\nPlease run as an Administrator account");
    EXPECT_STREQ(LOG_INSTALL_ERROR, "An error has occured during installation.\nPlease try again later.");
    EXPECT_STREQ(BOX_INSTALL_ERROR.source, "An error has occured during installation.\nPlease try again later");
    // An entry may carry no translator comment, as here, or one that explains %1.
    EXPECT_EQ(BOX_INTERNAL_ERROR.comment, nullptr);
    EXPECT_STREQ(BOX_BAD_OS.comment, "Consider %1 as the application name. Translate to %1.");
    // Both the count 3 and the unit given to arg are expected to land in the second line of the
    // text.
    EXPECT_EQ(tr(BOX_NOT_ENOUGH_SPACE, 3).arg(QStringLiteral("MB")), QStringLiteral("Not enough free space\nPlease free 3 MB"));

    // The numeric values are pinned because they are written into log lines, as 310 and 720 above.
    struct Code { Kx::Errors::Errors code; int value; };
    const Code akCodes[] = {
        { Kx::Errors::BAD_OPERATING_SYSTEM, 10 }, { Kx::Errors::LAUNCH_FAILED, 20 },
        { Kx::Errors::INSTALL_PROGRAM_FAILED, 99 }, { Kx::Errors::UID_REQUEST_FAILED, 110 },
        { Kx::Errors::UID_BAD_REPLY, 120 }, { Kx::Errors::SERVER_CONNECTION_FAILED, 310 },
        { Kx::Errors::MODULE_LIST_RETRIEVAL_FAILED, 320 }, { Kx::Errors::MODULE_LIST_NOT_FOUND, 321 },
        { Kx::Errors::MODULE_LIST_INVALID, 322 }, { Kx::Errors::DOWNLOAD_CONNECTION_LOST, 510 },
        { Kx::Errors::MODULE_DATA_NOT_FOUND, 520 }, { Kx::Errors::WRITE_ACCESS_GRANTED, 700 },
        { Kx::Errors::STORE_NOT_WRITABLE, 710 }, { Kx::Errors::FOLDER_NOT_WRITABLE, 720 },
        { Kx::Errors::NOT_ENOUGH_SPACE, 730 },
    };
    for (const Code& rkCode : akCodes)
        EXPECT_EQ(int(rkCode.code), rkCode.value);
}
