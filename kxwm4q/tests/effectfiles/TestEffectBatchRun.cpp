// A batch of three records run with an OpenGL renderer on an X display: the
// two good results load back with the effects applied, the record whose
// model is missing is reported and writes nothing; then the same batch
// through its file.
#include "EffectFileTestSupport.h"

#include "KxQFileEffectBatch.h"

#include "Wm4QtGLRenderer.h"
#include "Wm4RendererMgr.h"

#include <QFileInfo>

#include <memory>
#include <sys/stat.h>

using namespace KxEffectFileTest;
using KxWm4::QFileEffectBatch;
using KxWm4::QFileEffectParser;

namespace
{

// Runs QFileEffectBatch with a real QtGLRenderer, whose construction gives Process the 3D window
// it requires. The fixture writes gold.kxx, fx/silver.kxx that inlines fx/common.kxx, and two
// models; MakeBatch builds the same three records for both tests. CheckGold and CheckSilver load a
// result and compare each value its effect file sets, so the direct run and the run through a
// saved batch file must give identical models.
[[maybe_unused]] ::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

class EffectBatchRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        using Wm4::FrameBuffer;
        // A 64 by 64 RGBA framebuffer with 24-bit depth, 8-bit stencil and double buffering,
        // created without a parent widget.
        m_spkRenderer.reset(new Wm4::QtGLRenderer(nullptr, FrameBuffer::FT_FORMAT_RGBA,
            FrameBuffer::DT_DEPTH_24, FrameBuffer::ST_STENCIL_8, FrameBuffer::BT_BUFFERED_DOUBLE,
            FrameBuffer::MT_SAMPLING_NONE, 64, 64));
        m_spkRenderer->Activate();

        const std::string& rkBase = m_kFolder.Path();
        // fx and frames hold the second effect file and the second model, so records can name
        // paths below the base folder.
        ASSERT_EQ(mkdir((rkBase + "/fx").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((rkBase + "/frames").c_str(), 0755), 0);
        // Gold: a Fresnel lens with its blending, a light and a transparent
        // material on the glasses.
        WriteFile(rkBase + "/gold.kxx",
            Kxx("<spatial name='lens'><effect name='fresnel_reflection' cmd='a'>"
                "<param0>gold_env.png</param0><param1>0.2</param1><param2>0.7</param2>"
                "<param3>5</param3><blending><srcblend>SBF_ONE</srcblend>"
                "<dstblend>DBF_ONE</dstblend></blending></effect>"
                "<blending cmd='a'><srcblend>SBF_SRC_ALPHA</srcblend>"
                "<dstblend>DBF_ONE_MINUS_SRC_ALPHA</dstblend></blending></spatial>"
                "<spatial name='glasses'><light cmd='a'><type>LT_DIRECTIONAL</type>"
                "<diffuse R='1' G='0.9' B='0.8'/><direction Z='-2'/></light>"
                "<material cmd='a'><alpha>0.6</alpha></material></spatial>"));
        // Silver includes a shared file found beside it.
        WriteFile(rkBase + "/fx/silver.kxx",
            Kxx("<fullipath>" + rkBase + "/fx</fullipath>"
                "<spatial name='lens'><inline url='common.kxx'/>"
                "<effect name='fresnel_reflection'><param0>silver_env.png</param0>"
                "<param1>0.05</param1></effect></spatial>"));
        WriteFile(rkBase + "/fx/common.kxx",
            Kxx("<spatial><material><shininess>32</shininess></material></spatial>"));

        // The name given to MakeModel becomes the model's name, which the checks compare to tell
        // the two results apart.
        ASSERT_TRUE(SaveModel(rkBase + "/head.wmof", {MakeModel("head")}));
        ASSERT_TRUE(SaveModel(rkBase + "/frames/frame.kxof", {MakeModel("frame")}));
    }

    std::string File(const std::string& rkName) const { return m_kFolder.File(rkName); }
    QString Base() const { return QString::fromStdString(m_kFolder.Path()); }

