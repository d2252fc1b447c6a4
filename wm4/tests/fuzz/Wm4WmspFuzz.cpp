// Fuzz target: ".wmsp" program texts. The first byte picks the comment
// character ('#', '/', ';' or none); a parsed program has its records
// looked up by index and by name, as the renderer does when it binds it.
#include "FuzzSupport.h"

#include "Wm4Program.h"
#include "Wm4WmspParser.h"

#include <fstream>
#include <iterator>

namespace
{

class FuzzProgram : public Wm4::Program
{
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aucData, size_t uiSize)
{
    static const char s_acComment[4] = {'#', '/', ';', 0};
    const char cComment = s_acComment[KxFuzz::TakeSelector(aucData, uiSize) % 4];
    FuzzProgram kProgram;
    std::string kError;
    if (!Wm4::WmspParser::Parse(reinterpret_cast<const char*>(aucData), uiSize, cComment,
            &kProgram, &kError))
    {
        // Without a comment character nothing is parsed.
        KX_FUZZ_CHECK(kError.rfind("line ", 0) == 0 || cComment == 0);
        KX_FUZZ_CHECK(kProgram.GetProgramText().empty());
        return 0;
    }
    // Program lines keep their text; a last line gets its end of line.
    KX_FUZZ_CHECK(kProgram.GetProgramText().size() <= uiSize + 1);
    for (int i = 0; i < kProgram.GetRendererConstantQuantity(); i++)
    {
        KX_FUZZ_CHECK(kProgram.GetRendererConstant(i) != nullptr);
    }
    for (int i = 0; i < kProgram.GetNumericalConstantQuantity(); i++)
    {
        KX_FUZZ_CHECK(kProgram.GetNumericalConstant(i) != nullptr);
    }
    for (int i = 0; i < kProgram.GetUserConstantQuantity(); i++)
    {
        const Wm4::UserConstant* pkConstant = kProgram.GetUserConstant(i);
        KX_FUZZ_CHECK(pkConstant != nullptr);
        KX_FUZZ_CHECK(kProgram.GetUserConstant(pkConstant->GetName()) != nullptr);
        KX_FUZZ_CHECK(kProgram.GetUserConstantIndex(pkConstant->GetName()) >= 0);
    }
    for (int i = 0; i < kProgram.GetSamplerInformationQuantity(); i++)
    {
        const Wm4::SamplerInformation* pkSampler = kProgram.GetSamplerInformation(i);
        KX_FUZZ_CHECK(pkSampler != nullptr);
        KX_FUZZ_CHECK(kProgram.GetSamplerInformation(pkSampler->GetName()) != nullptr);
    }
    kProgram.GetInputAttributes().GetChannelQuantity();
    kProgram.GetOutputAttributes().GetChannelQuantity();
    return 0;
}

// The seeds are shipped programs, with '#' comments (selector 0).
extern "C" void KxFuzzWriteSeeds(const char* acFolder)
{
    const char* const aacNames[] = {"v_Texture.ogl.wmsp", "p_Texture.ogl.wmsp",
        "v_IBR3.ogl.wmsp", "p_FresnelReflection.ogl.wmsp", "v_L1a.ogl.wmsp"};
    for (const char* acName : aacNames)
    {
        std::ifstream kIn(std::string(KX_WMSP_DATA_DIR) + "/" + acName, std::ios::binary);
        if (!kIn)
        {
            continue;
        }
        std::string kText((std::istreambuf_iterator<char>(kIn)), std::istreambuf_iterator<char>());
        KxFuzz::WriteSeed(acFolder, std::string("seed-") + acName, std::string(1, '\0') + kText);
    }
}
