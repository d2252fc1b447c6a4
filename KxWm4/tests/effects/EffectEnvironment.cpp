// The engine and the program folder, set up once for the effect tests.
#include "EffectTestSupport.h"

namespace
{

[[maybe_unused]] ::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new KxEffectTest::Environment);

}
