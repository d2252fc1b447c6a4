// Head-model and key-frame streams: a round trip inside a scene file, the
// byte layout and damaged streams.
#include "ModelTestSupport.h"

#include "KxModelStream.h"

#include "Wm4StringTree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>
#include <functional>
#include <random>

using namespace KxWm4;

namespace
{

// A head model with three key frames (one slot empty), images and points.
ARAvatar* MakeAvatar(Wm4::Node* pkHead)
{
    // A rotation, a depth and an unequal scale that all differ from a fresh pose, so the round
    // trip compares real values.
    ARPose kPose;
    kPose.SetRxRz(0.1f, -0.2f);
    kPose.SetTy(55.0f);
    kPose.SetScale(Wm4::Vector3f(1.1f, 0.9f, 1.2f));
    ARAvatar* pkAvatar = new ARAvatar(kPose);
    pkAvatar->SetName("Avatar");
    pkAvatar->SetHead(pkHead);
    for (int i = 0; i < 2; i++)
    {
        ARPose kFramePose = kPose;
        // Each frame gets its own Rz and 2D x (300 and 301), so the two saved frames cannot be
        // mistaken for each other.
        kFramePose.SetRxRz(0.0f, 0.3f * (float)(i + 1));
        kFramePose.Edit2DComponent()[0] = 300.0f + (float)i;
        ARKeyFrame* pkFrame = new ARKeyFrame(kFramePose);
        pkFrame->SetName("Frame" + std::to_string(i));
        // Frame types 1 and 2; the text dump must name both kinds.
        pkFrame->SetFrameType(i + 1);
        // 3 x 2 RGBA pixels, 24 bytes, the size the round trip compares.
        unsigned char* aucData = new unsigned char[4 * 3 * 2];
        for (int j = 0; j < 24; j++)
        {
            aucData[j] = (unsigned char)(j * 7 + i);
        }
        pkFrame->SetImage(new Wm4::Image(Wm4::Image::IT_RGBA8888, 3, 2, aucData,
            ("Image" + std::to_string(i)).c_str()));
        pkFrame->EditRefPoints().push_back(ARRefPoint("lEye", Wm4::Vector2f(10.5f, 20.25f)));
        // An empty name and a large coordinate exercise edge values of the point layout.
        pkFrame->EditRefPoints().push_back(ARRefPoint("", Wm4::Vector2f(-1.0f, 1e6f)));
        pkAvatar->AddKeyFrame(pkFrame);
    }
    // A null slot between the two frames, so the slots are Frame0, empty, Frame1.
    pkAvatar->EditKeyFrames().insert(pkAvatar->EditKeyFrames().begin() + 1, ARKeyFramePtr());
    return pkAvatar;
}

// Every comparison is exact: the stream must restore each float bit for bit.
void ExpectPose(const ARPose& rkA, const ARPose& rkB)
{
    EXPECT_EQ(rkA.GetTranslate(), rkB.GetTranslate());
    EXPECT_EQ(rkA.GetRotate(), rkB.GetRotate());
    EXPECT_EQ(rkA.GetScale(), rkB.GetScale());
    EXPECT_EQ(rkA.Get2DComponent(), rkB.Get2DComponent());
    EXPECT_EQ(rkA.GetForm(), rkB.GetForm());
}

// The stream allocates the buffer and it is released here. On failure the vector stays empty,
// which every caller asserts against.
std::vector<char> Save(Wm4::Stream& rkStream)
{
    char* acBuffer = nullptr;
    int iSize = 0;
    std::vector<char> kBytes;
    if (rkStream.SaveKXOFToMemory(acBuffer, iSize))
    {
        kBytes.assign(acBuffer, acBuffer + iSize);
    }
    delete[] acBuffer;
    return kBytes;
}

// Offset of the record of the first object of that type name.
int FindRecord(const std::vector<char>& rkBytes, const std::string& rkType)
{
    // The type name is searched as raw bytes, and the record is taken to start 4 bytes before it;
    // -1 means the name is missing or too close to the start.
    std::string kBytes(rkBytes.begin(), rkBytes.end());
    std::string::size_type uiPos = kBytes.find(rkType);
    return uiPos == std::string::npos || uiPos < 4 ? -1 : (int)uiPos - 4;
}

int ReadInt(const std::vector<char>& rkBytes, int iOffset)
{
    int iValue = 0;
    // Native byte order and no bounds check: callers pass offsets with 4 bytes (8 for links) left
    // in the vector.
    std::memcpy(&iValue, &rkBytes[iOffset], 4);
    return iValue;
}

void PatchInt(std::vector<char>& rkBytes, int iOffset, int iValue)
{
    std::memcpy(&rkBytes[iOffset], &iValue, 4);
}

void PatchLink(std::vector<char>& rkBytes, int iOffset, std::uint64_t uiValue)
{
    std::memcpy(&rkBytes[iOffset], &uiValue, 8);
}

std::uint64_t ReadLink(const std::vector<char>& rkBytes, int iOffset)
{
    std::uint64_t uiValue = 0;
    std::memcpy(&uiValue, &rkBytes[iOffset], 8);
    return uiValue;
}

// Where the fields after the Object part of a record start.
int AfterObjectPart(const Wm4::Object* pkObject, int iRecord)
{
    // The qualified call skips the derived GetDiskUsed and gives only the base Object part's size,
    // so the result is the first byte of the type's own fields.
    return iRecord + pkObject->Wm4::Object::GetDiskUsed(Wm4::StreamVersion());
}

}

