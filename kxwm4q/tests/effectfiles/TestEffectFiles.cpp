// Effect files applied to a scene built in code: one table row per file,
// with the lights, states, effects, controller modes and messages that
// result; then the loading rules and the malformed files.
#include "EffectFileTestSupport.h"

#include <QDomDocument>

#include <cmath>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace KxEffectFileTest;
using KxWm4::QFileEffectParser;

namespace
{

// Applies kxx effect files with QFileEffectParser to the Scene from the support header and checks
// the result. Each EffectCases row is a body that Kxx wraps in a kxx root; the table test writes
// it to fx.kxx, loads it from its own folder so messages name just fx.kxx, applies it to
// Scene.Root and hands the scene and captured log to the row's Check. Other tests cover roots that
// are not spatial, extensions and lookup, the tag and attribute tables, size and depth limits, and
// MalformedCases, whose files must fail with file and line and drop the document loaded before
// them.
[[maybe_unused]] ::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

// Name also becomes the GoogleTest parameter name through the instantiation lambda, so it must be
// unique and made of letters, digits and underscores.
struct EffectCase
{
    const char* Name;
    std::string Body;  // inside <kxx>
    std::function<void(Scene&, KxWm4Test::RecordingHandler&)> Check;
};

// GoogleTest prints parameters through this overload; printing the name alone keeps failure output
// short.
void PrintTo(const EffectCase& rkCase, std::ostream* pkOut)
{
    *pkOut << rkCase.Name;
}

const float gs_fEps = 1e-6f;

void ExpectColor(const Wm4::ColorRGB& rkColor, float fR, float fG, float fB)
{
    EXPECT_NEAR(rkColor.R(), fR, gs_fEps);
    EXPECT_NEAR(rkColor.G(), fG, gs_fEps);
    EXPECT_NEAR(rkColor.B(), fB, gs_fEps);
}

std::vector<EffectCase> EffectCases()
{
    std::vector<EffectCase> kCases;

    kCases.push_back({"LightAddedToRoot",
        "<spatial><light cmd='a'><type>LT_DIRECTIONAL</type><diffuse R='1' G='0.5'/>"
        "<specular B='0.25'/><intensity>2</intensity><direction X='0' Y='3' Z='4'/>"
        "</light></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler& rkLog) {
            // The root already holds one light, so the added light is at index 1.
            ASSERT_EQ(s.Root->GetLightQuantity(), 2);
            Wm4::Light* pkLight = s.Root->GetLight(1);
            EXPECT_EQ(pkLight->Type, Wm4::Light::LT_DIRECTIONAL);
            // Channels missing from a colour element are 0, so diffuse R=1 G=0.5 gives (1, 0.5,
            // 0).
            ExpectColor(pkLight->Diffuse, 1.0f, 0.5f, 0.0f);
            ExpectColor(pkLight->Specular, 0.0f, 0.0f, 0.25f);
            ExpectColor(pkLight->Ambient, 0.0f, 0.0f, 0.0f);
            EXPECT_FLOAT_EQ(pkLight->Intensity, 2.0f);
            // The direction (0, 3, 4) has length 5 and is stored normalised as (0, 0.6, 0.8).
            EXPECT_NEAR(pkLight->DVector.Y(), 0.6f, gs_fEps);
            EXPECT_NEAR(pkLight->DVector.Z(), 0.8f, gs_fEps);
            // The geometry below gathered the new light.
            EXPECT_EQ(s.Glasses->Lights.size(), 3u);
            EXPECT_EQ(rkLog.m_kLines.size(), 0u) << rkLog.Dump();
        }});

