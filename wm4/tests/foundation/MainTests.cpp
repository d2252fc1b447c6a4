// Start-up and shut-down queues.
#include "Wm4Main.h"
#include "Wm4Object.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Wm4;

namespace
{
// The vector is a function-local static, built on first use. Every initialiser and terminator
// records into the same vector whatever order static initialisation takes.
std::vector<int>& Calls()
{
    static std::vector<int> s_kCalls;
    return s_kCalls;
}

void Init1() { Calls().push_back(1); }
void Init2() { Calls().push_back(2); }
void Init3() { Calls().push_back(3); }
void Term1() { Calls().push_back(-1); }
void Term2() { Calls().push_back(-2); }
void Term3() { Calls().push_back(-3); }

// Queued during static initialisation, as a library would.
const bool gs_bQueued = []() {
    Main::AddInitializer(Init1);
    Main::AddTerminator(Term1);
    return true;
}();
}

TEST(Main, InitialisersRunFirstInFirstOutTerminatorsInReverse)
{
    ASSERT_TRUE(gs_bQueued);
    Main::AddInitializer(Init2);
    Main::AddInitializer(Init3);
    Main::AddTerminator(Term2);
    Main::AddTerminator(Term3);
    // Null entries are ignored.
    int iQuantity = Main::GetInitializerQuantity();
    // Passing nullptr must not grow the queue. Only the initialiser count is compared.
    Main::AddInitializer(nullptr);
    Main::AddTerminator(nullptr);
    EXPECT_EQ(iQuantity, Main::GetInitializerQuantity());

    Calls().clear();
    EXPECT_FALSE(Main::IsInitialized());
    Main::Initialize();
    EXPECT_TRUE(Main::IsInitialized());
    // Initialisers run in the order they were added. The terminators below run last-added first,
    // giving -3, -2, -1.
    EXPECT_EQ((std::vector<int>{1, 2, 3}), Calls());

    Calls().clear();
    Main::Terminate();
    EXPECT_FALSE(Main::IsInitialized());
    EXPECT_EQ((std::vector<int>{-3, -2, -1}), Calls());

    // The queues survive: a second application run repeats both passes.
    Calls().clear();
    // Initialize and Terminate do not empty the queues, so a second pair runs all six functions
    // again in the same order.
    Main::Initialize();
    Main::Terminate();
    EXPECT_EQ((std::vector<int>{1, 2, 3, -3, -2, -1}), Calls());
}

namespace
{
void Init4() { Calls().push_back(4); }
void QueueMore() { Main::AddInitializer(Init4); }

// Occurrences are counted instead of comparing whole sequences, because the queues still hold
// entries added by other tests in this program.
int CountOf(int iValue)
{
    int iCount = 0;
    for (int iCall : Calls())
    {
        iCount += iCall == iValue ? 1 : 0;
    }
    return iCount;
}
}

TEST(Main, InitialiserQueuedDuringInitializeRunsNextTime)
{
    // QueueMore adds Init4 while Initialize is walking the queue. The counts below show that the
    // walk does not reach an entry added during it.
    Main::AddInitializer(QueueMore);
    Calls().clear();
    Main::Initialize();
    // Init4 is only queued by this run.
    EXPECT_EQ(1, CountOf(1));
    EXPECT_EQ(0, CountOf(4));
    Main::Terminate();
    Calls().clear();
    Main::Initialize();
    EXPECT_EQ(1, CountOf(4));
    Main::Terminate();
}