TEST(ARAvatarStream, KeyFrameDiskUsedFollowsTheLayout)
{
    ARKeyFramePtr spkFrame = new ARKeyFrame;
    spkFrame->EditRefPoints().push_back(ARRefPoint("a", Wm4::Vector2f(1.0f, 2.0f)));
    spkFrame->EditRefPoints().push_back(ARRefPoint("abc", Wm4::Vector2f(3.0f, 4.0f)));
    const Wm4::StreamVersion kVersion;
    // Beyond the Object part, each point adds its name length plus 12 (1 + 12 and 3 + 12 here). 16
    // covers the frame type, image link and point count (offsets 0, 4 and 12 in the damage test),
    // and 80 more fixed bytes follow.
    EXPECT_EQ(spkFrame->GetDiskUsed(kVersion) - spkFrame->Wm4::Object::GetDiskUsed(kVersion),
        16 + (1 + 12) + (3 + 12) + 80);

    ARAvatarPtr spkAvatar = new ARAvatar;
    // An avatar without key frames takes 92 bytes after the Object part.
    EXPECT_EQ(spkAvatar->GetDiskUsed(kVersion) - spkAvatar->Wm4::Object::GetDiskUsed(kVersion),
        92);
    spkAvatar->AddKeyFrame(spkFrame);
    spkAvatar->EditKeyFrames().push_back(ARKeyFramePtr());
    // Two slots add 8 bytes each; the empty slot is still stored, as a link of 0.
    EXPECT_EQ(spkAvatar->GetDiskUsed(kVersion) - spkAvatar->Wm4::Object::GetDiskUsed(kVersion),
        92 + 16);
    EXPECT_STREQ(spkAvatar->GetType().GetName(), "KxWm4.ARAvatar");
    EXPECT_STREQ(spkFrame->GetType().GetName(), "KxWm4.ARKeyFrame");
}

