// The save-fault check of objects saved through the model stream: the
// object is saved over an earlier file under every fault, once per file
// name, whose extension picks the format.
#pragma once

#include <string>
#include <vector>

#include "KxModelStream.h"
#include "KxWm4TestSupport.h"
#include "SaveFaults.h"
#include "Wm4Object.h"

namespace KxWm4Test
{

// Answers false when some faults could not be set up here (the log says
// which); failures are reported to the running test.
inline bool CheckModelStreamSaveFaults(Wm4::Object* pkObject, const std::vector<std::string>& rkFileNames)
{
    auto kSave = [pkObject](const std::string& rkPath) {
        KxWm4::ModelStream kStream;
        kStream.Insert(pkObject);
        return kStream.Save(rkPath.c_str());
    };
    std::vector<SaveFaults::SaveCase> kCases;
    for (const std::string& rkName : rkFileNames)
    {
        kCases.push_back({rkName, kSave});
    }
    return SaveFaults::CheckEveryFault(kCases, &LastLoggedError);
}

}
