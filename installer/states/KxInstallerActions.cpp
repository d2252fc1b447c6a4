/*
 * Carries out the transitions that end or redirect the installer and updater machines: quitting,
 * launching the installed program, reporting connection, download and installation failures,
 * cancelling, and turning the wizard's buttons into machine events. The error actions read the
 * code an earlier state stored in the machine data under KEY_LAST_ERROR and pick the matching box
 * and log texts. After that, a first installation is abandoned, or an update starts the installed
 * version. Cancelling waits for a running installation thread before anything is removed. An
 * update cannot be cancelled while modules are being installed or a new Launcher is being handed
 * over.
 */
#include "KxInstallerActions.h"

#include "KxInstallLock.h"
#include "KxInstallerStatesShared.h"

#include "KxErrors.h"
#include "KxInstallerEvents.h"
#include "KxLauncherTexts.h"
#include "KxMessages.h"
#include "KxWizardPages.h"
#include "KxWorkFolders.h"

#include <QCoreApplication>
#include <QtDebug>

namespace Kx {
namespace Installer {
namespace Dialog {
namespace Installer {

namespace WF = Kx::Installer::Core::WorkFolders;
using namespace Kx::Installer::UI::Wizard;

namespace {

// The "Not enough free space" text for the space a failed download
// needed, as the state that failed stored it.
QString neededSpaceText(SM::MachineData* pkData)
{
    // Missing data or a missing key gives 0 KiB. The count is multiplied as a double, so large
    // values cannot overflow int; for example 2048 KiB becomes 2097152 bytes.
    const int iKiB = pkData ? pkData->value(QLatin1String(KEY_NEEDED_SPACE), 0) : 0;
    return DownloadState::notEnoughSpaceText(double(iKiB) * 1024.0);
}

} // namespace

// Null data counts as error 0, which matches none of the cases in the actions below, so nothing is
// reported.
int lastError(SM::MachineData* pkData)
{
    return pkData ? pkData->value(QLatin1String(KEY_LAST_ERROR), 0) : 0;
}

SM::State* QuitAction::execute(SM::MachineData*, bool*)
{
    // The run ends: its work folders go with it, and the installation is
    // free for other runs.
    WF::removeAll();
    Core::InstallLock::release();
    // The quit is queued, so this action and the machine's handling of the event finish before the
    // loop ends.
    quitApplication();
    return nullptr;
}

SM::State* LaunchAction::execute(SM::MachineData*, bool*)
{
    AppNS::launchApplication();
    return nullptr;
}

// Without a wizard the program always launches; with one, the finished page's two choices decide.
// pbHandled is written without a check, so the caller must pass a valid pointer.
SM::State* FinishAction::execute(SM::MachineData*, bool* pbHandled)
{
    if (m_pkWizard)
    {
        FinishedPage* pkPage = m_pkWizard->GetFinishedPage();
        if (pkPage->IsDesktopShortcutRequested())
            AppNS::createDesktopShortcut();
        if (pkPage->IsLaunchRequested())
            AppNS::launchApplication();
    }
    else
    {
        AppNS::launchApplication();
    }
    *pbHandled = true;
    return nullptr;
}

SM::State* CancelAction::execute(SM::MachineData*, bool*)
{
    // Both members may be null: CancelAction is also built without the installation state.
    if (m_pkLoader && m_pkLoader->isLoading())
        m_pkLoader->abort();
    // Never remove files under a running installation.
    if (m_pkThirdParty && m_pkThirdParty->getThread()->isRunning())
        m_pkThirdParty->getThread()->wait();
    abandonFirstInstallation();
    return nullptr;
}

SM::State* NoConnectionInstallAction::execute(SM::MachineData* pkData, bool*)
{
    const int iCode = lastError(pkData);
    // Codes outside these four report nothing, but the installation is still abandoned below.
    switch (iCode)
    {
    case Kx::Errors::SERVER_CONNECTION_FAILED:
        report(LEVEL_ERROR, iCode, Texts::tr(Texts::BOX_CANNOT_CONNECT).arg(displayedName()),
            QLatin1String(Texts::LOG_CONNECTION_FAILED));
        break;
    case Kx::Errors::MODULE_LIST_RETRIEVAL_FAILED:
        report(LEVEL_ERROR, iCode, Texts::tr(Texts::BOX_INTERNAL_ERROR), QLatin1String(Texts::LOG_LIST_RETRIEVAL_FAILED));
        break;
    case Kx::Errors::MODULE_LIST_NOT_FOUND:
        report(LEVEL_ERROR, iCode, Texts::tr(Texts::BOX_INTERNAL_ERROR), QLatin1String(Texts::LOG_LIST_NOT_FOUND));
        break;
    case Kx::Errors::MODULE_LIST_INVALID:
        report(LEVEL_ERROR, iCode, Texts::tr(Texts::BOX_INTERNAL_ERROR), QLatin1String(Texts::LOG_LIST_INVALID));
        break;
    default:
        break;
    }
    // What the rights state made for this installation goes again.
    abandonFirstInstallation();
    return nullptr;
}

SM::State* DownloadErrorInstallAction::execute(SM::MachineData* pkData, bool*)
{
    const int iCode = lastError(pkData);
    QString kMessage;
    // An unrecognised code leaves kMessage empty, and the finished page then shows only its
    // heading line.
    if (iCode == Kx::Errors::DOWNLOAD_CONNECTION_LOST)
    {
        kMessage = Texts::tr(Texts::BOX_CANNOT_CONNECT).arg(displayedName());
        logMessage(LEVEL_FATAL, iCode, QLatin1String(Texts::LOG_CONNECTION_DOWN));
    }
    else if (iCode == Kx::Errors::MODULE_DATA_NOT_FOUND)
    {
        kMessage = Texts::tr(Texts::BOX_INTERNAL_ERROR);
        logMessage(LEVEL_FATAL, iCode, QLatin1String(Texts::LOG_MODULE_DATA_NOT_FOUND));
    }
    else if (iCode == Kx::Errors::NOT_ENOUGH_SPACE)
    {
        // The disk filled up while the modules arrived.
        kMessage = neededSpaceText(pkData);
        logMessage(LEVEL_ERROR, iCode, kMessage);
    }
    if (m_pkWizard)
    {
        m_pkWizard->GetFinishedPage()->ShowError(
            tr("An error occured while downloading %1.", "Consider %1 as the application name. Translate to %1.")
                .arg(displayedName()),
            kMessage);
        // Two steps forward: Next is allowed on the post-install page before the second next(),
        // which then leaves that page.
        m_pkWizard->next();
        m_pkWizard->GetPostInstall()->SetNextAllowed(true);
        m_pkWizard->next();
    }
    abandonFirstInstallation();
    // The machine moves to the final state instead of ending here.
    return m_pkFinal;
}

SM::State* InstallErrorAction::execute(SM::MachineData*, bool*)
{
    logMessage(LEVEL_FATAL, Kx::Errors::INSTALL_PROGRAM_FAILED, QLatin1String(Texts::LOG_INSTALL_ERROR));
    if (m_pkWizard)
    {
        m_pkWizard->GetFinishedPage()->ShowError(Texts::tr(Texts::BOX_INSTALL_ERROR), QString());
        m_pkWizard->GetPostInstall()->SetNextAllowed(true);
        m_pkWizard->next();
    }
    abandonFirstInstallation();
    return m_pkFinal;
}

// A failed server contact during an update is only logged; the installed version then starts and
// this process quits.
SM::State* NoConnectionUpdateAction::execute(SM::MachineData* pkData, bool*)
{
    const int iCode = lastError(pkData);
    switch (iCode)
    {
    case Kx::Errors::SERVER_CONNECTION_FAILED:
        logMessage(LEVEL_FATAL, iCode, QLatin1String(Texts::LOG_CONNECTION_FAILED_UPDATE));
        break;
    case Kx::Errors::MODULE_LIST_RETRIEVAL_FAILED:
        logMessage(LEVEL_INFORMATION, iCode, QLatin1String(Texts::LOG_LIST_RETRIEVAL_FAILED_UPDATE));
        break;
    case Kx::Errors::MODULE_LIST_NOT_FOUND:
        logMessage(LEVEL_INFORMATION, iCode, QLatin1String(Texts::LOG_LIST_NOT_FOUND_UPDATE));
        break;
    case Kx::Errors::MODULE_LIST_INVALID:
        logMessage(LEVEL_INFORMATION, iCode, QLatin1String(Texts::LOG_LIST_INVALID_UPDATE));
        break;
    default:
        break;
    }
    AppNS::launchApplication();
    quitApplication();
    return nullptr;
}

SM::State* DownloadErrorUpdateAction::execute(SM::MachineData* pkData, bool*)
{
    const int iCode = lastError(pkData);
    QString kMessage;
    if (iCode == Kx::Errors::DOWNLOAD_CONNECTION_LOST)
    {
        kMessage = Texts::tr(Texts::BOX_CANNOT_CONNECT_UPDATE).arg(displayedName());
        logMessage(LEVEL_FATAL, iCode, QLatin1String(Texts::LOG_CONNECTION_DOWN));
    }
    else if (iCode == Kx::Errors::MODULE_DATA_NOT_FOUND)
    {
        kMessage = Texts::tr(Texts::BOX_INTERNAL_ERROR_UPDATE).arg(displayedName());
        logMessage(LEVEL_FATAL, iCode, QLatin1String(Texts::LOG_MODULE_DATA_NOT_FOUND));
    }
    // This is a separate check, not part of the chain above: for the space code kMessage stays
    // empty and the box text comes from neededSpaceText.
    if (iCode == Kx::Errors::NOT_ENOUGH_SPACE)
    {
        // The disk filled up while the modules arrived: the box of a
        // download that does not fit.
        reportText(LEVEL_ERROR, iCode, neededSpaceText(pkData));
    }
    else
    {
        reportText(LEVEL_FATAL, iCode, kMessage);
    }
    // Only this run's work folder is removed here, unlike the cancel path, which removes them all.
    WF::remove(AppNS::getWorkFolder().absolutePath());
    AppNS::launchApplication();
    return nullptr;
}

SM::State* CancelUpdateAction::execute(SM::MachineData*, bool* pbHandled)
{
    // Modules being installed, or a new Launcher being started, cannot be
    // stopped halfway: the window comes back and the update goes on.
    if (m_pkThirdParty->getThread()->isRunning() || m_pkUpdater->isHandingOver())
    {
        m_pkProgress->show();
        *pbHandled = true;
        // Returning the working machine's current state leaves that machine where it was, so the
        // update carries on.
        return m_pkWorking->getCurrentState();
    }
    // Otherwise as a declined update: the download stops, its work folder
    // goes and the installed version starts.
    if (m_pkLoader->isLoading())
        m_pkLoader->abort();
    m_pkProgress->hide();
    WF::removeAll();
    AppNS::launchApplication();
    *pbHandled = true;
    return nullptr;
}

void WizardListener::OnFinish()
{
    m_pkRoot->dispatchEvent(QLatin1String(EVENT_FINISH));
}

void WizardListener::OnNext()
{
    m_pkRoot->dispatchEvent(QLatin1String(EVENT_NEXT));
}

void WizardListener::OnBack()
{
    m_pkRoot->dispatchEvent(QLatin1String(EVENT_PREVIOUS));
}

bool WizardListener::OnCancel()
{
    const int iAnswer = askWithButtonTexts(nullptr,
        QCoreApplication::translate("QObject", "Exit Setup", "Exit setup window title"),
        QCoreApplication::translate("QObject", "All installed components will be removed.\nDo you really want to exit setup ?"),
        QCoreApplication::translate("QObject", "Continue",
            "The continue button of the \"Exit setup\" window to go back to the installation."),
        QCoreApplication::translate("QObject", "Exit Setup",
            "The \"Exit setup\" button of the \"Exit setup\" window to finish the installation."),
        QString(), QMessageBox::Ok);
    // Only a No answer dispatches Cancel and returns true; any other answer returns false and the
    // installation goes on.
    if (iAnswer == QMessageBox::No)
    {
        m_pkRoot->dispatchEvent(QLatin1String(EVENT_CANCEL));
        return true;
    }
    return false;
}

} // namespace Installer
} // namespace Dialog
} // namespace Installer
} // namespace Kx