TEST(ARAvatarStream, RoundTripInsideASceneFile)
{
    KxWm4Test::TempFolder kFolder;
    Wm4::NodePtr spkScene = new Wm4::Node;
    spkScene->SetName("Scene");
    Wm4::NodePtr spkHead = KxModelTest::MakeHead(KxModelTest::DefaultBones());
    spkScene->AttachChild(spkHead);
    ARAvatarPtr spkAvatar = MakeAvatar(spkHead);

    ModelStream kOut;
    kOut.Insert(spkScene);
    // Inserted after the scene, so loading returns the scene at 0 and the avatar at 1.
    kOut.Insert(spkAvatar);
    const std::string kPath = kFolder.File("head.kxof");
    ASSERT_TRUE(kOut.Save(kPath.c_str()));

    // Every record has exactly its GetDiskUsed size (the stream checks each
    // one); here the two new records are found and measured by hand too.
    std::vector<char> kBytes = Save(kOut);
    ASSERT_FALSE(kBytes.empty());
    int iAvatar = FindRecord(kBytes, "KxWm4.ARAvatar");
    int iFrame = FindRecord(kBytes, "KxWm4.ARKeyFrame");
    ASSERT_GE(iAvatar, 0);
    ASSERT_GE(iFrame, 0);
    // The avatar's fields are a 4-byte slot count, one 8-byte link per slot, the head link, then
    // 80 bytes. With three slots the links sit at +4, +12 and +20 and the head link at +28.
    int iAfter = AfterObjectPart(spkAvatar, iAvatar);
    EXPECT_EQ(ReadInt(kBytes, iAfter), 3);
    EXPECT_EQ(ReadLink(kBytes, iAfter + 4 + 8), 0u);  // the empty slot
    EXPECT_EQ(ReadLink(kBytes, iAfter + 4 + 24), (std::uint64_t)spkHead->GetID());
    // 4 + 24 + 8 + 80 past the Object part is the record's full size.
    EXPECT_EQ(spkAvatar->GetDiskUsed(Wm4::StreamVersion()),
        iAfter + 4 + 24 + 8 + 80 - iAvatar);

    ModelStream kIn;
    // Loaded from the file, not from the memory copy.
    ASSERT_TRUE(kIn.Load(kPath.c_str(), true));
    ASSERT_EQ(kIn.GetObjectCount(), 2);
    Wm4::Node* pkScene = Wm4::DynamicCast<Wm4::Node>(kIn.GetObjectAt(0));
    ARAvatar* pkAvatar = Wm4::DynamicCast<ARAvatar>(kIn.GetObjectAt(1));
    ASSERT_TRUE(pkScene);
    ASSERT_TRUE(pkAvatar);
    EXPECT_EQ(pkAvatar->GetName(), "Avatar");
    ExpectPose(pkAvatar->GetPose(), spkAvatar->GetPose());

    // The head is the scene's own child, not a copy.
    ASSERT_TRUE(pkAvatar->GetHead());
    // The avatar's head link resolves to the very node that the scene holds as child 0.
    EXPECT_EQ(pkAvatar->GetHead(), pkScene->GetChild(0).Get());
    EXPECT_EQ(pkAvatar->GetHead()->GetName(), "Head");

    ASSERT_EQ(pkAvatar->GetKeyFrameQuantity(), 3);
    // The empty slot comes back empty, so the key frames stay at slots 0 and 2.
    EXPECT_FALSE(pkAvatar->GetKeyFrames()[1]);
    for (int iSlot : {0, 2})
    {
        SCOPED_TRACE(iSlot);
        const ARKeyFrame& rkA = *spkAvatar->GetKeyFrames()[iSlot];
        const ARKeyFrame& rkB = *pkAvatar->GetKeyFrames()[iSlot];
        EXPECT_EQ(rkB.GetName(), rkA.GetName());
        EXPECT_EQ(rkB.GetFrameType(), rkA.GetFrameType());
        ExpectPose(rkB.GetPose(), rkA.GetPose());
        ASSERT_EQ(rkB.GetRefPoints().size(), 2u);
        for (int i = 0; i < 2; i++)
        {
            EXPECT_EQ(rkB.GetRefPoints()[i].m_kName, rkA.GetRefPoints()[i].m_kName);
            EXPECT_EQ(rkB.GetRefPoints()[i].m_kPoint, rkA.GetRefPoints()[i].m_kPoint);
        }
        ASSERT_TRUE(rkB.GetImage());
        EXPECT_EQ(rkB.GetImage()->GetName(), rkA.GetImage()->GetName());
        ASSERT_EQ(rkB.GetImage()->GetDataSize(), 24);
        EXPECT_EQ(0, std::memcmp(rkB.GetImage()->GetData(), rkA.GetImage()->GetData(), 24));
    }

    // The key frames in use are known at once (the file does not hold the
    // list); the empty slot is left out.
    ASSERT_EQ(pkAvatar->GetUsedKeyFrameCacheQuantity(), 2);
    // The cache lists the frames in slot order and skips the empty one.
    EXPECT_EQ(pkAvatar->EditUsedKeyFramesCache()[0], pkAvatar->GetKeyFrames()[0]);
    EXPECT_EQ(pkAvatar->EditUsedKeyFramesCache()[1], pkAvatar->GetKeyFrames()[2]);

    // The loaded head model works: its cache finds the same bones.
    pkAvatar->BuildCache();
    // DefaultBones yields five head bones after BuildCache.
    EXPECT_EQ(pkAvatar->GetHeadBones().size(), 5u);
    EXPECT_TRUE(pkAvatar->GetSkinController());
    // GetObjectByName reaches key frames, their images and the head's bone nodes; Frame1 is at
    // slot 2 because of the empty slot.
    EXPECT_EQ(pkAvatar->GetObjectByName("Frame1"), pkAvatar->GetKeyFrames()[2].Get());
    EXPECT_EQ(pkAvatar->GetObjectByName("Image0"), pkAvatar->GetKeyFrames()[0]->GetImage());
    EXPECT_EQ(pkAvatar->GetObjectByName("nose"), pkAvatar->GetHeadBonesByName("nose")->GetNode());
    std::vector<Wm4::Object*> kFound;
    pkAvatar->GetAllObjectsByName("Frame0", kFound);
    EXPECT_EQ(kFound.size(), 1u);
    EXPECT_EQ(pkAvatar->GetObjectByID(pkAvatar->GetKeyFrames()[0]->GetImage()->GetID()),
        pkAvatar->GetKeyFrames()[0]->GetImage());

    // The text dump names the frame types, points and the empty slot.
    Wm4::StringTree* pkTree = pkAvatar->SaveStrings();
    const std::string kText = kFolder.File("head.txt");
    FILE* pkFile = std::fopen(kText.c_str(), "w");
    ASSERT_TRUE(pkFile);
    pkTree->Save(pkFile, 2);
    std::fclose(pkFile);
    delete pkTree;
    std::string kDump = KxWm4Test::ReadFile(kText);
    // Each text must appear in the dump; a failure prints the whole dump.
    for (const char* acText : {"keyframe quantity = 3", "unused slot", "frametype = offline",
             "frametype = online", "point name = lEye", "point 2D =", "pose form = 2DHalf"})
    {
        EXPECT_NE(kDump.find(acText), std::string::npos) << acText << "\n" << kDump;
    }
}

