// Test entry of the installation-service and network tests: one private
// root for the whole run with every folder the Launcher writes redirected
// below it, complete global settings whose "PathRoot" lies there, the
// offscreen Qt platform, one QApplication and the application object.
#include "ServicesTestSupport.h"

#include <cstdlib>

int main(int iArgc, char** aacArgv)
{
    return KxNetTest::runTestsInPrivateRoot(iArgc, aacArgv, "kx-services-XXXXXX", [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const QByteArray kStore = "[General]\nVersion=1.2.2-20080916174700\nUID=abc123\nPathRoot="
            + KxNetTest::InstallRoot().toUtf8() + "\nLanguage=en\n";
        KxNetTest::writeFile(KxNetTest::RootPath(QStringLiteral("etc-xdg/Seelora/CorvexMirror.conf")), kStore);
    }, true);
}