    kCases.push_back({"LightModifiedKeepsItsTypeAndAbsentChannels",
        "<spatial name='glasses'><light cmd='m'><type>LT_SPOT</type><diffuse G='0.9'/>"
        "</light></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler&) {
            ASSERT_EQ(s.Glasses->GetLightQuantity(), 1);
            // Modify changes the existing point light in place, and the given type LT_SPOT does
            // not replace LT_POINT.
            EXPECT_EQ(s.Glasses->GetLight(0), s.Point);
            EXPECT_EQ(s.Point->Type, Wm4::Light::LT_POINT);
            // Only G was given, so R 0.1 and B 0.3 keep their earlier values.
            ExpectColor(s.Point->Diffuse, 0.1f, 0.9f, 0.3f);
            // Normalised even without a direction element.
            EXPECT_NEAR(s.Point->DVector.Z(), -1.0f, gs_fEps);
        }});

    kCases.push_back({"LightModifyWithoutLight",
        "<spatial name='frame'><light cmd='m'><type>LT_SPOT</type></light></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler& rkLog) {
            EXPECT_EQ(s.Frame->GetLightQuantity(), 0);
            // Modify on a spatial without lights adds none and reports at level 1.
            EXPECT_TRUE(rkLog.Has(1, "Light 'LT_SPOT' not found")) << rkLog.Dump();
        }});

    // With no cmd attribute the light is changed if present, otherwise created, as this empty
    // frame shows.
    kCases.push_back({"LightModifyOrAddCreatesAndZeroDirection",
        "<spatial name='frame'><light><type>LT_SPOT</type><direction X='0' Y='0' Z='0'/>"
        "</light></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler&) {
            ASSERT_EQ(s.Frame->GetLightQuantity(), 1);
            EXPECT_EQ(s.Frame->GetLight(0)->Type, Wm4::Light::LT_SPOT);
            // A zero direction stays zero; only non-zero directions are normalised.
            EXPECT_EQ(s.Frame->GetLight(0)->DVector, Wm4::Vector3f::ZERO);
        }});

    kCases.push_back({"LightWithoutTypeCannotBeCreated",
        "<spatial name='frame'><light cmd='c'><intensity>3</intensity></light>"
        "<light cmd='a'/></spatial>"
        "<spatial name='glasses'><light cmd='c'><intensity>3</intensity></light></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler& rkLog) {
            EXPECT_EQ(s.Frame->GetLightQuantity(), 0);
            // Both the c and the a element on frame need a type to create a light, so each logs an
            // empty type.
            EXPECT_EQ(rkLog.Count(3, "Unknown light type ''"), 2) << rkLog.Dump();
            // An existing light needs no type.
            EXPECT_FLOAT_EQ(s.Point->Intensity, 3.0f);
        }});

    kCases.push_back({"LightRemoveAndUnknownType",
        "<spatial name='glasses'><light cmd='r'/><light><type>LT_LASER</type>"
        "<intensity>5</intensity></light></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler& rkLog) {
            EXPECT_EQ(s.Glasses->GetLightQuantity(), 1);
            // An unknown type stops the whole element, so intensity 5 is not applied even to the
            // existing light.
            EXPECT_FLOAT_EQ(s.Point->Intensity, 1.0f);
            // Remove is not performed: the light stays and a level 3 line says so.
            EXPECT_TRUE(rkLog.Has(3, "Remove Light : Not yet implemented"));
            EXPECT_TRUE(rkLog.Has(3, "Unknown light type 'LT_LASER'")) << rkLog.Dump();
        }});

    kCases.push_back({"ControllerRepeatSetOnEveryController",
        "<spatial name='glasses'><controller cmd='m'><repeat>RT_WRAP</repeat></controller>"
        "</spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler& rkLog) {
            EXPECT_EQ(s.Controller(0)->Repeat, Wm4::Controller::RT_WRAP);
            // The glasses hold two controllers, and modify sets the repeat mode on each.
            EXPECT_EQ(s.Controller(1)->Repeat, Wm4::Controller::RT_WRAP);
            EXPECT_EQ(rkLog.m_kLines.size(), 0u) << rkLog.Dump();
        }});

    kCases.push_back({"ControllerWithoutCommandLogsPerController",
        "<spatial name='glasses'><controller><repeat>RT_CYCLE</repeat></controller>"
        "</spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler& rkLog) {
            EXPECT_EQ(s.Controller(0)->Repeat, Wm4::Controller::RT_CLAMP);
            EXPECT_EQ(s.Controller(1)->Repeat, Wm4::Controller::RT_CLAMP);
            // An element without cmd takes c, which controllers do not support, logged once per
            // controller while repeat stays RT_CLAMP.
            EXPECT_EQ(rkLog.Count(3, "Unsupported command 'c' on controller."), 2)
                << rkLog.Dump();
        }});

    kCases.push_back({"ControllerRepeatWithoutOrWrongValue",
        "<spatial name='glasses'><controller cmd='m'><repeat/></controller>"
        "<controller cmd='m'><repeat>wrap</repeat></controller></spatial>"
        "<spatial name='frame'><controller cmd='m'><repeat>RT_WRAP</repeat></controller>"
        "</spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler& rkLog) {
            EXPECT_EQ(s.Controller(0)->Repeat, Wm4::Controller::RT_CLAMP);
            // Empty and misspelt repeat values are each logged once per controller, hence 2 and 2.
            EXPECT_EQ(rkLog.Count(2, "'controller' element 'repeat' has no value"), 2);
            EXPECT_EQ(
                rkLog.Count(2, "'controller' element 'repeat' has wrong value 'wrap'"), 2);
            // A spatial with no controllers is reported at level 2.
            EXPECT_TRUE(rkLog.Has(2, "Spatial 'frame' has no controller")) << rkLog.Dump();
        }});

    kCases.push_back({"FresnelModifyOrAddKeepsTextureSetsConstantsAndFactors",
        "<spatial name='lens'><effect name='fresnel_reflection' cmd='c'>"
        "<param0>new.png</param0><param1>0.1</param1><param2>2</param2>"
        "<param3>3.5</param3><blending><srcblend>SBF_ONE</srcblend>"
        "<dstblend>DBF_ZERO</dstblend></blending></effect></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler& rkLog) {
            // Command c on a spatial that already has a Fresnel effect changes it instead of
            // adding a second one.
            ASSERT_EQ(FindFresnel(s.Lens), s.Fresnel);
            EXPECT_EQ(CountFresnel(s.Lens), 1);
            // Under c the existing texture is kept; param0 replaces it only under m, as the next
            // row shows.
            EXPECT_EQ(s.Fresnel->GetPImageName(0, 0), "old.png");
            // param1 to param3 set Fresnel constants 0 to 2 in order.
            EXPECT_FLOAT_EQ(s.Fresnel->GetFresnelConstant(0), 0.1f);
            EXPECT_FLOAT_EQ(s.Fresnel->GetFresnelConstant(1), 2.0f);
            EXPECT_FLOAT_EQ(s.Fresnel->GetFresnelConstant(2), 3.5f);
            Wm4::AlphaState* pkBlending = s.Fresnel->GetBlending(0);
            ASSERT_NE(pkBlending, nullptr);
            EXPECT_EQ(pkBlending->SrcBlend, Wm4::AlphaState::SBF_ONE);
            EXPECT_EQ(pkBlending->DstBlend, Wm4::AlphaState::DBF_ZERO);
            EXPECT_EQ(rkLog.m_kLines.size(), 0u) << rkLog.Dump();
        }});

    kCases.push_back({"FresnelModifyReplacesTexture",
        "<spatial name='lens'><effect name='fresnel_reflection' cmd='m'>"
        "<param0>new.png</param0><param2>4</param2></effect></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler&) {
            EXPECT_EQ(s.Fresnel->GetPImageName(0, 0), "new.png");
            EXPECT_FLOAT_EQ(s.Fresnel->GetFresnelConstant(0), 0.0f);
            // param2 sets constant 1.
            EXPECT_FLOAT_EQ(s.Fresnel->GetFresnelConstant(1), 4.0f);
        }});

    kCases.push_back({"FresnelAddAndModifyOnSpatialWithout",
        "<spatial name='frame'><effect name='fresnel_reflection' cmd='m'>"
        "<param0>x.png</param0></effect></spatial>"
        "<spatial name='glasses'><effect name='fresnel_reflection' cmd='a'>"
        "<param0>env.png</param0><blending><srcblend>SBF_TWO</srcblend></blending>"
        "</effect></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler& rkLog) {
            EXPECT_EQ(s.Frame->GetEffectQuantity(), 0);
            // Modify on a spatial without a Fresnel effect reports at level 1 and adds nothing.
            EXPECT_TRUE(rkLog.Has(1, "FresnelReflectionEffect not found"));
            KxWm4::FresnelReflectionEffect* pkAdded = FindFresnel(s.Glasses);
            ASSERT_NE(pkAdded, nullptr);
            EXPECT_EQ(pkAdded->GetPImageName(0, 0), "env.png");
            // An invalid factor leaves the default of a new AlphaState and is logged at level 2,
            // while the effect is still added.
            EXPECT_EQ(pkAdded->GetBlending(0)->SrcBlend, Wm4::AlphaState().SrcBlend);
            EXPECT_TRUE(rkLog.Has(2,
                "Fresnel Reflection : 'SBF_TWO' is not a valid value for 'srcblend' ielement"))
                << rkLog.Dump();
        }});

    kCases.push_back({"FresnelRemoveAndEmptyTextureStopsEvenRemove",
        "<spatial name='lens'><effect name='fresnel_reflection' cmd='r'><param0/></effect>"
        "</spatial>"
        "<spatial name='glasses'><effect name='fresnel_reflection' cmd='a'>"
        "<param1>1</param1></effect></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler& rkLog) {
            // An empty param0 stops the element before the remove, so the lens keeps its effect.
            EXPECT_EQ(FindFresnel(s.Lens), s.Fresnel);
            EXPECT_EQ(FindFresnel(s.Glasses), nullptr);
            // A missing param0 counts as empty too, so the glasses element gives the second of the
            // 2 messages and adds nothing.
            EXPECT_EQ(rkLog.Count(2,
                          "Fresnel Reflection : element 'param0' is empty (must be texture url)"),
                2)
                << rkLog.Dump();
        }});

    kCases.push_back({"FresnelTextureClimbingOutIsRefused",
        "<spatial name='frame'><effect name='fresnel_reflection' cmd='a'>"
        "<param0>../../etc/x.png</param0></effect></spatial>"
        "<spatial name='glasses'><effect name='fresnel_reflection' cmd='a'>"
        "<param0>/data/env.png</param0></effect></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler& rkLog) {
            // A texture path with .. is refused with a level 3 message and the frame gets no
            // effect.
            EXPECT_EQ(s.Frame->GetEffectQuantity(), 0);
            ASSERT_NE(FindFresnel(s.Glasses), nullptr);
            // An absolute texture path is kept exactly as written.
            EXPECT_EQ(FindFresnel(s.Glasses)->GetPImageName(0, 0), "/data/env.png");
            EXPECT_TRUE(rkLog.Has(3, "element 'param0' has unsafe path '../../etc/x.png'"))
                << rkLog.Dump();
        }});

    kCases.push_back({"FresnelAndTexturedLightingRemoved",
        "<spatial name='lens'><effect name='fresnel_reflection' cmd='r'>"
        "<param0>any.png</param0></effect><effect name='texturedv_lighting' cmd='r'/>"
        "<effect name='texturedv_lighting' cmd='r'/></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler& rkLog) {
            // The lens ends with no effects; the second texturedv_lighting remove finds nothing
            // and logs nothing.
            EXPECT_EQ(s.Lens->GetEffectQuantity(), 0);
            EXPECT_EQ(rkLog.m_kLines.size(), 0u) << rkLog.Dump();
        }});

    kCases.push_back({"EffectNamesAndTexturedLightingCommands",
        "<spatial name='lens'><effect cmd='r'/><effect name=''/><effect name='glow'/>"
        "<effect name='texturedv_lighting'/><effect name='texturedv_lighting' cmd='a'/>"
        "</spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler& rkLog) {
            EXPECT_EQ(s.Lens->GetEffectQuantity(), 2);
            // A missing and an empty name attribute give the same message, twice.
            EXPECT_EQ(rkLog.Count(2, "'effect' element has no 'name' attribute"), 2);
            EXPECT_TRUE(rkLog.Has(2, "'effect' element has wrong value 'glow'"));
            // texturedv_lighting supports only remove: the default c and an explicit a are each
            // refused, and the lens keeps its two effects.
            EXPECT_TRUE(rkLog.Has(3, "Unsupported command 'c' on TextureVLighting."));
            EXPECT_TRUE(rkLog.Has(3, "Unsupported command 'a' on TextureVLighting."))
                << rkLog.Dump();
        }});

    kCases.push_back({"MaterialModifyOrAddChangesExisting",
        "<spatial name='glasses'><material><alpha>0.25</alpha><shininess>16</shininess>"
        "<diffuse R='0.5'/><emissive R='0.1' G='0.2' B='0.3'/></material></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler&) {
            // The existing state object is changed in place, not replaced.
            EXPECT_EQ(s.Glasses->GetGlobalState(Wm4::GlobalState::MATERIAL), s.Material);
            EXPECT_FLOAT_EQ(s.Material->Alpha, 0.25f);
            EXPECT_FLOAT_EQ(s.Material->Shininess, 16.0f);
            // Only R of diffuse was given; G and B keep 0.8, and the ambient left out keeps 0.2.
            ExpectColor(s.Material->Diffuse, 0.5f, 0.8f, 0.8f);
            ExpectColor(s.Material->Emissive, 0.1f, 0.2f, 0.3f);
            ExpectColor(s.Material->Ambient, 0.2f, 0.2f, 0.2f);
        }});

    kCases.push_back({"MaterialAddOnNodeReachesGeometryBelow",
        "<spatial name='root'><material cmd='a'><alpha>0.5</alpha></material></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler&) {
            auto* pkState = Wm4::DynamicCast<Wm4::MaterialState>(
                s.Root->GetGlobalState(Wm4::GlobalState::MATERIAL));
            ASSERT_NE(pkState, nullptr);
            EXPECT_FLOAT_EQ(pkState->Alpha, 0.5f);
            // The lens has no state of its own: it draws with the root's now.
            EXPECT_EQ(s.Lens->States[Wm4::GlobalState::MATERIAL], pkState);
            EXPECT_EQ(s.Glasses->States[Wm4::GlobalState::MATERIAL], s.Material);
        }});

    kCases.push_back({"MaterialModifyWithoutStateStillUpdates",
        "<spatial name='frame'><material cmd='m'><alpha>0.5</alpha></material></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler& rkLog) {
            EXPECT_EQ(s.Frame->GetGlobalState(Wm4::GlobalState::MATERIAL), nullptr);
            // The translate set after the scene's last update reaches World, so the geometric
            // update runs even though nothing was changed.
            EXPECT_FLOAT_EQ(s.Frame->World.GetTranslate().X(), 2.0f);
            EXPECT_EQ(rkLog.m_kLines.size(), 0u) << rkLog.Dump();
        }});

    kCases.push_back({"MaterialRemovedWithoutGeometricUpdate",
        "<spatial name='glasses'><material cmd='r'><alpha>0.1</alpha></material></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler&) {
            EXPECT_EQ(s.Glasses->GetGlobalState(Wm4::GlobalState::MATERIAL), nullptr);
            // Remove detaches the state without reading its children, so the removed object keeps
            // alpha 0.8.
            EXPECT_FLOAT_EQ(s.Material->Alpha, 0.8f);
            // Remove skips the geometric update: the translate of 3 set on the glasses has not
            // reached World.
            EXPECT_FLOAT_EQ(s.Glasses->World.GetTranslate().X(), 0.0f);
            // What the geometry draws with no longer holds the removed state.
            EXPECT_NE(s.Glasses->States[Wm4::GlobalState::MATERIAL], s.Material);
        }});

    kCases.push_back({"BlendingCreatedWithBadFactorStillEnabled",
        "<spatial name='lens'><blending><srcblend>ONE</srcblend>"
        "<dstblend>DBF_ONE</dstblend></blending></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler& rkLog) {
            auto* pkState = Wm4::DynamicCast<Wm4::AlphaState>(
                s.Lens->GetGlobalState(Wm4::GlobalState::ALPHA));
            ASSERT_NE(pkState, nullptr);
            EXPECT_TRUE(pkState->BlendEnabled);
            // The bad source factor leaves SBF_SRC_ALPHA, while blending is enabled and the good
            // destination factor applied.
            EXPECT_EQ(pkState->SrcBlend, Wm4::AlphaState::SBF_SRC_ALPHA);
            EXPECT_EQ(pkState->DstBlend, Wm4::AlphaState::DBF_ONE);
            // The new alpha state is already in the states the lens draws with.
            EXPECT_EQ(s.Lens->States[Wm4::GlobalState::ALPHA], pkState);
            EXPECT_TRUE(rkLog.Has(2, "'ONE'")) << rkLog.Dump();
        }});

    kCases.push_back({"BlendingModifyAndRemove",
        "<spatial name='lens'><blending cmd='m'><srcblend>SBF_ZERO</srcblend></blending>"
        "</spatial><spatial name='glasses'><blending cmd='a'><srcblend>SBF_ZERO</srcblend>"
        "</blending></spatial><spatial name='glasses'><blending cmd='r'/></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler&) {
            // Modify on a lens without an alpha state creates none, and the later glasses spatial
            // removes the state the earlier one added, so same-named spatials apply in document
            // order.
            EXPECT_EQ(s.Lens->GetGlobalState(Wm4::GlobalState::ALPHA), nullptr);
            EXPECT_EQ(s.Glasses->GetGlobalState(Wm4::GlobalState::ALPHA), nullptr);
        }});

    // Elements are handled by kind, light, controller, effect, material, blending, whatever their
    // order in the document.
    kCases.push_back({"KindsHandledInFixedOrder",
        "<spatial name='glasses'><blending cmd='c'><srcblend>bad</srcblend></blending>"
        "<material cmd='z'/><effect name='x'/><controller cmd='a'/><light cmd='r'/>"
        "</spatial>",
        [](Scene&, KxWm4Test::RecordingHandler& rkLog) {
            std::vector<std::string> kExpected = {"Remove Light", "Unsupported command 'a'",
                "has wrong value 'x'", "'z'", "'bad'"};
            std::vector<std::string> kSeen;
            for (const auto& rkLine : rkLog.m_kLines)
            {
                for (const std::string& rkText : kExpected)
                {
                    // A text is recorded when a line holds it and it differs from the last one
                    // recorded, so several lines from one kind count once.
                    if (rkLine.second.find(rkText) != std::string::npos
                        && (kSeen.empty() || kSeen.back() != rkText))
                    {
                        kSeen.push_back(rkText);
                    }
                }
            }
            EXPECT_EQ(kSeen, kExpected) << rkLog.Dump();
        }});

    kCases.push_back({"NamedSpatialLookups",
        "<spatial name='nobody'><material/></spatial><spatial name=''><material/></spatial>"
        "<spatial name='sun'><material/></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler& rkLog) {
            EXPECT_EQ(s.Root->GetGlobalState(Wm4::GlobalState::MATERIAL), nullptr);
            // Missing, empty and wrongly typed names each give a level 2 line and are not replaced
            // by the root, which gets no material.
            EXPECT_TRUE(rkLog.Has(2, "element 'spatial' named 'nobody' not found"));
            EXPECT_TRUE(rkLog.Has(2, "element 'spatial' has empty attribute 'name'"));
            EXPECT_TRUE(rkLog.Has(2, "element 'spatial' named 'sun' has wrong type"))
                << rkLog.Dump();
        }});

    kCases.push_back({"NumbersThatDoNotParseOrAreOutOfRangeChangeNothing",
        "<spatial name='glasses'><light cmd='m'><intensity>bright</intensity>"
        "<diffuse R='1e400' G='nan' B='0.75'/><direction X='inf'/></light>"
        "<material><alpha>1.5</alpha><shininess>-1</shininess><ambient R='x'/></material>"
        "</spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler& rkLog) {
            // Each value that does not parse or is out of range is skipped alone, so B=0.75 still
            // applies while intensity stays 1.
            EXPECT_FLOAT_EQ(s.Point->Intensity, 1.0f);
            ExpectColor(s.Point->Diffuse, 0.1f, 0.2f, 0.75f);
            EXPECT_NEAR(s.Point->DVector.Z(), -1.0f, gs_fEps);
            EXPECT_FLOAT_EQ(s.Material->Alpha, 0.8f);
            EXPECT_FLOAT_EQ(s.Material->Shininess, 1.0f);
            ExpectColor(s.Material->Ambient, 0.2f, 0.2f, 0.2f);
            // Seven: bright, 1e400 beyond float range, nan, inf, alpha 1.5 above 1, shininess -1
            // and x.
            EXPECT_EQ(rkLog.Count(2, "has wrong number"), 7) << rkLog.Dump();
            // Each says where.
            EXPECT_EQ(rkLog.Count(2, "(at fx.kxx:"), 7);
        }});

    kCases.push_back({"UnknownElementsAttributesAndCommandsAreIgnoredAndSaid",
        "<shader/><spatial name='glasses' colour='red'><light cmd='m' mode='x'>"
        "<colour R='1'/><intensity>4</intensity></light><material cmd='q'>"
        "<alpha>0.5</alpha></material></spatial>",
        [](Scene& s, KxWm4Test::RecordingHandler& rkLog) {
            // Unknown elements and attributes are skipped and logged, and their known siblings
            // still apply.
            EXPECT_FLOAT_EQ(s.Point->Intensity, 4.0f);
            // An unknown cmd value is logged, yet the material is still changed as without a
            // command.
            EXPECT_FLOAT_EQ(s.Material->Alpha, 0.5f);
            EXPECT_TRUE(rkLog.Has(2, "element 'shader' is not known inside 'kxx'"));
            EXPECT_TRUE(rkLog.Has(2, "attribute 'colour' of element 'spatial' is not known"));
            EXPECT_TRUE(rkLog.Has(2, "attribute 'mode' of element 'light' is not known"));
            EXPECT_TRUE(rkLog.Has(2, "element 'colour' is not known inside 'light'"));
            EXPECT_TRUE(rkLog.Has(2, "attribute 'cmd' of element 'material' has wrong value 'q'"))
                << rkLog.Dump();
        }});

    return kCases;
}