TEST(ARAvatarStream, DamagedStreamsFailCleanly)
{
    Wm4::NodePtr spkHead = KxModelTest::MakeHead(KxModelTest::DefaultBones());
    ARAvatarPtr spkAvatar = MakeAvatar(spkHead);
    Wm4::Stream kOut;
    kOut.Insert(spkAvatar);
    // Only the avatar is inserted; the key frames, images and head are reached through its links,
    // as the cases below use their ids.
    const std::vector<char> kGood = Save(kOut);
    ASSERT_FALSE(kGood.empty());

    const int iAvatar = FindRecord(kGood, "KxWm4.ARAvatar");
    const int iFrame = FindRecord(kGood, "KxWm4.ARKeyFrame");
    ASSERT_GE(iAvatar, 0);
    ASSERT_GE(iFrame, 0);
    const int iAvatarData = AfterObjectPart(spkAvatar, iAvatar);
    const ARKeyFrame* pkFrame0 = spkAvatar->GetKeyFrames()[0];
    // The key frame's fields as the cases use them: frame type at +0, image link at +4, point
    // count at +12 and the first point's name length at +16.
    const int iFrameData = AfterObjectPart(pkFrame0, iFrame);
    const std::uint64_t uiImageID = pkFrame0->GetImage()->GetID();
    const std::uint64_t uiHeadID = spkHead->GetID();
    const std::uint64_t uiFrameID = pkFrame0->GetID();

    struct Case
    {
        const char* What;
        std::function<void(std::vector<char>&)> Damage;
        const char* Logged;  // a text the log must hold, or null
    };
    // Counts and lengths are set negative or far past the data, and the frame type to 7. Links
    // point at objects of the wrong type: an image id as the head, the head's id as a key frame,
    // and the avatar's own id, read just past the 4-byte prefix and its 14-character type name.
    // The truncations cut 40 bytes into the avatar's last 80 bytes, or just after the first
    // point's name length.
    const Case akCase[] = {
        {"key-frame count past the data",
            [&](std::vector<char>& b) { PatchInt(b, iAvatarData, 1 << 28); },
            "invalid key frame count"},
        {"negative key-frame count", [&](std::vector<char>& b) { PatchInt(b, iAvatarData, -3); },
            "invalid key frame count"},
        {"point count past the data",
            [&](std::vector<char>& b) { PatchInt(b, iFrameData + 12, 0x7fffffff); },
            "invalid point count"},
        {"negative point count", [&](std::vector<char>& b) { PatchInt(b, iFrameData + 12, -1); },
            "invalid point count"},
        {"negative name length",
            [&](std::vector<char>& b) { PatchInt(b, iFrameData + 16, -5); }, "damaged stream"},
        {"name length past the data",
            [&](std::vector<char>& b) { PatchInt(b, iFrameData + 16, 1 << 30); },
            "damaged stream"},
        {"unknown frame type", [&](std::vector<char>& b) { PatchInt(b, iFrameData, 7); },
            "invalid frame type"},
        {"head link to an image",
            [&](std::vector<char>& b) { PatchLink(b, iAvatarData + 4 + 24, uiImageID); },
            "wrong type"},
        {"key-frame link to the head",
            [&](std::vector<char>& b) { PatchLink(b, iAvatarData + 4, uiHeadID); },
            "wrong type"},
        {"key-frame link to itself... the avatar",
            [&](std::vector<char>& b)
            { PatchLink(b, iAvatarData + 4, ReadLink(b, iAvatar + 4 + 14)); },
            "wrong type"},
        {"image link to a key frame",
            [&](std::vector<char>& b) { PatchLink(b, iFrameData + 4, uiFrameID); },
            "names no image"},
        {"truncated in the avatar's pose",
            [&](std::vector<char>& b) { b.resize(iAvatarData + 4 + 32 + 40); }, nullptr},
        {"truncated in a key frame's points",
            [&](std::vector<char>& b) { b.resize(iFrameData + 20); }, nullptr},
    };
    for (const Case& rkCase : akCase)
    {
        SCOPED_TRACE(rkCase.What);
        // A fresh copy for each case, so each damage is tested alone.
        std::vector<char> kBad = kGood;
        rkCase.Damage(kBad);
        KxWm4Test::LogCapture kLog;
        Wm4::Stream kIn;
        EXPECT_FALSE(kIn.LoadKXOFFromMemory(kBad.data(), (int)kBad.size()));
        // Refused: no half-linked head model or key frame is left behind.
        EXPECT_EQ(kIn.GetObjectCount(), 0);
        // The truncations name no text; for them only the refusal and the empty stream are
        // checked.
        if (rkCase.Logged)
        {
            EXPECT_TRUE(kLog->Has(3, rkCase.Logged)) << kLog->Dump();
        }
    }

    // The good bytes still load.
    Wm4::Stream kIn;
    // This shows that the cases failed because of their damage and not because of the bytes they
    // started from.
    EXPECT_TRUE(kIn.LoadKXOFFromMemory(kGood.data(), (int)kGood.size()));

    // A key-frame link to no object of the file leaves its slot empty.
    std::vector<char> kMissing = kGood;
    // An id that no object of the file has. Unlike a wrong-type link, this loads: slot 0 is left
    // empty and a level-2 message is logged.
    PatchLink(kMissing, iAvatarData + 4, 0xFFFFFFFFull);
    KxWm4Test::LogCapture kLog;
    Wm4::Stream kLoose;
    ASSERT_TRUE(kLoose.LoadKXOFFromMemory(kMissing.data(), (int)kMissing.size()));
    ARAvatar* pkLoose = Wm4::DynamicCast<ARAvatar>(kLoose.GetObjectAt(0));
    ASSERT_TRUE(pkLoose);
    ASSERT_EQ(pkLoose->GetKeyFrameQuantity(), 3);
    EXPECT_FALSE(pkLoose->GetKeyFrames()[0]);
    EXPECT_TRUE(pkLoose->GetKeyFrames()[2]);
    EXPECT_TRUE(kLog->Has(2, "slot left empty"));
}

