// Test entry of the Launcher's end-to-end runs: one private root with every
// folder the Launcher writes redirected below it (home, settings, system
// configuration, install root, desktop and menu folders, temporary folder),
// empty settings (no installation yet), one QApplication and the
// application object. With a display the windows are real ones (the
// capability test program needs it); without, they are offscreen.
#include "E2ESupport.h"

#include <cstdlib>

int main(int iArgc, char** aacArgv)
{
    return KxNetTest::runTestsInPrivateRoot(iArgc, aacArgv, "kx-e2e-XXXXXX", [] {
        KxNetTest::setFolderVariable("XDG_DATA_HOME", QStringLiteral("home/.local/share"));
        KxNetTest::setFolderVariable("XDG_RUNTIME_DIR", QStringLiteral("run"));
        QFile::setPermissions(KxNetTest::RootPath(QStringLiteral("run")),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("LANG", "C", 1);
        // An empty store: the computer has no installation yet.
        KxNetTest::writeFile(KxNetTest::RootPath(QStringLiteral("etc-xdg/Seelora/CorvexMirror.conf")), "[General]\n");
    }, false);
}