class EffectFileTable : public ::testing::TestWithParam<EffectCase>
{
};

TEST_P(EffectFileTable, AppliesToSceneBuiltInCode)
{
    const EffectCase& rkCase = GetParam();
    TempFolder kFolder;
    WriteFile(kFolder.File("fx.kxx"), Kxx(rkCase.Body));
    Scene kScene;
    // Moved after the last geometric update: shows which elements update.
    kScene.Frame->Local.SetTranslate(Wm4::Vector3f(2.0f, 0.0f, 0.0f));
    kScene.Glasses->Local.SetTranslate(Wm4::Vector3f(3.0f, 0.0f, 0.0f));

    // Messages name the file as it was given: loaded from its folder, the
    // name is short.
    QFileEffectParser kParser;
    {
        CurrentFolder kIn(kFolder.Path());
        // The load happens inside the scope and the working folder is restored before ApplyTo, so
        // only Load depends on it.
        ASSERT_TRUE(kParser.Load("fx.kxx", true));
    }
    // Created after the load, so it captures the apply's messages alone.
    LogCapture kLog;
    kParser.ApplyTo(kScene.Root);
    rkCase.Check(kScene, *kLog.operator->());
}

// Each row's Name becomes the test name suffix.
INSTANTIATE_TEST_SUITE_P(Files, EffectFileTable, ::testing::ValuesIn(EffectCases()),
    [](const ::testing::TestParamInfo<EffectCase>& rkInfo) { return rkInfo.param.Name; });