TEST(ARAvatarStream, RandomDamageIsLoadedWholeOrRefusedWhole)
{
    // Every object of the file gets an id from this range.
    const std::uint64_t uiFirstID = Wm4::Object::GetNextID();
    Wm4::NodePtr spkHead = KxModelTest::MakeHead(KxModelTest::DefaultBones());
    ARAvatarPtr spkAvatar = MakeAvatar(spkHead);
    const std::uint64_t uiEndID = Wm4::Object::GetNextID();
    Wm4::Stream kOut;
    kOut.Insert(spkAvatar);
    const std::vector<char> kGood = Save(kOut);
    ASSERT_FALSE(kGood.empty());
    // Where the file holds an object id: links and the records' own ids.
    std::vector<int> kIDAt;
    // Every byte offset is tried, so any 8 bytes whose value falls in the id range count, aligned
    // or not.
    for (int i = 0; i + 8 <= (int)kGood.size(); i++)
    {
        const std::uint64_t uiValue = ReadLink(kGood, i);
        if (uiValue >= uiFirstID && uiValue < uiEndID)
        {
            kIDAt.push_back(i);
        }
    }
    // At least ten places, so the first kind of damage has enough targets.
    ASSERT_GE(kIDAt.size(), 10u);

    // Three kinds of damage: a link or id replaced by another object's id
    // (a link to an object of another type among them), a few bytes
    // overwritten, a 32-bit value overwritten (counts, lengths, types).
    std::mt19937 kRng(28);
    // A uniform index in 0 .. iEnd - 1 drawn from the shared seeded engine, so the 3000 trials
    // repeat exactly.
    auto kAny = [&](int iEnd) { return std::uniform_int_distribution<int>(0, iEnd - 1)(kRng); };
    int aiRefused[3] = {0, 0, 0}, aiLoaded[3] = {0, 0, 0};
    KxWm4Test::LogCapture kLog;
    for (int iTrial = 0; iTrial < 3000; iTrial++)
    {
        std::vector<char> kBad = kGood;
        // The kinds take turns, 1000 trials each.
        const int iKind = iTrial % 3;
        if (iKind == 0)
        {
            // The new id may equal the one already there; then the bytes are unchanged and the
            // file loads.
            PatchLink(kBad, kIDAt[kAny((int)kIDAt.size())],
                uiFirstID + (std::uint64_t)kAny((int)(uiEndID - uiFirstID)));
        }
        else if (iKind == 1)
        {
            for (int j = 1 + kAny(4); j > 0; j--)
            {
                // One to four random bytes anywhere; the same byte may be hit twice.
                kBad[kAny((int)kBad.size())] = (char)kAny(256);
            }
        }
        else
        {
            // The highest start is size - 4, so all four bytes fit in the buffer.
            PatchInt(kBad, kAny((int)kBad.size() - 3), (int)kRng());
        }
        Wm4::Stream kIn;
        // A load that succeeds is only counted; a refusal has a condition to check.
        if (kIn.LoadKXOFFromMemory(kBad.data(), (int)kBad.size()))
        {
            aiLoaded[iKind]++;
            continue;
        }
        aiRefused[iKind]++;
        // A refusal must leave the stream holding no objects.
        ASSERT_EQ(kIn.GetObjectCount(), 0) << "trial " << iTrial << ", damage " << iKind;
    }
    for (int iKind = 0; iKind < 3; iKind++)
    {
        std::printf("damage %d: %d refused, %d loaded\n", iKind, aiRefused[iKind],
            aiLoaded[iKind]);
        // Each kind must cause at least one refusal, so the damage reaches fields that are
        // checked.
        EXPECT_GT(aiRefused[iKind], 0) << iKind;
    }
}

