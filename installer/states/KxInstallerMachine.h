// Builds the installer: a root machine whose one state is the working
// machine, wired for a first installation (the wizard) or for an update
// (the progress dialog), as the installation record decides.
#ifndef KXINSTALLERMACHINE_H
#define KXINSTALLERMACHINE_H

#include "KxInstallerActions.h"
#include "KxInstallerStates.h"

namespace Kx {
namespace Installer {
namespace Dialog {
namespace Installer {

// Ends a first installation that stops before anything was downloaded:
// the installation folder goes when it is the installer's own.
class EndInstallAction : public SM::IStateAction
{
public:
    SM::State* execute(SM::MachineData* pkData, bool* pbHandled) override;
};

// Everything the builder made, for the tests to reach; none of it is ever
// deleted.
struct InstallerParts
{
    SM::StateMachine* root = nullptr;
    SM::StateMachine* working = nullptr;
    AppNS::Installation* installation = nullptr;
    LoaderNS::ModulesLoader* loader = nullptr;
    Wizard* wizard = nullptr;
    UpdateStatus* progress = nullptr;
    CheckConnection* connectionPage = nullptr;
    PageIntro* languageDialog = nullptr;
    RightsState* rights = nullptr;
    UIDState* uid = nullptr;
    ConnectState* connect = nullptr;
    LangueState* language = nullptr;
    ConditionsState* conditions = nullptr;
    ThirdPartyState* thirdParty = nullptr;
    DownloadState* download = nullptr;
    DownloadUpdater* updater = nullptr;
    FinishState* final = nullptr;
    TestState* firstTest = nullptr;
    TestState* secondTest = nullptr;
    WizardListener* listener = nullptr;
};

// Where the builder takes its loader from; tests give their own. The
// default is the FTP loader with the deployment's security settings.
typedef LoaderNS::ModulesLoader* (*LoaderFactory)();
void setLoaderFactory(LoaderFactory pfnFactory);

SM::StateMachine* buildInstallerMachine();
SM::StateMachine* buildInstallerMachine(InstallerParts* pkParts);

} // namespace Installer
} // namespace Dialog
} // namespace Installer
} // namespace Kx

#endif