TEST(EffectFile, RootObjectThatIsNotSpatialAndRootElementThatIsNotKxx)
{
    TempFolder kFolder;
    WriteFile(kFolder.File("light.kxx"),
        Kxx("<spatial><material/></spatial><spatial name='sun'><material/></spatial>"));
    WriteFile(kFolder.File("other.kxx"), "<scene><spatial><material/></spatial></scene>");
    Scene kScene;
    Wm4::LightPtr spkLight = new Wm4::Light;
    spkLight->SetName("sun");

    LogCapture kLog;
    QFileEffectParser kParser(kFolder.File("light.kxx").c_str(), true);
    kParser.ApplyTo(spkLight);
    // A root that is not a Spatial gets a level 3 line naming its type.
    EXPECT_TRUE(kLog->Has(3, "Could not apply process on root object 'Wm4.Light'"));
    // The named lookup still runs and finds the light itself, which is reported as the wrong type.
    EXPECT_TRUE(kLog->Has(2, "element 'spatial' named 'sun' has wrong type")) << kLog->Dump();

    kLog->m_kLines.clear();
    ASSERT_TRUE(kParser.Load(kFolder.File("other.kxx"), true));
    // A document whose root is not kxx applies nothing and logs nothing, and neither does a null
    // object.
    kParser.ApplyTo(kScene.Root);
    kParser.ApplyTo(nullptr);
    EXPECT_EQ(kScene.Root->GetGlobalState(Wm4::GlobalState::MATERIAL), nullptr);
    EXPECT_TRUE(kLog->m_kLines.empty()) << kLog->Dump();
}

