// The engine and the program folder, started once for the head-model tests.
#include "KxWm4TestSupport.h"

#include <gtest/gtest.h>

namespace
{

class Environment : public KxWm4Test::ProgramEnvironment
{
public:
    Environment() : ProgramEnvironment(KX_WMSP_DATA_DIR) {}
};

[[maybe_unused]] ::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

}
