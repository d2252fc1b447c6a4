// Run-time types, identity, lookups, reference counting and controllers.
#include "TestClasses.h"

#include "Wm4Object.h"
#include "Wm4Pointer.h"

#include <gtest/gtest.h>

using namespace Wm4;
using namespace Wm4Test;

TEST(Object, RunTimeTypesAndCasts)
{
    EXPECT_STREQ("Wm4.Object", Object::TYPE.GetName());
    EXPECT_STREQ("Wm4Test.TestNode", TestNode::TYPE.GetName());
    // TestNode's base type is Object itself, so IsDerived(Object::TYPE) holds while
    // IsExactly(Object::TYPE) does not.
    EXPECT_EQ(&Object::TYPE, TestNode::TYPE.GetBaseType());

    Pointer<TestNode> spkNode = new TestNode("n");
    Object* pkObject = spkNode;
    EXPECT_TRUE(pkObject->IsExactly(TestNode::TYPE));
    EXPECT_FALSE(pkObject->IsExactly(Object::TYPE));
    EXPECT_TRUE(pkObject->IsDerived(Object::TYPE));
    EXPECT_FALSE(pkObject->IsDerived(TestLeaf::TYPE));
    // DynamicCast returns the same pointer when the type matches or derives. It returns null for
    // an unrelated type and for a null input.
    EXPECT_EQ(spkNode.Get(), DynamicCast<TestNode>(pkObject));
    EXPECT_EQ(nullptr, DynamicCast<TestLeaf>(pkObject));
    EXPECT_EQ(nullptr, DynamicCast<TestNode>((Object*)nullptr));
}

TEST(Object, IdsAreUniqueAndCopiesGetTheirOwn)
{
    // GetNextID reads the next id without using it up, so the next object made takes exactly that
    // id. Ids start at 1 or above, which leaves 0 unused.
    unsigned int uiNext = Object::GetNextID();
    EXPECT_GE(uiNext, 1u);
    Pointer<TestNode> spkA = new TestNode("a");
    Pointer<TestNode> spkB = new TestNode("b");
    EXPECT_EQ(uiNext, spkA->GetID());
    EXPECT_EQ(uiNext + 1, spkB->GetID());

    // A copy has a fresh id and no references; the name comes along.
    TestNode kCopy(*spkA);
    // A copy takes the next id after the two objects made above and starts with no references.
    EXPECT_EQ(uiNext + 2, kCopy.GetID());
    EXPECT_EQ("a", kCopy.GetName());
    EXPECT_EQ(0, kCopy.GetReferences());

    // Destroyed ids are not reused.
    unsigned int uiOld = spkB->GetID();
    spkB = nullptr;
    Pointer<TestNode> spkC = new TestNode("c");
    // Releasing spkB deletes it, yet the next object still gets a larger id.
    EXPECT_GT(spkC->GetID(), uiOld);
}

TEST(Object, ReferenceCountingDeletesAtZero)
{
    // Counting from the current number of live objects makes the check independent of objects left
    // by other tests.
    int iLive = LiveObjects();
    {
        Pointer<TestNode> spkA = new TestNode;
        EXPECT_EQ(1, spkA->GetReferences());
        Pointer<TestNode> spkB = spkA;
        EXPECT_EQ(2, spkA->GetReferences());
        spkB = nullptr;
        EXPECT_EQ(1, spkA->GetReferences());
        spkA = spkA;  // self-assignment keeps the object
        EXPECT_EQ(1, spkA->GetReferences());
        EXPECT_EQ(iLive + 1, LiveObjects());
    }
    EXPECT_EQ(iLive, LiveObjects());
}

namespace
{
// Pointer works on any type with the two reference methods.
struct Counted
{
    void IncrementReferences() { m_iCount++; }
    void DecrementReferences()
    {
        // The drop to zero is recorded without deleting, since kCounted lives on the stack. The
        // test expects exactly one release once both pointers are gone.
        if (--m_iCount == 0)
        {
            m_iReleases++;
        }
    }
    int m_iCount = 0;
    int m_iReleases = 0;
};
}

