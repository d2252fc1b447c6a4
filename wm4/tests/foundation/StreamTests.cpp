// Object files: encodings, passes, round trips and malformed input.
#include "TestClasses.h"

#include "Wm4Main.h"
#include "Wm4Object.h"
#include "Wm4Stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace Wm4;
using namespace Wm4Test;

namespace
{
class StreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Main::Initialize();
        m_iLive = LiveObjects();
    }

    void TearDown() override
    {
        Main::Terminate();
        EXPECT_EQ(nullptr, Object::ms_pkFactory);
    }

    // Copies the buffer that the stream allocates into a vector, then frees it with delete[], so
    // callers never hold a raw buffer. bKXOF picks the KXOF saver instead of the default one. A
    // failed save leaves a null buffer and a zero size, as a later test checks, so the vector
    // comes back empty.
    static std::vector<char> SaveBytes(Stream& rkStream, bool bKXOF = false)
    {
        char* acBuffer = nullptr;
        int iSize = 0;
        bool bSaved = bKXOF ? rkStream.SaveKXOFToMemory(acBuffer, iSize)
                            : rkStream.SaveToMemory(acBuffer, iSize);
        EXPECT_TRUE(bSaved);
        std::vector<char> kBytes(acBuffer, acBuffer + iSize);
        delete[] acBuffer;
        return kBytes;
    }

    // Passes the vector's data and its size cast to int, because the memory loaders take an int
    // length; bKXOF picks the KXOF loader in the same way as in SaveBytes.
    static bool LoadBytes(Stream& rkStream, const std::vector<char>& rkBytes, bool bKXOF = false)
    {
        return bKXOF ? rkStream.LoadKXOFFromMemory(rkBytes.data(), (int)rkBytes.size())
                     : rkStream.LoadFromMemory(rkBytes.data(), (int)rkBytes.size());
    }

    // A node carrying a distinct value in every field.
    static Pointer<TestNode> MakeFullNode(const std::string& rkName)
    {
        // Each value tests a different edge of the encoding: a negative int, an unsigned above the
        // signed range, a tiny double and a string with an embedded zero byte.
        Pointer<TestNode> spkNode = new TestNode(rkName);
        spkNode->m_iValue = -123456;
        spkNode->m_uiValue = 4000000000u;
        spkNode->m_fValue = 1.25f;
        spkNode->m_dValue = -2.0e-300;
        spkNode->m_bFlag = true;
        // The explicit length 14 keeps the '\0' and the nine bytes after it, so a writer that
        // stopped at the first zero would give "text" (4 bytes) and fail the comparison.
        spkNode->m_kText = std::string("text\0with zero", 14);
        spkNode->m_kV2 = Vector2f(1, 2);
        spkNode->m_kV3 = Vector3f(3, 4, 5);
        spkNode->m_kV4 = Vector4f(6, 7, 8, 9);
        spkNode->m_kM3 = Matrix3f(1, 2, 3, 4, 5, 6, 7, 8, 9);
        for (int i = 0; i < 16; i++)
        {
            // Fills the 4x4 matrix row-major with 0.5 * i, so for example entry [1][2] has i = 6
            // and holds 3.0.
            spkNode->m_kM4[i / 4][i % 4] = 0.5f * i;
        }
        spkNode->m_kRGB = ColorRGB(0.1f, 0.2f, 0.3f);
        spkNode->m_kRGBA = ColorRGBA(0.4f, 0.5f, 0.6f, 0.7f);
        Matrix3f kRot;
        kRot.FromEulerAnglesXYZ(0.1f, 0.2f, 0.3f);
        spkNode->m_kTransform.SetRotate(kRot);
        spkNode->m_kTransform.SetTranslate(Vector3f(1, 2, 3));
        // The scale is non-uniform, so the transform keeps a rotation, a translation and three
        // different scale factors that must all survive the round trip.
        spkNode->m_kTransform.SetScale(Vector3f(1, 2, 3));
        return spkNode;
    }

    // Uses exact equality, floats included, so every value must come back bit for bit. Children
    // and controllers are not compared here; each test checks those itself.
    static void ExpectSameFields(const TestNode& rkA, const TestNode& rkB)
    {
        EXPECT_EQ(rkA.GetName(), rkB.GetName());
        EXPECT_EQ(rkA.m_iValue, rkB.m_iValue);
        EXPECT_EQ(rkA.m_uiValue, rkB.m_uiValue);
        EXPECT_EQ(rkA.m_fValue, rkB.m_fValue);
        EXPECT_EQ(rkA.m_dValue, rkB.m_dValue);
        EXPECT_EQ(rkA.m_bFlag, rkB.m_bFlag);
        EXPECT_EQ(rkA.m_kText, rkB.m_kText);
        EXPECT_EQ(rkA.m_kV2, rkB.m_kV2);
        EXPECT_EQ(rkA.m_kV3, rkB.m_kV3);
        EXPECT_EQ(rkA.m_kV4, rkB.m_kV4);
        EXPECT_EQ(rkA.m_kM3, rkB.m_kM3);
        EXPECT_EQ(rkA.m_kM4, rkB.m_kM4);
        EXPECT_EQ(rkA.m_kRGB, rkB.m_kRGB);
        EXPECT_EQ(rkA.m_kRGBA, rkB.m_kRGBA);
        EXPECT_EQ(rkA.m_kTransform, rkB.m_kTransform);
    }

    // The process id in the name keeps test runs that happen at the same time from writing over
    // each other's files.
    static std::string TempPath(const std::string& rkName)
    {
        return ::testing::TempDir() + "wm4stream-" + std::to_string(getpid()) + "-" + rkName;
    }

    // Live object count just after Main::Initialize. Tests compare against it at the end to show
    // that saving and loading left no objects behind.
    int m_iLive = 0;
};

