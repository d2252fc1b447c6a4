// Texts that other programs read back keep ASCII digits whatever the user's
// locale. Qt fixes the system locale when the process starts, so the check
// runs again in a child process started with an Arabic locale, whose own
// digits differ from ASCII ones.
#include "KxQDatedVersion.h"
#include "KxQFileLogHandler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

using KxWm4::LogHandler;
using KxWm4::QDatedVersion;
using KxWm4::QFileLogHandler;

namespace
{
const char* const gs_acChildVariable = "KX_TEST_LOCALE_CHILD";

// 16 September 2008, 15:47:00 UTC: 17:47:00 in Rome.
QDateTime FixedClock()
{
    return QDateTime(QDate(2008, 9, 16), QTime(15, 47, 0), Qt::UTC);
}
}

TEST(LocaleDigits, VersionTextAndLogStampInAnArabicLocale)
{
    if (qgetenv(gs_acChildVariable).isEmpty())
    {
        QProcessEnvironment kEnvironment = QProcessEnvironment::systemEnvironment();
        kEnvironment.insert(QString::fromLatin1(gs_acChildVariable), QStringLiteral("1"));
        kEnvironment.insert(QStringLiteral("LC_ALL"), QStringLiteral("ar_EG.UTF-8"));
        kEnvironment.insert(QStringLiteral("LANG"), QStringLiteral("ar_EG.UTF-8"));
        QProcess kChild;
        kChild.setProcessEnvironment(kEnvironment);
        kChild.setProcessChannelMode(QProcess::MergedChannels);
        kChild.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_filter=LocaleDigits.*") });
        ASSERT_TRUE(kChild.waitForStarted(30000));
        ASSERT_TRUE(kChild.waitForFinished(60000));
        EXPECT_EQ(kChild.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(kChild.exitCode(), 0) << kChild.readAll().toStdString();
        return;
    }

    // The child: the locale does write other digits.
    const QDateTime kDate(QDate(2008, 9, 16), QTime(17, 47, 0));
    ASSERT_NE(QLocale::system().toString(kDate, QStringLiteral("yyyy")),
        QStringLiteral("2008"));

    const QDatedVersion kVersion(1, 2, 2, kDate);
    EXPECT_EQ(kVersion.toString(), QStringLiteral("1.2.2-20080916174700"));
    const QDatedVersion kBack(kVersion.toString());
    EXPECT_TRUE(kBack.IsValid());
    EXPECT_EQ(kBack.GetDateTime(), kDate);

    QTemporaryDir kDir;
    ASSERT_TRUE(kDir.isValid());
    const QString kPath = kDir.filePath(QStringLiteral("app.log"));
    QFileLogHandler::SetClock(&FixedClock);
    {
        Wm4::Pointer<LogHandler> spkHandler =
            new QFileLogHandler(kPath.toLocal8Bit().constData(), nullptr);
        spkHandler->Log(2, "stamped");
    }
    QFileLogHandler::SetClock(nullptr);
    QFile kFile(kPath);
    ASSERT_TRUE(kFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(kFile.readAll(), QByteArray("warning: [2008.09.16-17:47:00] stamped\n"));
}