TEST(EffectFile, ExtensionsAndLookup)
{
    TempFolder kFolder;
    WriteFile(kFolder.File("upper.KXX"), Kxx("<spatial><material cmd='a'/></spatial>"));
    WriteFile(kFolder.File("plain.kxx"), Kxx("<spatial><material cmd='a'/></spatial>"));
    WriteFile(kFolder.File("data.xml"), Kxx(""));
    std::string kDotted = kFolder.Path() + "/fx.v2";
    ASSERT_EQ(mkdir(kDotted.c_str(), 0755), 0);
    WriteFile(kDotted + "/glasses.kxx", Kxx(""));

    LogCapture kLog;
    QFileEffectParser kParser;
    // Extensions are compared without case, and a missing .kxx is added.
    EXPECT_TRUE(kParser.Load(kFolder.File("upper.KXX"), true));
    EXPECT_TRUE(kParser.Load(kFolder.File("plain"), true));
    // The folder's dot is not an extension.
    EXPECT_TRUE(kParser.Load(kDotted + "/glasses", true));
    // An XML file is refused by its extension even though its content is a kxx document.
    EXPECT_FALSE(kParser.Load(kFolder.File("data.xml"), true));
    EXPECT_TRUE(kLog->Has(3, "Wrong " + kFolder.File("data.xml") + " file extension"));

    // Through the search folders; the message names the file as asked for.
    EXPECT_FALSE(kParser.Load("plain", false));
    EXPECT_TRUE(kLog->Has(3, "fail to find plain.kxx file")) << kLog->Dump();
    ASSERT_TRUE(Wm4::System::InsertDirectory(kFolder.Path().c_str()));
    EXPECT_TRUE(kParser.Load("plain", false));
    Wm4::System::RemoveDirectory(kFolder.Path().c_str());

    // A failed load leaves no document behind.
    Scene kScene;
    EXPECT_FALSE(kParser.Load(kFolder.File("missing.kxx"), true));
    EXPECT_TRUE(kLog->Has(3, "fail to open " + kFolder.File("missing.kxx") + " file"));
    // plain.kxx, loaded earlier with a material add, was dropped by the failed load, so the root
    // gets no material.
    kParser.ApplyTo(kScene.Root);
    EXPECT_EQ(kScene.Root->GetGlobalState(Wm4::GlobalState::MATERIAL), nullptr);

    // Without a name nothing is loaded, and nothing is said.
    kLog->m_kLines.clear();
    // A null or empty name loads nothing and logs nothing, and applying such a parser changes
    // nothing.
    QFileEffectParser kNone(nullptr), kEmpty("");
    kNone.ApplyTo(kScene.Root);
    kEmpty.ApplyTo(kScene.Root);
    EXPECT_TRUE(kLog->m_kLines.empty());
    EXPECT_EQ(kScene.Root->GetGlobalState(Wm4::GlobalState::MATERIAL), nullptr);

    QFileEffectParser kBased;
    EXPECT_EQ(kBased.GetBasePath(), "");
    kBased.SetBasePath("/data/images");
    // SetBasePath adds a trailing slash when it is missing and leaves an empty path empty.
    EXPECT_EQ(kBased.GetBasePath(), "/data/images/");
    kBased.SetBasePath("rel/");
    EXPECT_EQ(kBased.GetBasePath(), "rel/");
    kBased.SetBasePath("");
    EXPECT_EQ(kBased.GetBasePath(), "");
}