// Writes the 64-bit id as 8 bytes, least significant byte first; id 0x0102 gives 02 01 00 00 00 00
// 00 00. A null object writes eight zero bytes, which is how record B's null link appears in the
// fixture.
void AppendId(std::vector<unsigned char>& rkBytes, const Object* pkObject)
{
    std::uint64_t uiID = pkObject ? pkObject->GetID() : 0;
    for (int i = 0; i < 8; i++)
    {
        rkBytes.push_back((unsigned char)(uiID >> (8 * i)));
    }
}

void AppendBytes(std::vector<unsigned char>& rkBytes, std::initializer_list<unsigned char> kList)
{
    rkBytes.insert(rkBytes.end(), kList.begin(), kList.end());
}

// Writes only the characters, with no terminator and no length; the fixture adds the 4-byte length
// prefix itself.
void AppendText(std::vector<unsigned char>& rkBytes, const char* acText)
{
    rkBytes.insert(rkBytes.end(), acText, acText + strlen(acText));
}
}

// Uses no fixture, so the test controls Initialize and Terminate itself and can check the factory
// table before, during and after.
TEST(StreamFactory, TableExistsOnlyBetweenInitializeAndTerminate)
{
    EXPECT_EQ(nullptr, Object::ms_pkFactory);
    EXPECT_EQ(nullptr, Object::FindFactory("Wm4Test.TestNode"));

    Main::Initialize();
    ASSERT_NE(nullptr, Object::ms_pkFactory);
    // Each test class queued its factory through RegisterFactory.
    for (const char* acName : {"Wm4Test.TestNode", "Wm4Test.TestLeaf", "Wm4Test.TestController"})
    {
        EXPECT_NE(nullptr, Object::FindFactory(acName)) << acName;
    }
    EXPECT_EQ(nullptr, Object::FindFactory("Wm4Test.Unknown"));
    // Registering a factory a second time still returns true but queues no further initializer, so
    // the count stays the same.
    int iQuantity = Main::GetInitializerQuantity();
    EXPECT_TRUE(TestNode::RegisterFactory());
    EXPECT_EQ(iQuantity, Main::GetInitializerQuantity());

    Stream kStream;
    Pointer<TestLeaf> spkLeaf = new TestLeaf;
    kStream.Insert(spkLeaf);
    char* acBuffer = nullptr;
    int iSize = 0;
    // The buffer is made while the table exists and is kept past Terminate, so the same bytes can
    // be tried with and without the table.
    ASSERT_TRUE(kStream.SaveToMemory(acBuffer, iSize));
    Main::Terminate();
    EXPECT_EQ(nullptr, Object::ms_pkFactory);

    // Without the table nothing loads.
    Stream kOther;
    // With no factory table the type names in the file cannot be turned into objects, so the load
    // fails.
    EXPECT_FALSE(kOther.LoadFromMemory(acBuffer, iSize));

    // Main may run again: the table comes back.
    Main::Initialize();
    // The same Stream that failed above loads the bytes once the table is rebuilt, so a failed
    // load leaves the stream reusable.
    EXPECT_TRUE(kOther.LoadFromMemory(acBuffer, iSize));
    EXPECT_EQ(1, kOther.GetObjectCount());
    Main::Terminate();
    delete[] acBuffer;
}

