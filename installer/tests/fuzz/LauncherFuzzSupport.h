// Set-up shared by the Launcher's fuzz targets: Qt messages dropped, and
// what a caller does with a module list.
#pragma once

#include "FuzzSupport.h"

#include "KxModuleList.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace KxFuzz
{

inline void QuietQt()
{
    static const bool s_bQuiet = []()
    {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    (void)s_bQuiet;
}

using Kx::Installer::CoreAdapter::Application::Module;
using Kx::Installer::CoreAdapter::Application::ModuleList;

// Looks every module up, combines the list with itself as the update check
// does, writes it as record text and reads that back as a record: the same
// modules, in the same order, with an updater, written the same way.
inline void ExerciseList(const ModuleList& rkList)
{
    KX_FUZZ_CHECK(rkList.getUpdater() != nullptr);
    KX_FUZZ_CHECK(rkList.count() == rkList.names().size());
    for (int i = 0; i < rkList.count(); i++)
    {
        const Module* pkModule = rkList.at(i);
        KX_FUZZ_CHECK(pkModule != nullptr);
        KX_FUZZ_CHECK(rkList.value(pkModule->getName()) == pkModule);
        pkModule->getRemotePath();
        KX_FUZZ_CHECK(pkModule->getRequiredSpace(false) >= 0);
        KX_FUZZ_CHECK(pkModule->getRequiredSpace(true) >= 0);
    }
    KX_FUZZ_CHECK(rkList.newerModules(rkList).count() == 0);
    KX_FUZZ_CHECK(rkList.mergedWith(rkList).count() == rkList.count());
    KX_FUZZ_CHECK(rkList.without(rkList).count() == 0);

    const QByteArray kText = rkList.toByteArray();
    const ModuleList kAgain = ModuleList::fromByteArray(kText, Module::FROM_RECORD);
    KX_FUZZ_CHECK(kAgain.names() == rkList.names());
    KX_FUZZ_CHECK(kAgain.getUpdater() != nullptr);
    // With several updater modules, which one is the list's depends on
    // document order and on modules of equal names replacing each other in
    // place, so the text read back may name another of them.
    KX_FUZZ_CHECK(kAgain.getUpdater()->getOption() == Module::OPTION_UPDATER);
    KX_FUZZ_CHECK(kAgain.getUpdater()->getName() == rkList.getUpdater()->getName()
        || rkList.value(kAgain.getUpdater()->getName())->getOption() == Module::OPTION_UPDATER);
    KX_FUZZ_CHECK(kAgain.toByteArray() == kText);
}

}