TEST(EffectFile, Vocabulary)
{
    // Listed in index order; diffuse, specular, ambient, srcblend, dstblend and blending each
    // appear twice because light and material or effect and spatial use separate indices.
    const char* aacTags[] = {"kxx", "ipath", "fullipath", "spatial", "inline", "light", "type",
        "ambient", "diffuse", "specular", "intensity", "direction", "controller", "repeat",
        "effect", "param0", "param1", "param2", "param3", "blending", "srcblend", "dstblend",
        "material", "diffuse", "specular", "emissive", "ambient", "alpha", "shininess",
        "blending", "srcblend", "dstblend"};
    for (int i = 0; i < QFileEffectParser::TAG_QUANTITY; i++)
    {
        EXPECT_STREQ(QFileEffectParser::ms_acTags[i], aacTags[i]) << i;
    }
    const char* aacAttributes[] = {"name", "url", "name", "cmd", "R", "G", "B", "X", "Y", "Z"};
    for (int i = 0; i < QFileEffectParser::ATTRIBUTE_QUANTITY; i++)
    {
        EXPECT_STREQ(QFileEffectParser::ms_acAttributes[i], aacAttributes[i]) << i;
    }
}

// Malformed and hostile files: each load fails with the file and the line
// in the message, and the scene stays exactly as it was.
struct MalformedCase
{
    const char* Name;
    std::string Text;
    const char* Reason;  // part of the logged reason
    int Line;            // expected line; 0 to skip
};