TEST_F(StreamTest, TopLevelListHoldsReferences)
{
    Stream kStream;
    Pointer<TestNode> spkNode = new TestNode;
    // Insert refuses a duplicate and a null pointer. The count of 2 is the smart pointer plus the
    // stream's own reference.
    EXPECT_TRUE(kStream.Insert(spkNode));
    EXPECT_FALSE(kStream.Insert(spkNode));
    EXPECT_FALSE(kStream.Insert(nullptr));
    EXPECT_EQ(2, spkNode->GetReferences());
    {
        // The copy holds its own reference to the same object, raising the count to 3; it drops
        // back when the copy leaves scope.
        Stream kCopy(kStream);
        EXPECT_EQ(spkNode.Get(), kCopy.GetObjectAt(0));
        EXPECT_EQ(3, spkNode->GetReferences());
    }
    // An index past the end gives null rather than failing.
    EXPECT_EQ(nullptr, kStream.GetObjectAt(1));
    EXPECT_TRUE(kStream.Remove(spkNode));
    EXPECT_FALSE(kStream.Remove(spkNode));
    // Remove releases the stream's reference, leaving only spkNode, and a second Remove finds
    // nothing.
    EXPECT_EQ(1, spkNode->GetReferences());
}

TEST_F(StreamTest, RoundTripKeepsValuesSharedObjectsAndNullLinks)
{
    for (bool bKXOF : {false, true})
    {
        SCOPED_TRACE(bKXOF ? "kxof" : "wmof");
        std::vector<char> kBytes;
        Pointer<TestNode> spkRoot = MakeFullNode("root");
        Pointer<TestNode> spkShared = MakeFullNode("shared");
        spkShared->m_iValue = 7;
        Pointer<TestController> spkController = new TestController;
        spkController->SetName("ctrl");
        spkController->m_iFrequency = 30;
        spkShared->AttachController<TestController>(spkController);
        // The shared node is linked twice with a null between them, so one save covers sharing,
        // ordering and null links at once.
        spkRoot->m_kChildren = {spkShared, nullptr, spkShared};
        {
            Stream kStream;
            kStream.Insert(spkRoot);
            kBytes = SaveBytes(kStream, bKXOF);
        }

        // The bytes are the header, the top-level table, the record count
        // and exactly what each object says it uses.
        const int iHeader = bKXOF ? KXOFVersion::LENGTH : StreamVersion::LENGTH;
        StreamVersion kVersion;
        int iRecords = spkRoot->GetDiskUsed(kVersion) + spkShared->GetDiskUsed(kVersion)
            + spkController->GetDiskUsed(kVersion);
        EXPECT_EQ(iHeader + 4 + 8 + 4 + iRecords, (int)kBytes.size());

        // Written once though linked twice, and told once.
        EXPECT_EQ(1, spkRoot->m_iPostSaveCalls);
        EXPECT_EQ(1, spkShared->m_iPostSaveCalls);

        Stream kLoaded;
        ASSERT_TRUE(LoadBytes(kLoaded, kBytes, bKXOF));
        ASSERT_EQ(1, kLoaded.GetObjectCount());
        TestNode* pkRoot = DynamicCast<TestNode>(kLoaded.GetObjectAt(0));
        ASSERT_NE(nullptr, pkRoot);
        // Loading builds new objects with fresh ids; the ids in the file serve only to join up the
        // links.
        EXPECT_NE(spkRoot.Get(), pkRoot);
        EXPECT_NE(spkRoot->GetID(), pkRoot->GetID());
        ExpectSameFields(*spkRoot, *pkRoot);

        ASSERT_EQ(3u, pkRoot->m_kChildren.size());
        TestNode* pkShared = pkRoot->m_kChildren[0];
        ASSERT_NE(nullptr, pkShared);
        // Both links resolve to one loaded object, so the sharing survives and the node was not
        // duplicated.
        EXPECT_EQ(pkShared, pkRoot->m_kChildren[2].Get());
        EXPECT_EQ(nullptr, pkRoot->m_kChildren[1].Get());
        ExpectSameFields(*spkShared, *pkShared);
        EXPECT_EQ(1, pkRoot->m_iPostLinkCalls);
        EXPECT_EQ(1, pkShared->m_iPostLinkCalls);

        ASSERT_EQ(1, pkShared->GetControllerQuantity());
        TestController* pkController = pkShared->GetController<TestController>(0);
        ASSERT_NE(nullptr, pkController);
        EXPECT_EQ("ctrl", pkController->GetName());
        EXPECT_EQ(30, pkController->m_iFrequency);
        // Calling Object::GetObjectByName explicitly uses the base-class lookup, which must find
        // the controller by its name.
        EXPECT_EQ(pkController, pkShared->Object::GetObjectByName("ctrl"));

        // Saving the loaded graph gives the same size again.
        EXPECT_EQ(kBytes.size(), SaveBytes(kLoaded, bKXOF).size());
    }
    // After both passes every original, loaded and copied object has been released.
    EXPECT_EQ(m_iLive, LiveObjects());
}