TEST(Object, PointerHoldsNonObjectTypes)
{
    Counted kCounted;
    {
        // Assigning a raw address increments the count, and copying the Pointer increments it
        // again.
        Pointer<Counted> spkA = &kCounted;
        Pointer<Counted> spkB(spkA);
        EXPECT_EQ(2, kCounted.m_iCount);
        spkB = nullptr;
        EXPECT_EQ(1, kCounted.m_iCount);
    }
    EXPECT_EQ(0, kCounted.m_iCount);
    EXPECT_EQ(1, kCounted.m_iReleases);
}

TEST(Object, LookupsSearchTheObjectThenItsControllers)
{
    Pointer<TestNode> spkNode = new TestNode("node");
    Pointer<TestController> spkFirst = new TestController;
    spkFirst->SetName("ctrl");
    Pointer<TestController> spkSecond = new TestController;
    spkSecond->SetName("ctrl");
    ASSERT_TRUE(spkNode->AttachController<TestController>(spkFirst));
    ASSERT_TRUE(spkNode->AttachController<TestController>(spkSecond));

    // The calls are qualified with Object::, so the base lookup is what is tested. The object's
    // own name is checked first, then the controllers in attach order, so "ctrl" finds spkFirst.
    EXPECT_EQ(spkNode.Get(), spkNode->Object::GetObjectByName("node"));
    EXPECT_EQ(spkFirst.Get(), spkNode->Object::GetObjectByName("ctrl"));
    EXPECT_EQ(nullptr, spkNode->Object::GetObjectByName("none"));
    std::vector<Object*> kAll;
    spkNode->GetAllObjectsByName("ctrl", kAll);
    // GetAllObjectsByName collects every match in attach order.
    EXPECT_EQ((std::vector<Object*>{spkFirst, spkSecond}), kAll);
    EXPECT_EQ(spkSecond.Get(), spkNode->GetObjectByID(spkSecond->GetID()));
    EXPECT_EQ(spkNode.Get(), spkNode->GetObjectByID(spkNode->GetID()));
    // No object has id 0, so the lookup finds nothing.
    EXPECT_EQ(nullptr, spkNode->GetObjectByID(0));
}

TEST(Object, ControllersKeepAttachOrderAndKnowTheirObject)
{
    int iLive = LiveObjects();
    {
        Pointer<TestNode> spkNode = new TestNode("node");
        TestController* pkA = new TestController;
        Pointer<TestController> spkB = new TestController;
        spkB->m_bReportsUpdate = false;

        // Anything converting to the controller type is accepted.
        EXPECT_TRUE(spkNode->AttachController<TestController>(pkA));
        EXPECT_TRUE(spkNode->AttachController<TestController>(spkB));
        // Attaching the same controller twice, or attaching null, is refused and leaves the count
        // at 2.
        EXPECT_FALSE(spkNode->AttachController<TestController>(spkB));
        EXPECT_FALSE(spkNode->AttachController<TestController>(nullptr));
        ASSERT_EQ(2, spkNode->GetControllerQuantity());
        EXPECT_EQ(pkA, spkNode->GetController<TestController>(0));
        EXPECT_EQ(spkB.Get(), spkNode->GetController<TestController>(1));
        EXPECT_EQ(nullptr, spkNode->GetController<TestController>(2));
        // Asking for a type the controller does not derive from gives null.
        EXPECT_EQ(nullptr, spkNode->GetController<TestNode>(0));
        EXPECT_EQ(spkNode.Get(), pkA->GetObject());

        EXPECT_TRUE(spkNode->UpdateControllers<TestController>(1.5));
        EXPECT_EQ(1.5, pkA->m_dLastTime);
        EXPECT_EQ(1.5, spkB->m_dLastTime);

        EXPECT_TRUE(spkNode->DetachController<TestController>(pkA));  // pkA is freed
        Pointer<TestController> spkStranger = new TestController;
        EXPECT_FALSE(spkNode->DetachController<TestController>(spkStranger));
        ASSERT_EQ(1, spkNode->GetControllerQuantity());
        EXPECT_FALSE(spkNode->UpdateControllers<TestController>(2.0));

        // Detaching all controllers also clears each one's back-pointer to its object.
        spkNode->DetachAllControllers<TestController>();
        EXPECT_EQ(0, spkNode->GetControllerQuantity());
        EXPECT_EQ(nullptr, spkB->GetObject());
    }
    // Every object made inside the scope, pkA included, must be deleted by now.
    EXPECT_EQ(iLive, LiveObjects());
}
