// Fuzz target: module lists ("modules-1.1.xml" from the update server). The
// first byte picks how the list is read (server list or installation
// record); a list that parses goes through lookups, the update check's
// combinations and a write and read back.
#include "LauncherFuzzSupport.h"

#include <stdexcept>

using namespace KxFuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aucData, size_t uiSize)
{
    QuietQt();
    const Module::Source eSource = (TakeSelector(aucData, uiSize) & 1)
        ? Module::FROM_RECORD : Module::FROM_SERVER_LIST;
    const QByteArray kText(reinterpret_cast<const char*>(aucData), (int)uiSize);
    try
    {
        const ModuleList kList = ModuleList::fromByteArray(kText, eSource);
        ExerciseList(kList);
    }
    catch (const std::runtime_error&)
    {
        // A refused list.
    }
    return 0;
}

extern "C" void KxFuzzWriteSeeds(const char* acFolder)
{
    const std::string kList =
        "<modules app=\"1.2.2-20080916174700\" version=\"1.0.7-20080916174700\">\n"
        " <module name=\"Launcher\" version=\"1.5.2-20080916174700\" location=\"app\" "
        "destination=\"app\" size=\"100\" mode=\"folder\" option=\"updater\"/>\n"
        " <module name=\"App\" version=\"01.02.0002-20080916174700\" location=\"bin/linux/Corvex\" "
        "destination=\"bin\" size=\"2048\" mode=\"FILE\" option=\"None\"/>\n"
        " <module name=\"Help\" version=\"1.0.0-20080101000000\" location=\"help\" "
        "destination=\"help\" size=\"10\" mode=\"folder\" option=\"LANGUAGE\"/>\n"
        " <module name=\"Ext\" version=\"1.0.0-20080101000000\" destination=\"x\" size=\"5\" "
        "mode=\"file\" location=\"x/s.run\" option=\"3RDPARTY\"><prog exe=\"a\"/></module>\n"
        "</modules>\n";
    WriteSeed(acFolder, "seed-server.xml", std::string(1, '\0') + kList);
    WriteSeed(acFolder, "seed-record.xml", std::string(1, '\1') + kList);
}