// B is both a top-level object and A's child; the load must give one B, reached from both places.
TEST_F(StreamTest, TopLevelObjectAlsoLinkedFromAnotherIsOneObject)
{
    Pointer<TestNode> spkA = new TestNode("a");
    Pointer<TestNode> spkB = new TestNode("b");
    spkA->m_kChildren = {spkB};
    Stream kStream;
    kStream.Insert(spkA);
    kStream.Insert(spkB);
    std::vector<char> kBytes = SaveBytes(kStream);

    Stream kLoaded;
    ASSERT_TRUE(LoadBytes(kLoaded, kBytes));
    ASSERT_EQ(2, kLoaded.GetObjectCount());
    TestNode* pkA = DynamicCast<TestNode>(kLoaded.GetObjectAt(0));
    ASSERT_NE(nullptr, pkA);
    EXPECT_EQ("a", pkA->GetName());
    // Top-level slot 1 and A's first child are the same pointer, so B was read from a single
    // record.
    EXPECT_EQ(kLoaded.GetObjectAt(1), pkA->m_kChildren[0].Get());
}

// Pins the exact default-format byte layout: 4-byte little-endian counts and lengths,
// length-prefixed strings, 8-byte ids as links, and each float as 4 little-endian bytes, 36 for a
// 3x3 matrix.
TEST_F(StreamTest, ByteFixturePinsStringsLinksAndMatrices)
{
    Pointer<TestLeaf> spkA = new TestLeaf;
    spkA->SetName("a");
    spkA->m_kLabel = "ab";
    spkA->m_kMatrix = Matrix3f(1, 2, 3, 4, 5, 6, 7, 8, 9);
    Pointer<TestLeaf> spkB = new TestLeaf;
    spkB->SetName("b");
    spkB->m_kMatrix = Matrix3f::IDENTITY;
    spkA->m_spkOther = spkB;

    std::vector<unsigned char> kExpected;
    AppendText(kExpected, "Wm4 Object File 4.0\n");
    AppendBytes(kExpected, {0x01, 0x00, 0x00, 0x00});  // one top-level object
    AppendId(kExpected, spkA);
    // The record count is 2 although only A is top-level, because B is reached through A's link.
    AppendBytes(kExpected, {0x02, 0x00, 0x00, 0x00});  // two records
    // Record A: type name, id, name, no controllers, "ab", link to B,
    // matrix row by row.
    AppendBytes(kExpected, {0x10, 0x00, 0x00, 0x00});
    AppendText(kExpected, "Wm4Test.TestLeaf");
    AppendId(kExpected, spkA);
    AppendBytes(kExpected, {0x01, 0x00, 0x00, 0x00, 'a'});
    AppendBytes(kExpected, {0x00, 0x00, 0x00, 0x00});
    AppendBytes(kExpected, {0x02, 0x00, 0x00, 0x00, 'a', 'b'});
    AppendId(kExpected, spkB);
    AppendBytes(kExpected, {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40,
                               0x00, 0x00, 0x80, 0x40, 0x00, 0x00, 0xa0, 0x40, 0x00, 0x00, 0xc0, 0x40,
                               0x00, 0x00, 0xe0, 0x40, 0x00, 0x00, 0x00, 0x41, 0x00, 0x00, 0x10, 0x41});
    // Record B: empty label, null link, identity.
    AppendBytes(kExpected, {0x10, 0x00, 0x00, 0x00});
    AppendText(kExpected, "Wm4Test.TestLeaf");
    AppendId(kExpected, spkB);
    AppendBytes(kExpected, {0x01, 0x00, 0x00, 0x00, 'b'});
    AppendBytes(kExpected, {0x00, 0x00, 0x00, 0x00});
    AppendBytes(kExpected, {0x00, 0x00, 0x00, 0x00});
    AppendBytes(kExpected, {0, 0, 0, 0, 0, 0, 0, 0});
    AppendBytes(kExpected, {0x00, 0x00, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00,
                               0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3f});

    Stream kStream;
    kStream.Insert(spkA);
    std::vector<char> kBytes = SaveBytes(kStream);
    ASSERT_EQ(kExpected.size(), kBytes.size());
    for (size_t i = 0; i < kBytes.size(); i++)
    {
        EXPECT_EQ(kExpected[i], (unsigned char)kBytes[i]) << "byte " << i;
    }
    StreamVersion kVersion;
    // A record's disk size includes its own type-name prefix: 4 + 16 type, 8 id, 5 for the name
    // "a", 4 controller count, 6 for "ab", 8 link, 36 matrix, giving 87. Record B, with an empty
    // label, would take 85.
    EXPECT_EQ(4 + 16 + 8 + 5 + 4 + 6 + 8 + 36, spkA->GetDiskUsed(kVersion));

    // The hand-made bytes load back into the same objects.
    Stream kLoaded;
    // Loading the hand-written bytes, not just the saved ones, shows the reader follows the pinned
    // layout rather than merely matching its own writer.
    ASSERT_TRUE(kLoaded.LoadFromMemory(reinterpret_cast<const char*>(kExpected.data()),
        (int)kExpected.size()));
    TestLeaf* pkA = DynamicCast<TestLeaf>(kLoaded.GetObjectAt(0));
    ASSERT_NE(nullptr, pkA);
    EXPECT_EQ("ab", pkA->m_kLabel);
    EXPECT_EQ(spkA->m_kMatrix, pkA->m_kMatrix);
    TestLeaf* pkB = DynamicCast<TestLeaf>(pkA->m_spkOther.Get());
    ASSERT_NE(nullptr, pkB);
    EXPECT_EQ("b", pkB->GetName());
    EXPECT_EQ(nullptr, pkB->m_spkOther.Get());
    EXPECT_EQ(Matrix3f::IDENTITY, pkB->m_kMatrix);
}

