// Fuzz target: effect files (".kxx"). The input is written as an effect file
// in the scratch folder, loaded and applied to a small scene (a node with a
// light and states, a skinned textured mesh named "glasses", a switch node);
// the scene is then updated, culled, drawn and saved as a caller would.
#include "KxFuzzQt.h"

#include "KxQFileEffectParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aucData, size_t uiSize)
{
    KxFuzz::StartQtExtension();
    const std::string kFile = KxFuzz::ScratchFolder::Write("fx.kxx", aucData, uiSize);
    KxWm4::QFileEffectParser kParser;
    if (!kParser.Load(kFile, true))
    {
        return 0;
    }
    Wm4::ObjectPtr spkScene = KxFuzz::MakeSeedScene(1);
    kParser.ApplyTo(spkScene);
    Wm4::Stream kStream;
    kStream.Insert(spkScene);
    KxFuzz::ExerciseStream(kStream, false);
    return 0;
}

extern "C" void KxFuzzWriteSeeds(const char* acFolder)
{
    const char* const aacSeeds[][2] = {
        {"seed-light-material.kxx",
            "<kxx><spatial name='root'><light cmd='c'><type>LT_DIRECTIONAL</type>"
            "<diffuse R='1' G='0.5' B='0.25'/><direction X='0' Y='0' Z='-1'/>"
            "<intensity>2</intensity></light></spatial>"
            "<spatial name='glasses'><material cmd='c'><alpha>0.5</alpha>"
            "<diffuse R='1' G='1' B='1'/><shininess>8</shininess></material>"
            "<blending cmd='c'><srcblend>SBF_SRC_ALPHA</srcblend>"
            "<dstblend>DBF_ONE_MINUS_SRC_ALPHA</dstblend></blending></spatial></kxx>"},
        {"seed-effects.kxx",
            "<kxx><ipath>textures</ipath><fullipath>/nonexistent/images</fullipath>"
            "<spatial name='glasses'><controller cmd='m'><repeat>RT_WRAP</repeat></controller>"
            "<effect name='fresnel_reflection' cmd='c'><param0>env.png</param0>"
            "<param1>0.1</param1><blending><srcblend>SBF_ONE</srcblend></blending></effect>"
            "</spatial><spatial><effect name='texturedv_lighting' cmd='a'>"
            "<param0>img</param0></effect></spatial></kxx>"},
        {"seed-remove-include.kxx",
            "<kxx><spatial name='glasses'><inline url='fx.kxx'/><material cmd='r'/>"
            "<blending cmd='r'/><light cmd='r'/></spatial></kxx>"},
    };
    for (const auto& rkSeed : aacSeeds)
    {
        KxFuzz::WriteSeed(acFolder, rkSeed[0], rkSeed[1]);
    }
}