    // The first record takes the default destination kxxbatch_head.wmof, the second names a model
    // that does not exist, and the third writes to frames/silver.wmof.
    QFileEffectBatch MakeBatch() const
    {
        QFileEffectBatch kBatch;
        kBatch.Add(Record(Base(), "gold.kxx", "head.wmof", ""));
        kBatch.Add(Record(Base(), "gold.kxx", "missing.wmof", ""));
        kBatch.Add(Record(Base(), "fx/silver.kxx", "frames/frame.kxof", "frames/silver.wmof"));
        return kBatch;
    }

    // The gold result: Fresnel lens with blending, directional light and
    // material on the glasses.
    static void CheckGold(const Wm4::ObjectPtr& rkModel)
    {
        ASSERT_TRUE(rkModel);
        EXPECT_EQ(rkModel->GetName(), "head");
        auto* pkLens = Wm4::DynamicCast<Wm4::Spatial>(rkModel->GetObjectByName("lens"));
        auto* pkGlasses = Wm4::DynamicCast<Wm4::Spatial>(rkModel->GetObjectByName("glasses"));
        ASSERT_TRUE(pkLens && pkGlasses);
        KxWm4::FresnelReflectionEffect* pkFresnel = FindFresnel(pkLens);
        ASSERT_NE(pkFresnel, nullptr);
        EXPECT_EQ(pkFresnel->GetPImageName(0, 0), "gold_env.png");
        EXPECT_FLOAT_EQ(pkFresnel->GetFresnelConstant(0), 0.2f);
        EXPECT_FLOAT_EQ(pkFresnel->GetFresnelConstant(1), 0.7f);
        EXPECT_FLOAT_EQ(pkFresnel->GetFresnelConstant(2), 5.0f);
        // The blending nested inside the effect sets the Fresnel pass's own factors, separate from
        // the lens's alpha state checked below.
        EXPECT_EQ(pkFresnel->GetBlending(0)->SrcBlend, Wm4::AlphaState::SBF_ONE);
        EXPECT_EQ(pkFresnel->GetBlending(0)->DstBlend, Wm4::AlphaState::DBF_ONE);
        auto* pkAlpha =
            Wm4::DynamicCast<Wm4::AlphaState>(pkLens->GetGlobalState(Wm4::GlobalState::ALPHA));
        ASSERT_NE(pkAlpha, nullptr);
        EXPECT_TRUE(pkAlpha->BlendEnabled);
        EXPECT_EQ(pkAlpha->DstBlend, Wm4::AlphaState::DBF_ONE_MINUS_SRC_ALPHA);
        ASSERT_EQ(pkGlasses->GetLightQuantity(), 1);
        Wm4::Light* pkLight = pkGlasses->GetLight(0);
        EXPECT_EQ(pkLight->Type, Wm4::Light::LT_DIRECTIONAL);
        EXPECT_FLOAT_EQ(pkLight->Diffuse.G(), 0.9f);
        // The direction Z='-2' is stored normalised, as -1.
        EXPECT_FLOAT_EQ(pkLight->DVector.Z(), -1.0f);
        auto* pkMaterial = Wm4::DynamicCast<Wm4::MaterialState>(
            pkGlasses->GetGlobalState(Wm4::GlobalState::MATERIAL));
        ASSERT_NE(pkMaterial, nullptr);
        EXPECT_FLOAT_EQ(pkMaterial->Alpha, 0.6f);
    }

    static void CheckSilver(const Wm4::ObjectPtr& rkModel)
    {
        ASSERT_TRUE(rkModel);
        EXPECT_EQ(rkModel->GetName(), "frame");
        auto* pkLens = Wm4::DynamicCast<Wm4::Spatial>(rkModel->GetObjectByName("lens"));
        ASSERT_NE(pkLens, nullptr);
        KxWm4::FresnelReflectionEffect* pkFresnel = FindFresnel(pkLens);
        ASSERT_NE(pkFresnel, nullptr);
        // Values set directly in silver.kxx.
        EXPECT_EQ(pkFresnel->GetPImageName(0, 0), "silver_env.png");
        EXPECT_FLOAT_EQ(pkFresnel->GetFresnelConstant(0), 0.05f);
        auto* pkMaterial = Wm4::DynamicCast<Wm4::MaterialState>(
            pkLens->GetGlobalState(Wm4::GlobalState::MATERIAL));
        ASSERT_NE(pkMaterial, nullptr);
        // Shininess 32 comes only from common.kxx, so this checks that the inline url was found in
        // the fx folder named by fullipath.
        EXPECT_FLOAT_EQ(pkMaterial->Shininess, 32.0f);
    }