TEST_F(StreamTest, LoadFailsOnWrongHeaderUnknownTypeAndFailingPostLink)
{
    Pointer<TestLeaf> spkLeaf = new TestLeaf;
    spkLeaf->SetName("leaf");
    Stream kSource;
    kSource.Insert(spkLeaf);
    std::vector<char> kWmof = SaveBytes(kSource, false);
    std::vector<char> kKxof = SaveBytes(kSource, true);

    // Each loader refuses the other's header.
    Stream kStream;
    // Each loader checks its own header text, so a file from the other saver is refused.
    EXPECT_FALSE(LoadBytes(kStream, kWmof, true));
    EXPECT_FALSE(LoadBytes(kStream, kKxof, false));
    EXPECT_TRUE(LoadBytes(kStream, kKxof, true));
    EXPECT_EQ(1, kStream.GetObjectCount());

    // An unknown type name fails, and the stream is left empty.
    std::vector<char> kUnknown = kWmof;
    std::string kBytes(kUnknown.begin(), kUnknown.end());
    size_t uiAt = kBytes.find("Wm4Test.TestLeaf");
    ASSERT_NE(std::string::npos, uiAt);
    // Offset 15 is the last character of the 16-character type name, so one byte changed gives a
    // name with no factory.
    kUnknown[uiAt + 15] = 'X';
    EXPECT_FALSE(LoadBytes(kStream, kUnknown));
    // The failed load also empties a stream that held one object a moment before.
    EXPECT_EQ(0, kStream.GetObjectCount());

    // A PostLink that fails fails the load: every object still got its
    // PostLink, then the stream is left empty and nothing of the file stays
    // alive.
    Pointer<TestNode> spkRoot = new TestNode("root");
    Pointer<TestNode> spkChild = new TestNode("child");
    spkRoot->m_bFailPostLink = true;
    spkRoot->m_kChildren = {spkChild};
    Stream kFailing;
    kFailing.Insert(spkRoot);
    std::vector<char> kFailBytes = SaveBytes(kFailing);
    // Sampled after saving, while the originals are still held, so equality afterwards means every
    // object built by the load was freed.
    const int iLive = LiveObjects();
    const int iPostLinks = PostLinkCalls();
    EXPECT_FALSE(LoadBytes(kStream, kFailBytes));
    EXPECT_EQ(0, kStream.GetObjectCount());
    // Two more PostLink calls: the child still got its PostLink although the root's failed.
    EXPECT_EQ(iPostLinks + 2, PostLinkCalls());
    EXPECT_EQ(iLive, LiveObjects());
}

TEST_F(StreamTest, SaveFailsWhenPostSaveFailsOrSizesDisagree)
{
    Pointer<TestNode> spkRoot = new TestNode("root");
    Pointer<TestNode> spkChild = new TestNode("child");
    spkRoot->m_kChildren = {spkChild, spkChild};
    Stream kStream;
    kStream.Insert(spkRoot);

    // The out parameters start with junk values, to show that a failed save overwrites them.
    char* acBuffer = reinterpret_cast<char*>(1);
    int iSize = 5;
    spkChild->m_bFailPostSave = true;
    EXPECT_FALSE(kStream.SaveToMemory(acBuffer, iSize));
    // On failure the buffer is set to null and the size to 0, so the caller is given no buffer.
    EXPECT_EQ(nullptr, acBuffer);
    EXPECT_EQ(0, iSize);
    // The child is linked twice but gets one PostSave, and the root gets its PostSave despite the
    // child's failure.
    EXPECT_EQ(1, spkRoot->m_iPostSaveCalls);
    EXPECT_EQ(1, spkChild->m_iPostSaveCalls);

    // A class writing more than GetDiskUsed says is caught; PostSave still
    // runs once for everybody.
    spkChild->m_bFailPostSave = false;
    // Makes the child write one byte more than GetDiskUsed reports; the save detects the mismatch
    // and fails.
    spkChild->m_iUncountedBytes = 1;
    EXPECT_FALSE(kStream.SaveToMemory(acBuffer, iSize));
    EXPECT_EQ(2, spkRoot->m_iPostSaveCalls);
    EXPECT_EQ(2, spkChild->m_iPostSaveCalls);

    // Nothing is written to disk for a failed save.
    std::string kPath = TempPath("failed.wmof");
    // A failed file save leaves no file at the path.
    EXPECT_FALSE(kStream.Save(kPath.c_str()));
    EXPECT_FALSE(std::ifstream(kPath).good());
}