void PrintTo(const MalformedCase& rkCase, std::ostream* pkOut)
{
    *pkOut << rkCase.Name;
}

std::string Nested(int iDepth)
{
    std::string kText = "<kxx>\n";
    for (int i = 0; i < iDepth; i++)
    {
        kText += "<spatial>";
    }
    for (int i = 0; i < iDepth; i++)
    {
        kText += "</spatial>";
    }
    return kText + "\n</kxx>\n";
}

std::vector<MalformedCase> MalformedCases()
{
    // Entity a is 10 characters and each of b to j repeats the one before ten times, so j would be
    // 10 to the 10th characters; the DOCTYPE is refused first.
    std::string kLaughs = "<?xml version='1.0'?>\n<!DOCTYPE kxx [\n<!ENTITY a 'aaaaaaaaaa'>\n";
    for (int i = 1; i < 10; i++)
    {
        kLaughs += "<!ENTITY " + std::string(1, (char)('a' + i)) + " '";
        for (int j = 0; j < 10; j++)
        {
            kLaughs += "&" + std::string(1, (char)('a' + i - 1)) + ";";
        }
        kLaughs += "'>\n";
    }
    kLaughs += "]>\n<kxx><spatial><light><type>&j;</type></light></spatial></kxx>\n";

    return {
        {"Empty", "", "", 0},
        {"Truncated", "<kxx>\n<spatial name='glasses'>\n<material><alpha>0.1</alpha>", "", 0},
        {"Mismatched", "<kxx>\n<spatial>\n<material></light>\n</spatial></kxx>", "", 3},
        {"TwoRoots", "<kxx/>\n<kxx><spatial><material/></spatial></kxx>", "", 2},
        {"BadCharacter", "<kxx>\n<spatial>\x01</spatial></kxx>", "", 2},
        {"UnquotedAttribute", "<kxx>\n\n<spatial name=glasses/></kxx>", "", 3},
        {"EntityExpansion", kLaughs, "document type", 0},
        {"ExternalEntity",
            "<!DOCTYPE kxx [<!ENTITY x SYSTEM 'file:///etc/passwd'>]>\n<kxx>&x;</kxx>",
            "document type", 0},
        {"DeepNesting", Nested(100000), "nested deeper", 2},
        {"JustTooDeep", Nested(32), "nested deeper", 2},
        {"Binary", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11), "", 0},
    };
}