TEST(ARAvatarStream, DamagedBoneGraphsInALoadedHeadAreDropped)
{
    // A head saved with a bone of two children and a bone without its
    // marker loads, and its cache drops exactly those two bones.
    Wm4::NodePtr spkHead = KxModelTest::MakeHead(KxModelTest::DefaultBones());
    // The nose bone gains a second child.
    Wm4::StaticCast<Wm4::Node>(spkHead->GetObjectByName("nose"))->AttachChild(new Wm4::Node);
    Wm4::Node* pkChin = Wm4::StaticCast<Wm4::Node>(spkHead->GetObjectByName("chin"));
    pkChin->DetachChildAt(0);
    pkChin->Compress();
    ARAvatarPtr spkAvatar = MakeAvatar(spkHead);
    Wm4::Stream kOut;
    kOut.Insert(spkAvatar);
    // Saved and loaded unchanged: the stream accepts the damaged graph.
    const std::vector<char> kBytes = Save(kOut);
    ASSERT_FALSE(kBytes.empty());

    Wm4::Stream kIn;
    ASSERT_TRUE(kIn.LoadKXOFFromMemory(kBytes.data(), (int)kBytes.size()));
    ARAvatar* pkAvatar = Wm4::DynamicCast<ARAvatar>(kIn.GetObjectAt(0));
    ASSERT_TRUE(pkAvatar);
    KxWm4Test::LogCapture kLog;
    // The bone checks run in BuildCache after loading; the five bones minus the two damaged ones
    // leave 3.
    pkAvatar->BuildCache();
    EXPECT_EQ(pkAvatar->GetHeadBones().size(), 3u);
    EXPECT_TRUE(kLog->Has(2, "Invalid bone <nose> graph - removing"));
    EXPECT_TRUE(kLog->Has(2, "Invalid bone <chin> graph - removing"));
    EXPECT_FALSE(pkAvatar->GetHeadBonesByName("nose"));
    // A bone that was not damaged survives.
    EXPECT_TRUE(pkAvatar->GetHeadBonesByName("back"));
}
