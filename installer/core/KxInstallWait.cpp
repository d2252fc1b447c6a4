/*
 * Builds waiting and refusal on top of the install lock. waitWhileBusy repeats an attempt (acquire
 * or look) while it answers BUSY, shows a box naming the holder and logs each new holder.
 * holdForChange uses acquire and turns its last answer into HELD, CANCELLED or REFUSED, reporting
 * any refusal as an error. waitWhileChanging uses look and only tells whether the wait ran to its
 * end. mayChange decides from ownership and permissions whether this user may change the folder at
 * all.
 */
#include "KxInstallWait.h"

#include "KxInstallLock.h"
#include "KxLauncherTexts.h"
#include "KxMessages.h"
#include "KxPathGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <sys/stat.h>
#include <unistd.h>

namespace Kx {
namespace Installer {
namespace Core {
namespace InstallLock {

namespace {

namespace FS = Kx::Installer::Core::FileSystem;

QString holderText(const QString& rkHolder)
{
    // An empty holder means the lock file named nobody.
    return rkHolder.isEmpty() ? QStringLiteral("another run") : rkHolder;
}

// Waits in a box while bAttempt answers BUSY; the last answer.
Result waitWhileBusy(const QString& rkFolder, const std::function<Result()>& rkAttempt, bool* pbCancelled)
{
    *pbCancelled = false;
    // The first attempt is made without a box, so a free folder never shows one.
    Result kResult = rkAttempt();
    if (kResult.outcome != Outcome::BUSY)
        return kResult;
    const QString kName = reportTitle();
    const QString kFolder = QDir::toNativeSeparators(rkFolder);
    QString kHolder = kResult.holder;
    logMessage(LEVEL_INFORMATION, 0, QString::fromLatin1(Texts::LOG_INSTALLATION_BUSY).arg(kName, kFolder, holderText(kHolder)));
    const int iAnswer = showWaiting(kName, Texts::tr(Texts::BOX_INSTALLATION_BUSY).arg(kName, kFolder, holderText(kHolder)),
        [&](QString* pkText) {
            kResult = rkAttempt();
            if (kResult.outcome != Outcome::BUSY)
                return false;
            if (kResult.holder != kHolder && !kResult.holder.isEmpty())
            {
                kHolder = kResult.holder;
                logMessage(LEVEL_INFORMATION, 0,
                    QString::fromLatin1(Texts::LOG_INSTALLATION_BUSY).arg(kName, kFolder, holderText(kHolder)));
                *pkText = Texts::tr(Texts::BOX_INSTALLATION_BUSY).arg(kName, kFolder, holderText(kHolder));
            }
            return true;
        });
    // A retry may have taken the lock just before the person cancelled. It is let go, but only if
    // it is this folder's lock, compared by real location the way acquire locks it.
    if (iAnswer != QMessageBox::Ok)
    {
        *pbCancelled = true;
        if (kResult.outcome == Outcome::HELD && lockedFolder() == FS::realLocation(rkFolder))
            release();
        logMessage(LEVEL_INFORMATION, 0, QStringLiteral("The wait for %1 was cancelled").arg(holderText(kHolder)));
    }
    return kResult;
}

} // namespace

bool mayChange(const QString& rkInstallFolder)
{
    // The effective user is root, who may change any folder.
    const uid_t uUser = ::geteuid();
    if (uUser == 0)
        return true;
    // The folder's owner; for a first installation, whoever may make it.
    QString kFolder = FS::realLocation(rkInstallFolder);
    struct stat kInfo;
    if (::stat(QFile::encodeName(kFolder).constData(), &kInfo) == 0)
        return kInfo.st_uid == uUser;
    // The folder does not exist yet, so the walk goes up to the nearest existing ancestor. For
    // /opt/a/b with only /opt present, the answer is whether /opt allows writing and searching.
    // Reaching the top without finding one answers false.
    for (;;)
    {
        const QString kAbove = QFileInfo(kFolder).absolutePath();
        if (kAbove == kFolder)
            return false;
        kFolder = kAbove;
        if (::stat(QFile::encodeName(kFolder).constData(), &kInfo) == 0)
            return ::access(QFile::encodeName(kFolder).constData(), W_OK | X_OK) == 0;
    }
}

Hold holdForChange(const QString& rkInstallFolder, bool bMake)
{
    bool bCancelled = false;
    const Result kResult = waitWhileBusy(rkInstallFolder, [&] { return acquire(rkInstallFolder, bMake); }, &bCancelled);
    if (bCancelled)
        return Hold::CANCELLED;
    if (kResult.outcome == Outcome::HELD)
        return Hold::HELD;
    // Whatever remains is not HELD, so it is reported with the reason acquire gave.
    const QString kName = reportTitle();
    const QString kFolder = QDir::toNativeSeparators(rkInstallFolder);
    reportUncoded(LEVEL_ERROR, Texts::tr(Texts::BOX_INSTALLATION_NOT_LOCKED).arg(kName, kFolder, kResult.why),
        QString::fromLatin1(Texts::LOG_INSTALLATION_NOT_LOCKED).arg(kName, kFolder, kResult.why));
    return Hold::REFUSED;
}

bool waitWhileChanging(const QString& rkInstallFolder)
{
    bool bCancelled = false;
    // look never holds anything, so the last answer is dropped and only the cancellation matters.
    waitWhileBusy(rkInstallFolder, [&] { return look(rkInstallFolder); }, &bCancelled);
    return !bCancelled;
}

} // namespace InstallLock
} // namespace Core
} // namespace Installer
} // namespace Kx