class MalformedEffectFile : public ::testing::TestWithParam<MalformedCase>
{
};

TEST_P(MalformedEffectFile, FailsWithFileAndLineAndLeavesSceneAlone)
{
    const MalformedCase& rkCase = GetParam();
    TempFolder kFolder;
    WriteFile(kFolder.File("good.kxx"), Kxx("<spatial><material cmd='a'/></spatial>"));
    WriteFile(kFolder.File("bad.kxx"), rkCase.Text);
    Scene kScene;
    std::string kBefore = KxWm4Test::ReadFile(kFolder.File("bad.kxx"));

    LogCapture kLog;
    // good.kxx is loaded first so the test can show the failed load discards it.
    QFileEffectParser kParser(kFolder.File("good.kxx").c_str(), true);
    EXPECT_FALSE(kParser.Load(kFolder.File("bad.kxx"), true));
    ASSERT_TRUE(kLog->Has(3, "fail to parse " + kFolder.File("bad.kxx") + " file (line"))
        << kLog->Dump();
    EXPECT_TRUE(kLog->Has(3, rkCase.Reason)) << kLog->Dump();
    if (rkCase.Line > 0)
    {
        EXPECT_TRUE(kLog->Has(3, "(line " + std::to_string(rkCase.Line) + ","))
            << kLog->Dump();
    }
    // The good document was dropped with the failed load.
    kParser.ApplyTo(kScene.Root);
    EXPECT_EQ(kScene.Root->GetGlobalState(Wm4::GlobalState::MATERIAL), nullptr);
    // The root keeps exactly its one light, so nothing from either file reached the scene.
    EXPECT_EQ(kScene.Root->GetLightQuantity(), 1);
}

INSTANTIATE_TEST_SUITE_P(Files, MalformedEffectFile, ::testing::ValuesIn(MalformedCases()),
    [](const ::testing::TestParamInfo<MalformedCase>& rkInfo) { return rkInfo.param.Name; });

TEST(EffectFile, DepthLimitLeavesRealFilesAlone)
{
    TempFolder kFolder;
    // 32 levels with kxx load, one fewer than the JustTooDeep case that is refused.
    WriteFile(kFolder.File("deep.kxx"), Nested(31));
    QFileEffectParser kParser;
    EXPECT_TRUE(kParser.Load(kFolder.File("deep.kxx"), true));
}

TEST(EffectFile, NamedPipeFolderAndOversizedFileAreRefused)
{
    TempFolder kFolder;
    ASSERT_EQ(mkfifo(kFolder.File("pipe.kxx").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(kFolder.File("folder.kxx").c_str(), 0755), 0);
    // More than 9 MiB of spaces, refused by size with a larger than message.
    std::string kHuge = "<kxx>" + std::string(9 * 1024 * 1024, ' ') + "</kxx>";
    WriteFile(kFolder.File("huge.kxx"), kHuge);

    LogCapture kLog;
    QFileEffectParser kParser;
    // Would block on open if the pipe were opened for reading normally.
    EXPECT_FALSE(kParser.Load(kFolder.File("pipe.kxx"), true));
    EXPECT_FALSE(kParser.Load(kFolder.File("folder.kxx"), true));
    // The pipe and the folder both fail as not a regular file.
    EXPECT_EQ(kLog->Count(3, "not a regular file"), 2) << kLog->Dump();
    EXPECT_FALSE(kParser.Load(kFolder.File("huge.kxx"), true));
    EXPECT_TRUE(kLog->Has(3, "larger than")) << kLog->Dump();

    ASSERT_TRUE(Wm4::System::InsertDirectory(kFolder.Path().c_str()));
    // Through the search folders neither counts as found, so both give fail to find instead;
    // folder gets .kxx added to its name.
    EXPECT_FALSE(kParser.Load("pipe.kxx", false));
    EXPECT_FALSE(kParser.Load("folder", false));
    Wm4::System::RemoveDirectory(kFolder.Path().c_str());
    EXPECT_TRUE(kLog->Has(3, "fail to find pipe.kxx file"));
    EXPECT_TRUE(kLog->Has(3, "fail to find folder.kxx file")) << kLog->Dump();
}

}
