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

} // namespace

void Uninstaller::copyAndRestart()
{
    AppNS::Installation* pkInstallation = new AppNS::Installation;
    if (!prepare(*pkInstallation))
    {
        delete pkInstallation;
        return;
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
        return;
    }
    // The copy runs from a work folder, handed over to it once it runs: a
    // later run removes the folder when the copy has ended.
    const QString kCopy = WF::create();
    QDir kApplication(AppNS::getInstallFolder());
    kApplication.cd(QStringLiteral("app"));
    if (!kCopy.isEmpty())
        FS::copyTree(kApplication, QDir(kCopy), false);
    qDebug().noquote() << kApplication.absolutePath();
    const QString kProgram = QDir(kCopy).absoluteFilePath(Kx::App::Get().GetLauncherName());
    qDebug().noquote() << kProgram;
    // The copy takes over the single-instance guard and the installation
    // lock.
    Dialog::Installer::runHandOverHook();
    qint64 iCopy = 0;
    if (!kCopy.isEmpty() && QProcess::startDetached(kProgram, QStringList() << QStringLiteral("-uc"), QString(), &iCopy)
        && iCopy > 0)
    {
        WF::handOver(kCopy, iCopy);
    }
    else
    {
        Dialog::Installer::runTakeBackHook();
        WF::remove(kCopy);
    }
    QCoreApplication::quit();
    delete pkInstallation;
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
