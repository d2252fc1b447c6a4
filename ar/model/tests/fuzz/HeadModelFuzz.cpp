// Fuzz target: head-model and key-frame streams (object files holding
// KxWm4::ARAvatar and KxWm4::ARKeyFrame), read from a byte buffer (the first
// byte picks the header, even: wmof, odd: kxof). A loaded file goes through
// what a caller does with a scene, then every head model and key frame
// through what calibration and tracking do with them: the bone cache, the
// used key frames, visible bones, reference points, scale and the glasses
// attach.
#include "FuzzScene.h"
#include "FuzzSeedScenes.h"

#include "KxARAvatar.h"
#include "KxLogHandler.h"

using namespace KxWm4;

namespace
{

void ExerciseKeyFrame(ARKeyFrame& rkFrame, const std::vector<ARBone>& rkBones)
{
    KX_FUZZ_CHECK(rkFrame.GetFrameType() >= 0 && rkFrame.GetFrameType() < ARKeyFrame::FT_QUANTITY);
    const int iVisible = rkFrame.ComputeVisibleBones(rkBones, Wm4::Vector3f(0.0f, -100.0f, 0.0f));
    KX_FUZZ_CHECK(iVisible >= 0 && iVisible <= (int)rkBones.size());
    if (Wm4::Image* pkImage = rkFrame.GetImage())
    {
        KX_FUZZ_CHECK(pkImage->GetData() == nullptr || pkImage->GetDataSize() > 0);
    }
}

void ExerciseAvatar(ARAvatar& rkAvatar)
{
    rkAvatar.FixHeadSkinTree();
    rkAvatar.BuildCache();
    const std::vector<ARBone>& rkBones = rkAvatar.GetHeadBones();
    for (const ARBone& rkBone : rkBones)
    {
        KX_FUZZ_CHECK(rkBone.GetNode() != nullptr);
        KX_FUZZ_CHECK(rkAvatar.GetHeadBonesByName(rkBone.GetName()) != nullptr);
        rkBone.GetWorldPosition();
        rkBone.GetWorldNormal();
    }
    rkAvatar.BuildUsedKeyFrameCache();
    KX_FUZZ_CHECK(rkAvatar.GetUsedKeyFrameCacheQuantity() == rkAvatar.GetUsedKeyFrameQuantity());
    for (int i = 0; i < rkAvatar.GetUsedKeyFrameCacheQuantity(); i++)
    {
        ARKeyFrame& rkFrame = rkAvatar.EditUsedKeyFrameCache(i);
        ExerciseKeyFrame(rkFrame, rkBones);
        std::vector<ARRefPoint> kPoints = rkFrame.GetRefPoints();
        rkAvatar.AdjustHeadRefPoints(kPoints);
        KX_FUZZ_CHECK(kPoints.size() <= rkFrame.GetRefPoints().size());
    }
    rkAvatar.SetScale(Wm4::Vector3f(1.1f, 0.9f, 1.2f), false);
    rkAvatar.ResetScale(false);
    if (rkAvatar.GetHead() && rkAvatar.PrepareGlassesAttach(rkBones.empty() ? "Head"
            : rkBones.back().GetName().c_str()))
    {
        rkAvatar.AttachGlasses(new Wm4::Node);
        KX_FUZZ_CHECK(rkAvatar.IsGlassesAttached());
        rkAvatar.DetachGlasses();
    }
    if (rkAvatar.GetHead())
    {
        rkAvatar.GetHead()->UpdateGS(0.0);
    }
    rkAvatar.RemoveUnusedKeyFrames();
    for (const ARKeyFramePtr& rkFrame : rkAvatar.GetKeyFrames())
    {
        KX_FUZZ_CHECK(rkFrame != nullptr && rkFrame->GetFrameType() != ARKeyFrame::FT_UNUSED);
    }
}

// A bone node with its marker child "N_" + name, facing away from the head.
Wm4::Node* MakeSeedBone(const std::string& rkName, const Wm4::Vector3f& rkPosition)
{
    Wm4::Node* pkBone = new Wm4::Node;
    pkBone->SetName(rkName);
    pkBone->Local.SetTranslate(rkPosition);
    Wm4::Node* pkMarker = new Wm4::Node;
    pkMarker->SetName("N_" + rkName);
    pkBone->AttachChild(pkMarker);
    return pkBone;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aucData, size_t uiSize)
{
    KxFuzz::SceneEnvironment::Get();
    static const bool s_bQuiet = []()
    {
        if (LogHandler* pkLog = LogHandler::Get())
        {
            pkLog->SetConsoleOutputEnabled(false);
            pkLog->SetMinLevel(LogHandler::LEVEL_SILENT);
        }
        return true;
    }();
    (void)s_bQuiet;
    Wm4::Stream kStream;
    bool bKXOF = false;
    const bool bLoaded = KxFuzz::LoadStreamInput(aucData, uiSize, kStream, bKXOF);
    if (!bLoaded)
    {
        // A refused file leaves nothing behind, not even a half-linked head
        // model.
        KX_FUZZ_CHECK(kStream.GetObjectCount() == 0);
        return 0;
    }
    KxFuzz::ExerciseStream(kStream, bKXOF);
    for (int i = 0; i < kStream.GetObjectCount(); i++)
    {
        Wm4::Object* pkObject = kStream.GetObjectAt(i);
        if (ARAvatar* pkAvatar = Wm4::DynamicCast<ARAvatar>(pkObject))
        {
            ExerciseAvatar(*pkAvatar);
        }
        else if (ARKeyFrame* pkFrame = Wm4::DynamicCast<ARKeyFrame>(pkObject))
        {
            ExerciseKeyFrame(*pkFrame, std::vector<ARBone>());
        }
    }
    return 0;
}

// The seeds: a head model with two bones, a skinned quad, two key frames
// with images and points and an empty slot; and one key frame alone.
extern "C" void KxFuzzWriteSeeds(const char* acFolder)
{
    KxFuzz::SceneEnvironment::Get();
    Wm4::Node* pkHead = new Wm4::Node;
    pkHead->SetName("Head");
    Wm4::Node* pkEye = MakeSeedBone("lEye", Wm4::Vector3f(3.0f, -9.0f, 3.0f));
    Wm4::Node* pkNose = MakeSeedBone("nose", Wm4::Vector3f(0.0f, -10.0f, 0.0f));
    pkHead->AttachChild(pkEye);
    pkHead->AttachChild(pkNose);
    Wm4::TriMesh* pkSkin = KxFuzz::MakeSeedQuad(true);
    pkSkin->SetName("Skin");
    Wm4::SkinController* pkController = new Wm4::SkinController(4, 2);
    pkController->SetBone(0, pkEye);
    pkController->SetBone(1, pkNose);
    for (int v = 0; v < 4; v++)
    {
        pkController->SetWeight(v, v % 2, 1.0f);
    }
    pkSkin->AttachController(pkController);
    pkHead->AttachChild(pkSkin);

    ARPose kPose;
    kPose.SetRxRz(0.1f, -0.2f);
    kPose.SetTy(55.0f);
    Wm4::Pointer<ARAvatar> spkAvatar = new ARAvatar(kPose);
    spkAvatar->SetName("Avatar");
    spkAvatar->SetHead(pkHead);
    ARKeyFramePtr spkLast;
    for (int i = 0; i < 2; i++)
    {
        ARKeyFrame* pkFrame = new ARKeyFrame(kPose);
        pkFrame->SetName("Frame" + std::to_string(i));
        pkFrame->SetFrameType(i + 1);
        unsigned char* aucData = new unsigned char[4 * 3 * 2];
        for (int j = 0; j < 24; j++)
        {
            aucData[j] = (unsigned char)(j * 7 + i);
        }
        pkFrame->SetImage(new Wm4::Image(Wm4::Image::IT_RGBA8888, 3, 2, aucData,
            ("Image" + std::to_string(i)).c_str()));
        pkFrame->EditRefPoints().push_back(ARRefPoint("lEye", Wm4::Vector2f(10.5f, 20.25f)));
        pkFrame->EditRefPoints().push_back(ARRefPoint("chin", Wm4::Vector2f(-1.0f, 1e6f)));
        spkAvatar->AddKeyFrame(pkFrame);
        spkLast = pkFrame;
    }
    spkAvatar->EditKeyFrames().insert(spkAvatar->EditKeyFrames().begin() + 1, ARKeyFramePtr());
    for (int iKXOF = 0; iKXOF < 2; iKXOF++)
    {
        std::vector<char> kBytes = KxFuzz::SaveSeed(spkAvatar, iKXOF != 0);
        KX_FUZZ_CHECK(!kBytes.empty());
        kBytes.insert(kBytes.begin(), (char)iKXOF);
        KxFuzz::WriteSeed(acFolder, iKXOF ? "seed-avatar.kxof" : "seed-avatar.wmof",
            kBytes.data(), kBytes.size());
    }
    std::vector<char> kFrame = KxFuzz::SaveSeed(spkLast, true);
    KX_FUZZ_CHECK(!kFrame.empty());
    kFrame.insert(kFrame.begin(), (char)1);
    KxFuzz::WriteSeed(acFolder, "seed-keyframe.kxof", kFrame.data(), kFrame.size());
}