TEST_F(StreamTest, FilesRoundTripInBothFormats)
{
    Pointer<TestNode> spkRoot = MakeFullNode("root");
    Stream kStream;
    kStream.Insert(spkRoot);
    std::string kWmof = TempPath("a.wmof");
    std::string kKxof = TempPath(std::string("a.") + KXOFVersion::EXT);
    ASSERT_TRUE(kStream.Save(kWmof.c_str()));
    ASSERT_TRUE(kStream.SaveKXOF(kKxof.c_str()));

    Stream kLoaded;
    // Each file loader refuses a file made by the other saver.
    EXPECT_FALSE(kLoaded.LoadKXOF(kWmof.c_str()));
    EXPECT_FALSE(kLoaded.Load(kKxof.c_str()));
    for (bool bKXOF : {false, true})
    {
        bool bLoaded = bKXOF ? kLoaded.LoadKXOF(kKxof.c_str()) : kLoaded.Load(kWmof.c_str());
        ASSERT_TRUE(bLoaded);
        TestNode* pkRoot = DynamicCast<TestNode>(kLoaded.GetObjectAt(0));
        ASSERT_NE(nullptr, pkRoot);
        ExpectSameFields(*spkRoot, *pkRoot);
    }
    // A missing file fails and also clears the object left in the stream by the previous pass.
    EXPECT_FALSE(kLoaded.Load(TempPath("missing.wmof").c_str()));
    EXPECT_EQ(0, kLoaded.GetObjectCount());
    remove(kWmof.c_str());
    remove(kKxof.c_str());
    EXPECT_STREQ("kxof", KXOFVersion::EXT);
    EXPECT_STREQ("kxif", KXIFVersion::EXT);
}

// Each level of child records is indented by the tab size, 2 spaces here. The grandchild prints
// the default value 0 and an empty text, and the null child prints as "empty child".
TEST_F(StreamTest, SaveTextIndentsChildTreesByTheTabSize)
{
    Pointer<TestNode> spkRoot = new TestNode("root");
    spkRoot->m_iValue = 1;
    spkRoot->m_kText = "r";
    Pointer<TestNode> spkChild = new TestNode("child");
    spkChild->m_iValue = 2;
    spkChild->m_kText = "c";
    Pointer<TestNode> spkGrandChild = new TestNode("grand");
    spkChild->m_kChildren = {spkGrandChild};
    spkRoot->m_kChildren = {spkChild, nullptr};
    Stream kStream;
    kStream.Insert(spkRoot);

    std::string kPath = TempPath("dump.txt");
    ASSERT_TRUE(kStream.SaveText(kPath.c_str(), 2));
    std::ifstream kFile(kPath, std::ios::binary);
    std::string kText((std::istreambuf_iterator<char>(kFile)), std::istreambuf_iterator<char>());
    EXPECT_EQ("Wm4Test.TestNode <root>\n"
              "value = 1\n"
              "text = r\n"
              "  Wm4Test.TestNode <child>\n"
              "  value = 2\n"
              "  text = c\n"
              "    Wm4Test.TestNode <grand>\n"
              "    value = 0\n"
              "    text = \n"
              "empty child\n",
        kText);
    remove(kPath.c_str());
    // A path inside a directory that does not exist makes SaveText return false.
    EXPECT_FALSE(kStream.SaveText((TempPath("no") + "/such/dump.txt").c_str(), 4));
}

