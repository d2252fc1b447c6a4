// A class whose header is included by several modules is queued once.
#include "Peer.h"
#include "SharedThing.h"

#include "Wm4Main.h"
#include "Wm4Object.h"

#include <gtest/gtest.h>

using namespace Wm4;

TEST(Registry, ClassIncludedByThreeModulesIsQueuedOnce)
{
    // Static initialisation of the test program, the peer library and the
    // class' library all called SharedThing::RegisterFactory. Queued: the
    // factory table's creation (Object) and SharedThing's entry; the table's
    // destruction is the only terminator.
    EXPECT_EQ(2, Main::GetInitializerQuantity());
    EXPECT_EQ(1, Main::GetTerminatorQuantity());

    // Asking again from either module changes nothing.
    EXPECT_TRUE(Wm4Test::PeerSeesSharedThingRegistered());
    EXPECT_TRUE(Wm4Test::SharedThing::RegisterFactory());
    EXPECT_EQ(2, Main::GetInitializerQuantity());

    EXPECT_EQ(nullptr, Object::ms_pkFactory);
    Main::Initialize();
    ASSERT_NE(nullptr, Object::ms_pkFactory);
    EXPECT_EQ(1u, Object::ms_pkFactory->size());
    EXPECT_NE(nullptr, Object::FindFactory("Wm4Test.SharedThing"));
    Main::Terminate();
    EXPECT_EQ(nullptr, Object::ms_pkFactory);
}