    TempFolder m_kFolder;
    std::unique_ptr<Wm4::QtGLRenderer> m_spkRenderer;
};

TEST_F(EffectBatchRun, ThreeRecordsOneWithMissingModel)
{
    // Exactly one renderer is registered, the fixture's.
    ASSERT_EQ(Wm4::RendererMgr::Get().GetQuantity(), 1);
    QFileEffectBatch kBatch = MakeBatch();
    std::vector<std::string> kBefore = SearchFolders();

    LogCapture kLog;
    EXPECT_FALSE(kBatch.Process());
    // Running the batch must leave the Wm4 search list unchanged.
    EXPECT_EQ(SearchFolders(), kBefore);

    CheckGold(LoadModel(File("kxxbatch_head.wmof")));
    CheckSilver(LoadModel(File("frames/silver.wmof")));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(File("kxxbatch_missing.wmof"))));

    EXPECT_EQ(kLog->Count(1, "KXX batch"), 2);
    EXPECT_EQ(kLog->Count(3, "Fail to apply batch"), 1);
    // The failed record is reported with its defaulted destination, so the default name is worked
    // out before the model is loaded.
    EXPECT_TRUE(kLog->Has(3, "Fail to apply batch\n- [" + m_kFolder.Path()
                                 + "]\n- [gold.kxx]\n- [missing.wmof]\n- [kxxbatch_missing.wmof]"))
        << kLog->Dump();
    // The sources are only read.
    Wm4::ObjectPtr spkSource = LoadModel(File("head.wmof"));
    ASSERT_TRUE(spkSource);
    auto* pkLens = Wm4::DynamicCast<Wm4::Spatial>(spkSource->GetObjectByName("lens"));
    ASSERT_NE(pkLens, nullptr);
    // The source model gained no effects, so the results were built from copies of it.
    EXPECT_EQ(pkLens->GetEffectQuantity(), 0);
}

TEST_F(EffectBatchRun, BatchFileRoundTripRunsTheSame)
{
    QFileEffectBatch kBatch = MakeBatch();
    ASSERT_TRUE(kBatch.Save(File("batch.xml")));
    // The constructor taking a name and the flag loads the file at once.
    QFileEffectBatch kLoaded(File("batch.xml").c_str(), true);
    ASSERT_EQ(kLoaded.GetQuantity(), 3);
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(kLoaded.Get(i).sPath, kBatch.Get(i).sPath);
        EXPECT_EQ(kLoaded.Get(i).sEffect, kBatch.Get(i).sEffect);
        EXPECT_EQ(kLoaded.Get(i).sSrc, kBatch.Get(i).sSrc);
        EXPECT_EQ(kLoaded.Get(i).sDst, kBatch.Get(i).sDst);
    }

    // Through the search folders, by name without extension.
    ASSERT_TRUE(Wm4::System::InsertDirectory(m_kFolder.Path().c_str()));
    LogCapture kLog;
    // Found by name without extension through the search folders; false because the missing-model
    // record fails again.
    EXPECT_FALSE(QFileEffectParser::Batch("batch", false));
    Wm4::System::RemoveDirectory(m_kFolder.Path().c_str());
    // The same two successes and one failure as the direct run.
    EXPECT_EQ(kLog->Count(1, "KXX batch"), 2);
    EXPECT_EQ(kLog->Count(3, "Fail to apply batch"), 1);
    CheckGold(LoadModel(File("kxxbatch_head.wmof")));
    CheckSilver(LoadModel(File("frames/silver.wmof")));
}

}
