// The actions that end or redirect the installer machines, and the listener
// that turns the wizard's buttons into machine events.
#ifndef KXINSTALLERACTIONS_H
#define KXINSTALLERACTIONS_H

#include "KxInstallerStates.h"

namespace Kx {
namespace Installer {
namespace Dialog {
namespace Installer {

// Ends the run: removes every work folder, releases the install lock and queues the application's
// quit.
class QuitAction : public SM::IStateAction
{
public:
    SM::State* execute(SM::MachineData* pkData, bool* pbHandled) override;
};

// Starts the installed application; the machine does not move to another state.
class LaunchAction : public SM::IStateAction
{
public:
    explicit LaunchAction(AppNS::Installation* pkInstallation) : m_pkInstallation(pkInstallation) {}
    SM::State* execute(SM::MachineData* pkData, bool* pbHandled) override;

private:
    AppNS::Installation* m_pkInstallation;
};

// Has the same behaviour and constructor as LaunchAction, under its own type.
class NoUIDUpdateAction : public LaunchAction
{
public:
    using LaunchAction::LaunchAction;
};

// Applies the finished page's choices (desktop shortcut, launch), or launches directly when no
// wizard is given.
class FinishAction : public SM::IStateAction
{
public:
    FinishAction(Wizard* pkWizard, AppNS::Installation* pkInstallation)
        : m_pkWizard(pkWizard), m_pkInstallation(pkInstallation) {}
    SM::State* execute(SM::MachineData* pkData, bool* pbHandled) override;

private:
    Wizard* m_pkWizard;
    AppNS::Installation* m_pkInstallation;
};

// pkThirdParty may be null. When it is set, a running installation thread is waited for before the
// installation is abandoned.
class CancelAction : public SM::IStateAction
{
public:
    explicit CancelAction(LoaderNS::ModulesLoader* pkLoader, ThirdPartyState* pkThirdParty = nullptr)
        : m_pkLoader(pkLoader), m_pkThirdParty(pkThirdParty) {}
    SM::State* execute(SM::MachineData* pkData, bool* pbHandled) override;

private:
    LoaderNS::ModulesLoader* m_pkLoader;
    ThirdPartyState* m_pkThirdParty;
};

// Reports a failed server contact or module-list failure during a first install, then abandons it.
class NoConnectionInstallAction : public SM::IStateAction
{
public:
    SM::State* execute(SM::MachineData* pkData, bool* pbHandled) override;
};

// Shows the download failure on the finished page when there is a wizard, abandons the
// installation and hands over to pkFinal.
class DownloadErrorInstallAction : public SM::IStateAction
{
public:
    DownloadErrorInstallAction(FinishState* pkFinal, Wizard* pkWizard, LoaderNS::ModulesLoader* pkLoader)
        : m_pkFinal(pkFinal), m_pkWizard(pkWizard), m_pkLoader(pkLoader) {}
    SM::State* execute(SM::MachineData* pkData, bool* pbHandled) override;

private:
    FinishState* m_pkFinal;
    Wizard* m_pkWizard;
    LoaderNS::ModulesLoader* m_pkLoader;
};

// Logs a failed module program, shows it on the finished page when there is a wizard, abandons the
// installation and hands over to pkFinal.
class InstallErrorAction : public SM::IStateAction
{
public:
    InstallErrorAction(FinishState* pkFinal, Wizard* pkWizard) : m_pkFinal(pkFinal), m_pkWizard(pkWizard) {}
    SM::State* execute(SM::MachineData* pkData, bool* pbHandled) override;

private:
    FinishState* m_pkFinal;
    Wizard* m_pkWizard;
};

// Logs the failure and starts the installed version instead of updating.
class NoConnectionUpdateAction : public SM::IStateAction
{
public:
    NoConnectionUpdateAction(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation)
        : m_pkLoader(pkLoader), m_pkInstallation(pkInstallation) {}
    SM::State* execute(SM::MachineData* pkData, bool* pbHandled) override;

private:
    LoaderNS::ModulesLoader* m_pkLoader;
    AppNS::Installation* m_pkInstallation;
};

// Reports the failure in a box, removes this run's work folder and starts the installed version.
class DownloadErrorUpdateAction : public SM::IStateAction
{
public:
    DownloadErrorUpdateAction(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation)
        : m_pkLoader(pkLoader), m_pkInstallation(pkInstallation) {}
    SM::State* execute(SM::MachineData* pkData, bool* pbHandled) override;

private:
    LoaderNS::ModulesLoader* m_pkLoader;
    AppNS::Installation* m_pkInstallation;
};

// The update's window closed (its close button or Escape): like a declined
// update, unless modules are being installed or a new Launcher started,
// which go on with the window shown again.
class CancelUpdateAction : public SM::IStateAction
{
public:
    // pkWorking supplies the state to stay in while the installation thread or the hand-over is
    // still going on.
    CancelUpdateAction(SM::StateMachine* pkWorking, LoaderNS::ModulesLoader* pkLoader, UpdateStatus* pkProgress,
        ThirdPartyState* pkThirdParty, DownloadUpdater* pkUpdater)
        : m_pkWorking(pkWorking), m_pkLoader(pkLoader), m_pkProgress(pkProgress), m_pkThirdParty(pkThirdParty),
          m_pkUpdater(pkUpdater) {}
    SM::State* execute(SM::MachineData* pkData, bool* pbHandled) override;

private:
    SM::StateMachine* m_pkWorking;
    LoaderNS::ModulesLoader* m_pkLoader;
    UpdateStatus* m_pkProgress;
    ThirdPartyState* m_pkThirdParty;
    DownloadUpdater* m_pkUpdater;
};

// Turns each wizard button into one event on the root machine. Cancel first asks for confirmation.
class WizardListener : public Kx::Installer::UI::Wizard::IWizardListener
{
public:
    explicit WizardListener(SM::StateMachine* pkRoot) : m_pkRoot(pkRoot) {}
    void OnFinish() override;
    void OnNext() override;
    void OnBack() override;
    bool OnCancel() override;

private:
    SM::StateMachine* m_pkRoot;
};

// The last error code of the machine data (0 when none).
int lastError(SM::MachineData* pkData);

} // namespace Installer
} // namespace Dialog
} // namespace Installer
} // namespace Kx

#endif