// Builds one valid file, corrupts one field at a time and checks that each load fails, leaves the
// stream empty and frees everything it built.
TEST_F(StreamTest, MalformedInputFailsCleanly)
{
    // Root TestNode "r" with controller "c" and one child node "n": the
    // records are root, controller, child.
    Pointer<TestNode> spkRoot = new TestNode("r");
    spkRoot->m_bFlag = true;
    Pointer<TestController> spkController = new TestController;
    spkController->SetName("c");
    spkRoot->AttachController<TestController>(spkController);
    Pointer<TestNode> spkChildNode = new TestNode("n");
    spkRoot->m_kChildren.push_back(spkChildNode);
    Stream kSource;
    kSource.Insert(spkRoot);
    const std::vector<char> kValid = SaveBytes(kSource);

    // Offsets of the fields the cases alter.
    const int iTopCount = StreamVersion::LENGTH;
    const int iTopID = iTopCount + 4;
    const int iRecordCount = iTopID + 8;
    const int iRoot = iRecordCount + 4;
    const int iRootTypeLength = iRoot;
    const int iRootID = iRoot + 4 + 16;
    const int iRootNameLength = iRootID + 8;
    const int iRootControllerCount = iRootNameLength + 4 + 1;
    const int iRootControllerID = iRootControllerCount + 4;
    const int iRootFlag = iRootControllerID + 8 + 4 + 4 + 4 + 8;
    const int iRootTextLength = iRootFlag + 1;
    const int iRootChildCount =
        iRootTextLength + 4 + 8 + 12 + 16 + 36 + 64 + 12 + 16 + Stream::TRANSFORMATION_SIZE;
    // The controller record comes straight after the root record, so its offset is the root's
    // start plus the root's disk size; its id follows the length-prefixed type name.
    const int iController = iRoot + spkRoot->GetDiskUsed(StreamVersion());
    const int iControllerID = iController + 4 + (int)strlen(TestController::TYPE.GetName());

    // Reads 4 little-endian bytes as an int, matching the writer.
    auto kReadInt = [&](int iOffset) {
        std::uint32_t uiValue = 0;
        for (int i = 0; i < 4; i++)
        {
            uiValue |= (std::uint32_t)(unsigned char)kValid[iOffset + i] << (8 * i);
        }
        return (int)uiValue;
    };
    // The offsets point where they should.
    ASSERT_EQ(1, kReadInt(iTopCount));
    ASSERT_EQ(3, kReadInt(iRecordCount));
    ASSERT_EQ(16, kReadInt(iRootTypeLength));
    ASSERT_EQ(1, kReadInt(iRootNameLength));
    ASSERT_EQ(1, kReadInt(iRootControllerCount));
    ASSERT_EQ(1, kValid[iRootFlag]);
    ASSERT_EQ(0, kReadInt(iRootTextLength));
    ASSERT_EQ(1, kReadInt(iRootChildCount));
    // The ids are compared through their low 32 bits only, since kReadInt reads 4 bytes.
    ASSERT_EQ((int)spkController->GetID(), kReadInt(iControllerID));
    ASSERT_EQ((int)spkRoot->GetID(), kReadInt(iRootID));

    // Drops the originals so the baseline check shows only the bytes remain and later live counts
    // reflect loads alone.
    spkRoot = nullptr;
    spkController = nullptr;
    spkChildNode = nullptr;
    kSource.RemoveAll();
    ASSERT_EQ(m_iLive, LiveObjects());

    typedef std::function<void(std::vector<char>&)> Mutation;
    // Writes a 32-bit value little-endian at the offset; 0xffffffff reads back as the count -1 and
    // 0x80000000 as the most negative int.
    auto kSetInt = [](int iOffset, std::uint32_t uiValue) {
        return Mutation([iOffset, uiValue](std::vector<char>& rkBytes) {
            for (int i = 0; i < 4; i++)
            {
                rkBytes[iOffset + i] = (char)(uiValue >> (8 * i));
            }
        });
    };
    // Copies the root's 8-byte id over the controller's, so two records claim the same id.
    auto kCopyID = [](int iFrom, int iTo) {
        return Mutation([iFrom, iTo](std::vector<char>& rkBytes) {
            std::copy(rkBytes.begin() + iFrom, rkBytes.begin() + iFrom + 8, rkBytes.begin() + iTo);
        });
    };
    struct Case
    {
        const char* Name;
        Mutation Change;
    };
    // "short" and "long" set the record count to 2 and 4 where the file holds 3. "text length past
    // the end" asks for 1048576 bytes, far more than the file has. "null object id" gives a record
    // id 0, the value used for null links.
    const Case akCases[] = {
        {"bad header", [](std::vector<char>& rkBytes) { rkBytes[0] = 'X'; }},
        {"empty", [](std::vector<char>& rkBytes) { rkBytes.clear(); }},
        {"header only",
            [](std::vector<char>& rkBytes) { rkBytes.resize(StreamVersion::LENGTH); }},
        {"top count huge", kSetInt(iTopCount, 0x7fffffff)},
        {"top count negative", kSetInt(iTopCount, 0xffffffff)},
        {"record count huge", kSetInt(iRecordCount, 0x7fffffff)},
        {"record count negative", kSetInt(iRecordCount, 0x80000000)},
        {"record count short", kSetInt(iRecordCount, 2)},
        {"record count long", kSetInt(iRecordCount, 4)},
        {"type length huge", kSetInt(iRootTypeLength, 0x7ffffff0)},
        {"type length negative", kSetInt(iRootTypeLength, 0xfffffffe)},
        {"unknown type", [=](std::vector<char>& rkBytes) { rkBytes[iRootTypeLength + 4] = 'Q'; }},
        {"name length huge", kSetInt(iRootNameLength, 0x7fffffff)},
        {"controller count huge", kSetInt(iRootControllerCount, 0x10000000)},
        {"controller count negative", kSetInt(iRootControllerCount, 0xffffffff)},
        {"text length past the end", kSetInt(iRootTextLength, 0x00100000)},
        {"child count huge", kSetInt(iRootChildCount, 0x40000000)},
        {"bool out of range", [=](std::vector<char>& rkBytes) { rkBytes[iRootFlag] = 2; }},
        {"trailing byte", [](std::vector<char>& rkBytes) { rkBytes.push_back(0); }},
        {"null object id", kSetInt(iRootID, 0)},
        {"repeated object id", kCopyID(iRootID, iControllerID)},
        {"unknown top-level id", kSetInt(iTopID, 0x7ffffffe)},
    };

    // A stream loaded before must not be disturbed by the failures.
    Stream kGood;
    ASSERT_TRUE(LoadBytes(kGood, kValid));
    const int iLiveWithGood = LiveObjects();
    TestNode* pkGoodRoot = DynamicCast<TestNode>(kGood.GetObjectAt(0));
    ASSERT_NE(nullptr, pkGoodRoot);

    Stream kStream;
    for (const Case& rkCase : akCases)
    {
        std::vector<char> kBytes = kValid;
        rkCase.Change(kBytes);
        EXPECT_FALSE(LoadBytes(kStream, kBytes)) << rkCase.Name;
        EXPECT_EQ(0, kStream.GetObjectCount()) << rkCase.Name;
        // Each failing load must free whatever it built, leaving exactly the objects held by
        // kGood.
        EXPECT_EQ(iLiveWithGood, LiveObjects()) << rkCase.Name;
    }

    // Every truncation fails too.
    for (size_t uiSize = 0; uiSize < kValid.size(); uiSize++)
    {
        std::vector<char> kBytes(kValid.begin(), kValid.begin() + uiSize);
        EXPECT_FALSE(LoadBytes(kStream, kBytes)) << "truncated to " << uiSize;
        ASSERT_EQ(iLiveWithGood, LiveObjects()) << "truncated to " << uiSize;
    }
    // A null data pointer or a negative size is refused.
    EXPECT_FALSE(kStream.LoadFromMemory(nullptr, 10));
    EXPECT_FALSE(kStream.LoadFromMemory(kValid.data(), -1));

    // The stream is still usable, and the earlier one is intact.
    EXPECT_TRUE(LoadBytes(kStream, kValid));
    EXPECT_EQ(1, kStream.GetObjectCount());
    EXPECT_EQ(pkGoodRoot, kGood.GetObjectAt(0));
    EXPECT_EQ("r", pkGoodRoot->GetName());
    ASSERT_EQ(1u, pkGoodRoot->m_kChildren.size());
    EXPECT_EQ("n", pkGoodRoot->m_kChildren[0]->GetName());
}

