/*
 * Tests QFileLogHandler, a file log handler that stamps each line with the local date and time
 * from a replaceable clock. SetClock is called on the class, so the fixture installs a fixed UTC
 * instant in SetUp and restores the machine clock with nullptr in TearDown. The test main's Rome
 * time zone turns the UTC instants into local stamps. The expected lines map levels 1 to 4 to
 * info, warning, error and fatal, with level 0 dropped. The header is written when the handler is
 * created, and a null header appends to the existing file.
 */
#include "KxQFileLogHandler.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

using KxWm4::FileLogHandler;
using KxWm4::LogHandler;
using KxWm4::QFileLogHandler;

namespace
{
// 16 September 2008, 15:47:00 UTC: 17:47:00 in Rome (summer time).
QDateTime FixedClock()
{
    // Given in UTC so the stamp shows that the handler converts to local time: 15:47 UTC is 17:47
    // under summer time.
    return QDateTime(QDate(2008, 9, 16), QTime(15, 47, 0), Qt::UTC);
}

// Answers an empty array when the file cannot be opened, so a missing log compares unequal to any
// expected text.
QByteArray ReadAll(const QString& rkPath)
{
    QFile kFile(rkPath);
    if (!kFile.open(QIODevice::ReadOnly))
    {
        return QByteArray();
    }
    return kFile.readAll();
}

class QFileLogHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_kDir.isValid());
        QFileLogHandler::SetClock(&FixedClock);
    }

    void TearDown() override
    {
        QFileLogHandler::SetClock(nullptr);
    }

    QString Path(const char* acName) const
    {
        return m_kDir.filePath(QString::fromLatin1(acName));
    }

    QTemporaryDir m_kDir;
};
}

TEST_F(QFileLogHandlerTest, StampsEachLineWithLocalDateAndTime)
{
    const QString kPath = Path("app.log");
    Wm4::Pointer<LogHandler> spkHandler =
        new QFileLogHandler(kPath.toLocal8Bit().constData(), "header line");
    spkHandler->Log(2, "first %d", 1);
    spkHandler->Log(3, "second");
    spkHandler->Log(0, "dropped below the minimum level");
    EXPECT_EQ(ReadAll(kPath),
        QByteArray("header line\n"
                   "warning: [2008.09.16-17:47:00] first 1\n"
                   "error: [2008.09.16-17:47:00] second\n"));
    // The message kept by the handler is the caller's, without the stamp.
    EXPECT_EQ(spkHandler->GetLastLog(2), "first 1");
}

TEST_F(QFileLogHandlerTest, WithoutDatesWritesWhatAFileLogHandlerWrites)
{
    const QString kPlainPath = Path("plain.log");
    const QString kDatedPath = Path("dated.log");
    Wm4::Pointer<LogHandler> spkPlain =
        new FileLogHandler(kPlainPath.toLocal8Bit().constData(), "h", false);
    // The raw pointer is kept only to call the date switch; spkDated owns the handler.
    QFileLogHandler* pkDated =
        new QFileLogHandler(kDatedPath.toLocal8Bit().constData(), "h");
    Wm4::Pointer<LogHandler> spkDated = pkDated;
    EXPECT_TRUE(pkDated->IsDateOutputEnabled());
    pkDated->SetDateOutputEnabled(false);
    EXPECT_FALSE(pkDated->IsDateOutputEnabled());
    for (LogHandler* pkHandler : { spkPlain.Get(), spkDated.Get() })
    {
        pkHandler->Log(4, "fatal %s", "thing");
        pkHandler->Log(1, "progress");
    }
    // With dates off, the output must match a FileLogHandler built with false byte for byte.
    EXPECT_EQ(ReadAll(kDatedPath), ReadAll(kPlainPath));
    EXPECT_EQ(ReadAll(kDatedPath), QByteArray("h\nfatal: fatal thing\ninfo: progress\n"));
}

TEST_F(QFileLogHandlerTest, NullHeaderAppendsToTheExistingFile)
{
    const QString kPath = Path("kept.log");
    {
        QFile kFile(kPath);
        ASSERT_TRUE(kFile.open(QIODevice::WriteOnly));
        kFile.write("earlier\n");
    }
    Wm4::Pointer<LogHandler> spkHandler =
        new QFileLogHandler(kPath.toLocal8Bit().constData(), nullptr);
    // A null header writes nothing and leaves the earlier content in place.
    EXPECT_EQ(ReadAll(kPath), QByteArray("earlier\n"));
    spkHandler->Log(1, "more");
    EXPECT_EQ(ReadAll(kPath), QByteArray("earlier\ninfo: [2008.09.16-17:47:00] more\n"));
}

TEST_F(QFileLogHandlerTest, WinterTimeAndTheMachineClock)
{
    // A winter instant: CET, one hour ahead of UTC.
    QFileLogHandler::SetClock([]() {
        // 23:30:05 UTC plus the one hour of CET crosses midnight, so the stamp shows the next day,
        // 2009.01.06-00:30:05.
        return QDateTime(QDate(2009, 1, 5), QTime(23, 30, 5), Qt::UTC);
    });
    const QString kPath = Path("winter.log");
    Wm4::Pointer<LogHandler> spkHandler =
        new QFileLogHandler(kPath.toLocal8Bit().constData(), nullptr);
    spkHandler->Log(2, "late");
    EXPECT_EQ(ReadAll(kPath), QByteArray("warning: [2009.01.06-00:30:05] late\n"));

    // Back on the machine's clock the stamp has the same shape.
    QFileLogHandler::SetClock(nullptr);
    // Removing the file means that the file read next holds only the new line, which the check
    // expects the handler to recreate.
    QFile::remove(kPath);
    spkHandler->Log(2, "now");
    const QString kLine = QString::fromLocal8Bit(ReadAll(kPath));
    // \A and \z anchor the match to the whole file, so any extra line fails it.
    const QRegularExpression kShape(QStringLiteral(
        "\\Awarning: \\[\\d{4}\\.\\d\\d\\.\\d\\d-\\d\\d:\\d\\d:\\d\\d\\] now\n\\z"));
    EXPECT_TRUE(kShape.match(kLine).hasMatch()) << kLine.toStdString();
}
