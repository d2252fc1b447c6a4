// The folder an autoextract module's setup is told to install into: the
// module's own folder inside the installation, which removing the module
// takes away again.
#include "ServicesTestSupport.h"

#include "KxInstallation.h"
#include "KxModule.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <memory>

using namespace KxNetTest;
using Kx::Installer::CoreAdapter::Application::Module;
namespace App = Kx::Installer::CoreAdapter::Application;

namespace {

struct Destination
{
    const char* destination;
    const char* folder;   // inside the installation
};

} // namespace

TEST(SetupFolder, IsTheModulesFolderInsideTheInstallation)
{
    const Destination kCases[] = {
        { "redist", "redist" },
        { "tools/redist", "tools/redist" },
    };
    const QString kWork = RootPath(QStringLiteral("setup-work"));
    const QString kRecord = RootPath(QStringLiteral("setup-record"));
    App::setWorkFolder(QDir(kWork));
    const QString kInstall = App::getInstallFolder();
    for (const Destination& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.destination);
        QDir(kWork).removeRecursively();
        QDir(kInstall).removeRecursively();
        QDir().mkpath(kInstall);
        QFile::remove(kRecord);
        // The setup records its arguments and installs one file into the
        // folder it is given.
        const QString kSetup = kWork + QLatin1Char('/') + QLatin1String(rkCase.destination) + QStringLiteral("/setup.sh");
        writeFile(kSetup, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + kRecord.toUtf8()
                + "'\ndir=${2#/DIR=}\nmkdir -p \"$dir\" && echo installed > \"$dir/runtime.txt\"\n");
        QDomDocument kDocument;
        ASSERT_TRUE(kDocument.setContent(QByteArray("<module name=\"Redist\" version=\"1.0.0-20080916174700\" "
                                                    "location=\"redist/setup.sh\" destination=\"")
            + rkCase.destination + "\" size=\"10\" mode=\"autoextract\" option=\"none\"/>"));
        Module kModule(kDocument.documentElement());

        EXPECT_TRUE(kModule.runProgramsIfAny());
        const QString kFolder = kInstall + QLatin1Char('/') + QLatin1String(rkCase.folder);
        EXPECT_EQ(readFile(kRecord), "/VERYSILENT\n/DIR=" + kFolder.toUtf8() + "\n");
        EXPECT_EQ(readFile(kFolder + QStringLiteral("/runtime.txt")), "installed\n");
        // Nothing lands beside the installation.
        EXPECT_EQ(QDir(QFileInfo(kInstall).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList() << QFileInfo(kInstall).fileName());

        // Removing the module takes the setup's folder away.
        kModule.removeInstalled();
        EXPECT_FALSE(QFileInfo::exists(kFolder));
        EXPECT_TRUE(QFileInfo::exists(kInstall));
    }
}