// The controller links form reference cycles, so the originals are detached by hand before
// release. The loader must refuse such a file and free all it built.
TEST_F(StreamTest, LoopThroughControllerListsIsRefusedAndFreed)
{
    // Two nodes whose controller lists name each other, and a node whose
    // child's controller is the node: refused, and nothing of the file stays
    // alive.
    for (int iCase = 0; iCase < 2; iCase++)
    {
        Pointer<TestNode> spkA = new TestNode("a");
        Pointer<TestNode> spkB = new TestNode("b");
        if (iCase == 0)
        {
            // Case 0: A and B are each other's controllers.
            spkA->AttachControllerObject(spkB);
            spkB->AttachControllerObject(spkA);
        }
        else
        {
            // Case 1: B is A's child and has A as its controller.
            spkA->m_kChildren.push_back(spkB);
            spkB->AttachControllerObject(spkA);
        }
        Stream kSource;
        kSource.Insert(spkA);
        const std::vector<char> kBytes = SaveBytes(kSource);
        kSource.RemoveAll();
        // Detaching breaks the cycle; without it A and B would keep each other alive and the
        // baseline check would fail.
        spkA->DetachAllControllerObjects();
        spkB->DetachAllControllerObjects();
        spkA = nullptr;
        spkB = nullptr;
        ASSERT_EQ(m_iLive, LiveObjects()) << iCase;

        Stream kStream;
        EXPECT_FALSE(LoadBytes(kStream, kBytes)) << iCase;
        EXPECT_EQ(0, kStream.GetObjectCount()) << iCase;
        // The refused load leaves no objects from the file alive.
        EXPECT_EQ(m_iLive, LiveObjects()) << iCase;
    }
}
