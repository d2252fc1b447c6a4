// The images of the dynamic glasses node as a user's view set has them:
// opaque PNG pictures (three bytes per pixel) and grey shadows, a saved node
// loaded again after its folder was moved, and streams whose name lists are
// longer than the table or name one image many times.
#include "GlassesTestSupport.h"

#include "Wm4NullRenderer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace
{

using namespace KxGlassesTest;

[[maybe_unused]] ::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

// What the texture must hold for view i of a 3 x 3 opaque set of 8 x 8
// pictures: its colour code (alpha 255), or its shadow's grey.
std::vector<unsigned char> ExpectedView(int i)
{
    Wm4::ImagePtr spkImage = MakeViewImage(i / 3, i % 3, 8, true, "expected");
    return std::vector<unsigned char>(spkImage->GetData(),
        spkImage->GetData() + spkImage->GetDataSize());
}

std::vector<unsigned char> ExpectedShadow(int i)
{
    std::vector<unsigned char> kBytes(8 * 8 * 4, ShadowGrey(i));
    for (size_t j = 3; j < kBytes.size(); j += 4)
    {
        kBytes[j] = 255;
    }
    return kBytes;
}

// The rotation that selects view i of a 3 x 3 table of -10, 0, 10 degrees.
Wm4::Matrix3f RotationOfView(int i)
{
    return RotationXZY(10.0f - 10.0f * (i / 3), 10.0f - 10.0f * (i % 3));
}

// Culls the node at every view of the 3 x 3 table and checks that both
// textures hold that view's pictures.
void ExpectEveryViewDrawn(Wm4::SwitchNode* pkNode, bool bShadows)
{
    Wm4::NullRenderer kRenderer(32, 32);
    Wm4::CameraPtr spkCamera = new Wm4::Camera;
    kRenderer.SetCamera(spkCamera);
    for (int i = 0; i < 9; i++)
    {
        SCOPED_TRACE("view " + std::to_string(i));
        Cull(pkNode, RotationOfView(i), spkCamera);
        ASSERT_EQ(pkNode->GetActiveChild(), i);
        Wm4::TriMesh* pkView = ViewOf(pkNode, i);
        ASSERT_TRUE(pkView);
        ASSERT_EQ(pkView->GetEffectQuantity(), 1);
        EXPECT_EQ(TextureBytes(&kRenderer, MeshTexture(pkView)), ExpectedView(i));
        if (bShadows)
        {
            Wm4::Node* pkGroup = Wm4::DynamicCast<Wm4::Node>(pkNode->GetChild(i));
            ASSERT_TRUE(pkGroup && pkGroup->GetQuantity() == 2);
            EXPECT_EQ(TextureBytes(&kRenderer, MeshTexture(pkGroup->GetChild(0))),
                ExpectedShadow(i));
        }
    }
}

TEST(DynamicGlassesImages, OpaquePicturesAndGreyShadowsAreCopiedOpaque)
{
    ViewSet kSet(3, 3, 8, true, 0.5f, ViewImages::OpaquePng);
    LogCapture kLog;
    Wm4::Pointer<DynamicProbe> spkNode =
        new DynamicProbe("view", "img", "shadow", "simg", ThreeAngles(), 3);
    // Opaque PNG pictures load with three bytes per pixel.
    ASSERT_EQ(spkNode->Images().size(), 9u);
    ASSERT_TRUE(spkNode->Images()[4]);
    EXPECT_EQ(spkNode->Images()[4]->GetFormat(), Wm4::Image::IT_RGB888);
    EXPECT_FALSE(kLog->Has(3, "does not match")) << kLog->Dump();
    ExpectEveryViewDrawn(spkNode, true);
}

// Counts the image loads the engine is asked for while it lives.
class ImageLoadCounter
{
public:
    ImageLoadCounter() : m_pfPrevious(Wm4::Image::ms_cbLoadImage)
    {
        ms_pfPrevious = m_pfPrevious;
        ms_iLoads = 0;
        Wm4::Image::ms_cbLoadImage = &Counted;
    }
    ~ImageLoadCounter() { Wm4::Image::ms_cbLoadImage = m_pfPrevious; }
    ImageLoadCounter(const ImageLoadCounter&) = delete;
    ImageLoadCounter& operator=(const ImageLoadCounter&) = delete;

    int Loads() const { return ms_iLoads; }

private:
    static Wm4::Image* Counted(const std::string& rkName, bool bAbsolutePath)
    {
        ms_iLoads++;
        return ms_pfPrevious(rkName, bAbsolutePath);
    }

    Wm4::Image::LoadImageCallback m_pfPrevious;
    static Wm4::Image::LoadImageCallback ms_pfPrevious;
    static int ms_iLoads;
};

Wm4::Image::LoadImageCallback ImageLoadCounter::ms_pfPrevious = nullptr;
int ImageLoadCounter::ms_iLoads = 0;

// Offset of the first occurrence of the bytes; -1 when absent.
int Find(const std::vector<char>& rkBytes, const std::string& rkPattern)
{
    auto kIter = std::search(rkBytes.begin(), rkBytes.end(), rkPattern.begin(), rkPattern.end());
    return kIter == rkBytes.end() ? -1 : (int)(kIter - rkBytes.begin());
}

std::string StreamString(const std::string& rkText)
{
    const int iLength = (int)rkText.size();
    return std::string((const char*)&iLength, 4) + rkText;
}

TEST(DynamicGlassesImages, SavedNodeFindsItsImagesAfterItsFolderMoved)
{
    TempFolder kTemp;
    const std::string kFrom = kTemp.File("relocA");
    const std::string kTo = kTemp.File("relocB");
    ASSERT_EQ(mkdir(kFrom.c_str(), 0755), 0);
    WriteViewFiles(kFrom + "/", 3, 3, 8, true, 0.5f, ViewImages::OpaquePng);
    ASSERT_TRUE(Wm4::System::InsertDirectory((kFrom + "/").c_str()));
    KxWm4::DynamicGlassesIBRNodePtr spkNode =
        new KxWm4::DynamicGlassesIBRNode("view", "img", "shadow", "simg", ThreeAngles(), 3);
    std::vector<char> kBytes = SaveObject(spkNode);
    Wm4::System::RemoveDirectory((kFrom + "/").c_str());
    ASSERT_FALSE(kBytes.empty());
    // The stream names the images as they were asked for, not where they
    // were found.
    EXPECT_GE(Find(kBytes, StreamString("img8")), 0);
    EXPECT_GE(Find(kBytes, StreamString("simg8")), 0);
    EXPECT_LT(Find(kBytes, "relocA"), 0);

    // The folder is moved and the new place is searched.
    ASSERT_EQ(std::rename(kFrom.c_str(), kTo.c_str()), 0);
    ASSERT_TRUE(Wm4::System::InsertDirectory((kTo + "/").c_str()));
    {
        LogCapture kLog;
        Wm4::SwitchNodePtr spkLoaded = Wm4::DynamicCast<Wm4::SwitchNode>(LoadObject(kBytes).Get());
        ASSERT_TRUE(spkLoaded);
        EXPECT_FALSE(kLog->Has(3, "Fail to load image")) << kLog->Dump();
        ExpectEveryViewDrawn(spkLoaded, true);
        // Saved again, the names stay.
        std::vector<char> kAgain = SaveObject(spkLoaded);
        EXPECT_EQ(kAgain.size(), kBytes.size());
        EXPECT_GE(Find(kAgain, StreamString("img8")), 0);
        EXPECT_LT(Find(kAgain, "reloc"), 0);
    }

    // A node whose images were asked for by path keeps them as paths, and
    // its stream loads while they are there.
    KxWm4::DynamicGlassesIBRNodePtr spkByPath =
        new KxWm4::DynamicGlassesIBRNode("view", kTo + "/img", ThreeAngles(), 3);
    kBytes = SaveObject(spkByPath);
    EXPECT_GE(Find(kBytes, StreamString(kTo + "/img8")), 0);
    Wm4::SwitchNodePtr spkLoaded = Wm4::DynamicCast<Wm4::SwitchNode>(LoadObject(kBytes).Get());
    ASSERT_TRUE(spkLoaded);
    ExpectEveryViewDrawn(spkLoaded, false);
    Wm4::System::RemoveDirectory((kTo + "/").c_str());
}

TEST(DynamicGlassesImages, NameListsAreBoundedByTheTableAndEachImageIsReadOnce)
{
    ViewSet kSet(2, 2, 64);
    const float afTwo[2] = {-10.0f, 10.0f};
    const std::string kCount1 = std::string("\x01\0\0\0", 4);
    const std::string kCount0 = std::string("\0\0\0\0", 4);
    const std::string kCount4 = std::string("\x04\0\0\0", 4);

    // A 1 x 1 table naming its one picture 200 times: refused.
    KxWm4::DynamicGlassesIBRNodePtr spkSingle =
        new KxWm4::DynamicGlassesIBRNode("view", "img", afTwo, 1);
    std::vector<char> kBytes = SaveObject(spkSingle);
    const std::string kNames = kCount1 + StreamString("img0") + kCount0;
    int iAt = Find(kBytes, kNames);
    ASSERT_GE(iAt, 0);
    std::string kLong;
    const int iMany = 200;
    kLong.append((const char*)&iMany, 4);
    for (int i = 0; i < iMany; i++)
    {
        kLong += StreamString("img0");
    }
    kLong += kCount0;
    std::vector<char> kHostile(kBytes.begin(), kBytes.begin() + iAt);
    kHostile.insert(kHostile.end(), kLong.begin(), kLong.end());
    kHostile.insert(kHostile.end(), kBytes.begin() + iAt + kNames.size(), kBytes.end());
    {
        LogCapture kLog;
        ImageLoadCounter kCounter;
        EXPECT_FALSE(LoadObject(kHostile));
        EXPECT_LE(kCounter.Loads(), 1);
        EXPECT_TRUE(kLog->Has(3, "200 image names")) << kLog->Dump();
    }

    // A 2 x 2 table naming one picture twice and a missing one twice: two
    // reads, one message.
    KxWm4::DynamicGlassesIBRNodePtr spkFour =
        new KxWm4::DynamicGlassesIBRNode("view", "img", afTwo, 2);
    kBytes = SaveObject(spkFour);
    const std::string kFour = kCount4 + StreamString("img0") + StreamString("img1")
        + StreamString("img2") + StreamString("img3") + kCount0;
    iAt = Find(kBytes, kFour);
    ASSERT_GE(iAt, 0);
    const std::string kRepeated = kCount4 + StreamString("img3") + StreamString("imgX")
        + StreamString("img3") + StreamString("imgX") + kCount0;
    std::memcpy(&kBytes[iAt], kRepeated.data(), kRepeated.size());
    LogCapture kLog;
    ImageLoadCounter kCounter;
    Wm4::SwitchNodePtr spkLoaded = Wm4::DynamicCast<Wm4::SwitchNode>(LoadObject(kBytes).Get());
    ASSERT_TRUE(spkLoaded);
    EXPECT_EQ(kCounter.Loads(), 2);
    EXPECT_EQ(kLog->Count(3, "Fail to load image imgX"), 1) << kLog->Dump();
    // Views 0 and 2 both show picture 3.
    Wm4::NullRenderer kRenderer(32, 32);
    Wm4::CameraPtr spkCamera = new Wm4::Camera;
    kRenderer.SetCamera(spkCamera);
    Wm4::ImagePtr spkThree = MakeViewImage(1, 1, 64, true, "expected");
    const std::vector<unsigned char> kThree(
        spkThree->GetData(), spkThree->GetData() + spkThree->GetDataSize());
    for (const Wm4::Vector2f& rkAngles : {Wm4::Vector2f(10.0f, 10.0f), Wm4::Vector2f(-10.0f, 10.0f)})
    {
        Cull(spkLoaded, RotationXZY(rkAngles.X(), rkAngles.Y()), spkCamera);
        EXPECT_EQ(TextureBytes(&kRenderer, MeshTexture(ViewOf(spkLoaded, 0))), kThree);
    }
}

}
