#include "KxUninstaller.h"

#include "KxApp.h"
#include "KxErrors.h"
#include "KxFileSystem.h"
#include "KxInstallLock.h"
#include "KxInstallWait.h"
#include "KxInstallation.h"
#include "KxInstallerEvents.h"
#include "KxLanguage.h"
#include "KxLauncherTexts.h"
#include "KxMessages.h"
#include "KxWorkFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QtDebug>

#include <cstdlib>

#include <sys/statvfs.h>

namespace Kx {
namespace Installer {

namespace AppNS = Kx::Installer::CoreAdapter::Application;
namespace FS = Kx::Installer::Core::FileSystem;
namespace WF = Kx::Installer::Core::WorkFolders;
namespace IL = Kx::Installer::Core::InstallLock;

namespace {

// The common start of both stages: the record, its language, the write
// probe. False (after the message) when the user may not uninstall.
bool prepare(AppNS::Installation& rkInstallation)
{
    if (Kx::Language* pkLanguage = rkInstallation.getLanguage())
        pkLanguage->Load();
    const int iAccess = rkInstallation.checkWriteAccess();
    if (iAccess == Kx::Errors::WRITE_ACCESS_GRANTED)
        return true;
    report(LEVEL_ERROR, iAccess,
        Texts::tr(Texts::BOX_NO_PERMISSION_UNINSTALL).arg(AppNS::getDisplayedName()),
        QLatin1String(Texts::LOG_UNINSTALL_WRITE_ERROR));
    return false;
}

// Where the uninstaller's copy may run from, in that order: the temporary
// folder, the user's runtime folder, the user's cache folder, /var/tmp.
QStringList copyPlaces()
{
    QStringList kPlaces;
    kPlaces << QDir::tempPath();
    const QString kRuntime = QDir::cleanPath(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")));
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && QDir::isAbsolutePath(kRuntime))
        kPlaces << kRuntime;
    const QString kHome = QDir::cleanPath(QString::fromLocal8Bit(qgetenv("HOME")));
    if (!qEnvironmentVariableIsEmpty("HOME") && QDir::isAbsolutePath(kHome) && kHome != QLatin1String("/"))
        kPlaces << kHome + QStringLiteral("/.cache");
    kPlaces << QStringLiteral("/var/tmp");
    kPlaces.removeAll(QString());
    kPlaces.removeDuplicates();
    return kPlaces;
}

// Why no program can run from the folder (empty when one can).
QString whyNoProgramRuns(const QString& rkFolder)
{
    struct statvfs kInfo;
    if (::statvfs(QFile::encodeName(rkFolder).constData(), &kInfo) != 0)
        return qt_error_string(errno);
    if (kInfo.f_flag & ST_NOEXEC)
        return QStringLiteral("its file system does not allow programs to run (noexec)");
    return QString();
}

} // namespace

int Uninstaller::copyAndRestart()
{
    AppNS::Installation* pkInstallation = new AppNS::Installation;
    if (!prepare(*pkInstallation))
    {
        delete pkInstallation;
        return 0;
    }
    const QString kName = AppNS::getDisplayedName();
    const int iAnswer = showQuestion(nullptr,
        QCoreApplication::translate("QObject", "Uninstall %1", KX_COMMENT_APP_NAME).arg(kName),
        QCoreApplication::translate("QObject", "Do you really want to uninstall %1 ?", KX_COMMENT_APP_NAME).arg(kName),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    // The uninstallation changes the installation from here on: no other
    // run does meanwhile, and the copy goes on with this lock.
    if (iAnswer != QMessageBox::Ok
        || IL::holdForChange(AppNS::getInstallFolder()) != IL::Hold::HELD)
    {
        delete pkInstallation;
        return 0;
    }
    // The copy runs from a work folder, handed over to it once it runs: a
    // later run removes the folder when the copy has ended. A temporary
    // folder that allows no program to run (noexec) is passed over for the
    // next place.
    QDir kApplication(AppNS::getInstallFolder());
    kApplication.cd(QStringLiteral("app"));
    QStringList kWhyNot;
    bool bStarted = false;
    for (const QString& rkPlace : copyPlaces())
    {
        if (rkPlace != QDir::tempPath() && !QFileInfo(rkPlace).isDir() && !QDir().mkpath(rkPlace))
            continue;
        const QString kWhy = whyNoProgramRuns(rkPlace);
        if (!kWhy.isEmpty())
        {
            kWhyNot << QDir::toNativeSeparators(rkPlace) + QStringLiteral(": ") + kWhy;
            continue;
        }
        const QString kCopy = WF::create(rkPlace == QDir::tempPath() ? QString() : rkPlace);
        if (kCopy.isEmpty() || !FS::copyTree(kApplication, QDir(kCopy), false))
        {
            kWhyNot << QDir::toNativeSeparators(rkPlace) + QStringLiteral(": the uninstaller cannot be copied there");
            if (!kCopy.isEmpty())
                WF::remove(kCopy);
            continue;
        }
        const QString kProgram = QDir(kCopy).absoluteFilePath(Kx::App::Get().GetLauncherName());
        qDebug().noquote() << "The uninstaller runs from" << kProgram;
        // The copy takes over the single-instance guard and the
        // installation lock.
        Dialog::Installer::runHandOverHook();
        qint64 iCopy = 0;
        QProcess kStart;
        kStart.setProgram(kProgram);
        kStart.setArguments(QStringList() << QStringLiteral("-uc"));
        if (kStart.startDetached(&iCopy) && iCopy > 0)
        {
            WF::handOver(kCopy, iCopy);
            bStarted = true;
            break;
        }
        Dialog::Installer::runTakeBackHook();
        kWhyNot << QDir::toNativeSeparators(kProgram) + QStringLiteral(": ") + kStart.errorString();
        WF::remove(kCopy);
    }
    if (!bStarted)
    {
        // Nothing was removed: the person learns it, and why.
        const QString kWhy = kWhyNot.join(QLatin1Char('\n'));
        reportUncoded(LEVEL_ERROR,
            QCoreApplication::translate("QObject", "%1 was not uninstalled: its uninstaller could not be started.\n%2",
                KX_COMMENT_APP_NAME).arg(kName, kWhy),
            QStringLiteral("Not uninstalled: the uninstaller could not be started: %1").arg(kWhyNot.join(QStringLiteral("; "))));
        IL::release();
    }
    QCoreApplication::quit();
    delete pkInstallation;
    return bStarted ? 0 : 1;
}

void Uninstaller::removeInstallation()
{
    AppNS::Installation* pkInstallation = new AppNS::Installation;
    if (!prepare(*pkInstallation)
        || (!IL::isHeld() && IL::holdForChange(AppNS::getInstallFolder()) != IL::Hold::HELD))
    {
        delete pkInstallation;
        std::exit(0);
    }
    const QString kName = AppNS::getDisplayedName();
    const AppNS::Uninstalled kResult = pkInstallation->uninstall();
    const QStringList& rkRemaining = kResult.remaining;
    if (rkRemaining.isEmpty())
    {
        QString kText = QCoreApplication::translate("QObject", "%1 has been successfully uninstalled").arg(kName);
        // What is not the installation's stays, and the user is told where.
        if (!kResult.kept.isEmpty())
        {
            const QString kFolder = QDir::toNativeSeparators(kResult.folder);
            kText += QStringLiteral("\n\n") + Texts::tr(Texts::BOX_UNINSTALL_FOLDER_KEPT)
                .arg(kFolder, kName, kResult.kept.join(QLatin1Char('\n')));
            qWarning().noquote() << QString::fromLatin1(Texts::LOG_UNINSTALL_FOLDER_KEPT)
                .arg(kFolder, kResult.kept.join(QStringLiteral(", ")));
        }
        showInformation(nullptr, kName, kText, QMessageBox::Ok, QMessageBox::Ok);
    }
    else
        report(LEVEL_ERROR, Kx::Errors::FOLDER_NOT_WRITABLE,
            Texts::tr(Texts::BOX_UNINSTALL_INCOMPLETE).arg(kName, rkRemaining.join(QLatin1Char('\n'))),
            QString::fromLatin1(Texts::LOG_UNINSTALL_INCOMPLETE).arg(rkRemaining.join(QStringLiteral(", "))));
    delete pkInstallation;
}

} // namespace Installer
} // namespace Kx
