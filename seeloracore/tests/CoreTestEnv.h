// Shared set-up of the application-core tests.
#pragma once

#include "KxApp.h"
#include "KxEditions.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSettings>
#include <QString>

#include <memory>

namespace KxTest
{
// The private folder of this test run (below it: home, etc-xdg, ...).
QString& RootFolder();

inline QString SystemFolder()
{
    return QString::fromLocal8Bit(qgetenv("KX_SYSTEM_CONFIG_DIR"));
}

// Where the stores of the CorvexMirror edition live in this run.
inline QString GlobalStoreFile(const QString& rkName = QStringLiteral("CorvexMirror"))
{
    return SystemFolder() + QStringLiteral("/Seelora/") + rkName + QStringLiteral(".conf");
}

inline QString UserStoreFile(const QString& rkName = QStringLiteral("CorvexMirror"))
{
    return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/Seelora/")
        + rkName + QStringLiteral(".ini");
}

// Writes a file with exactly these bytes, making its folder. Every write
// gets a later modification time than the one before: Qt keeps settings
// files it has read and reads them again only when their size or time
// changed, which two quick rewrites of equal size would not show.
inline bool WriteFile(const QString& rkPath, const QByteArray& rkBytes)
{
    static QDateTime s_kStamp = QDateTime::currentDateTimeUtc();
    QDir().mkpath(QFileInfo(rkPath).absolutePath());
    QFile kFile(rkPath);
    if (!kFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
    {
        return false;
    }
    if (kFile.write(rkBytes) != rkBytes.size() || !kFile.flush())
    {
        return false;
    }
    s_kStamp = s_kStamp.addSecs(2);
    return kFile.setFileTime(s_kStamp, QFileDevice::FileModificationTime);
}

inline QByteArray ReadFile(const QString& rkPath)
{
    QFile kFile(rkPath);
    return kFile.open(QIODevice::ReadOnly) ? kFile.readAll() : QByteArray();
}

// A complete global store for the CorvexMirror edition.
inline bool WriteGlobalStore(const QString& rkPathRoot, const QString& rkLanguage,
    const QString& rkName = QStringLiteral("CorvexMirror"))
{
    const QByteArray kText = "[General]\nVersion=1.2.2-20080916174700\nUID=abc123\nPathRoot="
        + rkPathRoot.toUtf8() + "\nLanguage=" + rkLanguage.toUtf8() + "\n";
    return WriteFile(GlobalStoreFile(rkName), kText);
}

// The application object of the CorvexMirror edition.
inline std::unique_ptr<Kx::App> MakeApp(bool bTest = false)
{
    using namespace Kx::CorvexMirror;
    return std::unique_ptr<Kx::App>(new Kx::App(
        QString::fromLatin1(cacAppDisplayedName), QString::fromLatin1(cacAppName),
        QString::fromLatin1(cacLauncherName), QString::fromLatin1(cacOrganizationName),
        QString::fromLatin1(cacCopyright), ckVersion, bTest));
}

// Removes both stores of the edition.
inline void ClearStores()
{
    QFile::remove(GlobalStoreFile());
    QFile::remove(GlobalStoreFile(QStringLiteral("CorvexMirror-test")));
    QFile::remove(UserStoreFile());
    QFile::remove(UserStoreFile(QStringLiteral("CorvexMirror-test")));
}
}
