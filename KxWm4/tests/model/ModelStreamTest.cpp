// Models through the stream: wmof, kxof and text saves, kxo text meshes,
// the extension and search rules, malformed files and FixSkinTree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KxMesher.h"
#include "KxModelStream.h"
#include "KxWm4TestSupport.h"
#include "Wm4IndexBuffer.h"
#include "Wm4Main.h"
#include "Wm4Node.h"
#include "Wm4SkinController.h"
#include "Wm4StreamVersion.h"
#include "Wm4System.h"
#include "Wm4TriMesh.h"
#include "Wm4VertexBuffer.h"

using namespace KxWm4Test;
using KxWm4::ModelStream;

namespace
{

// Registering the environment while statics are set up makes gtest run its set-up before the first
// test and its tear-down after the last; the variable exists only to force that call, and
// TextMeshesNeedTheEngine below stops and restarts Wm4::Main itself.
[[maybe_unused]] ::testing::Environment* const gs_pkEngine =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Reaches the in-memory kxo reader.
class TextStream : public ModelStream
{
public:
    using ModelStream::Load_KXO;
};

// Each tf line pairs a triangle index with three indices into the tv block, in the same order as
// kFaces in MakeScene, and every line ends in CR LF, since a text with bare LF is refused with a
// "CR LF" message in the malformed-file cases.
const char* const gs_acQuadKxo =
    "kxo quad\r\n"
    "v {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n1 1 0\r\n}\r\n"
    "f {\r\n0 1 2\r\n2 1 3\r\n}\r\n"
    "tv {\r\n0 0\r\n1 0\r\n0 1\r\n1 1\r\n}\r\n"
    "tf {\r\n0 0 1 2\r\n1 2 1 3\r\n}\r\n";

// A small scene: a named root with a transformed textured mesh and a bone.
Wm4::Node* MakeScene()
{
    // Builds a root with a translation, a mesh child, and a bone child with no transform, so the
    // round trips check names, transforms and child order at two levels.
    Wm4::Node* pkRoot = new Wm4::Node;
    pkRoot->SetName("root");
    pkRoot->Local.SetTranslate(Wm4::Vector3f(1.0f, 2.0f, 3.0f));

    std::vector<Wm4::Vector3f> kPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.5f}};
    std::vector<Wm4::Vector3i> kTriangles = {{0, 1, 2}, {2, 1, 3}};
    std::vector<Wm4::Vector2f> kTCoords = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5f, 0.25f}};
    // Each row is (triangle, three texture indices): triangle 1 starts at texture coordinate 4, so
    // position 2 carries (0, 1) in triangle 0 but (0.5, 0.25) in triangle 1, and the mesher must
    // keep both.
    std::vector<Wm4::Vector4i> kFaces = {{0, 0, 1, 2}, {1, 4, 1, 3}};
    Wm4::TriMesh* pkMesh =
        KxWm4::Mesher(true).ComputeTriMeshPTtoPNT(kPositions, kTriangles, kTCoords, kFaces);
    pkMesh->SetName("glasses");
    // A rotation of 0.5 radians about z plus a scale of 2 gives the child a transform with no
    // identity part, so a lossy save of rotation or scale fails the Local comparison.
    pkMesh->Local.SetRotate(Wm4::Matrix3f(Wm4::Vector3f(0, 0, 1), 0.5f));
    pkMesh->Local.SetUniformScale(2.0f);
    pkRoot->AttachChild(pkMesh);

    Wm4::Node* pkBone = new Wm4::Node;
    pkBone->SetName("bone");
    pkRoot->AttachChild(pkBone);
    return pkRoot;
}

// Counts and channel totals are asserted before the loops so a mismatched pair stops the test
// instead of reading past the shorter buffer; every value is compared exactly, so a save must keep
// the floats bit for bit.
void ExpectSameMesh(const Wm4::TriMesh* pkA, const Wm4::TriMesh* pkB)
{
    ASSERT_NE(nullptr, pkA);
    ASSERT_NE(nullptr, pkB);
    const Wm4::VertexBuffer* pkVA = pkA->VBuffer;
    const Wm4::VertexBuffer* pkVB = pkB->VBuffer;
    ASSERT_EQ(pkVA->GetVertexQuantity(), pkVB->GetVertexQuantity());
    ASSERT_EQ(pkVA->GetAttributes().GetChannelQuantity(),
        pkVB->GetAttributes().GetChannelQuantity());
    EXPECT_EQ(pkVA->GetAttributes().GetNChannels(), pkVB->GetAttributes().GetNChannels());
    EXPECT_EQ(pkVA->GetAttributes().GetTChannels(0), pkVB->GetAttributes().GetTChannels(0));
    for (int i = 0; i < pkVA->GetVertexQuantity(); i++)
    {
        EXPECT_EQ(pkVA->Position3(i), pkVB->Position3(i)) << i;
        // Normals and texture coordinates are checked only when A has them; the equal channel
        // counts asserted above make B agree.
        if (pkVA->GetAttributes().HasNormal())
        {
            EXPECT_EQ(pkVA->Normal3(i), pkVB->Normal3(i)) << i;
        }
        if (pkVA->GetAttributes().HasTCoord(0))
        {
            EXPECT_EQ(pkVA->TCoord2(0, i), pkVB->TCoord2(0, i)) << i;
        }
    }
    const Wm4::IndexBuffer* pkIA = pkA->IBuffer;
    const Wm4::IndexBuffer* pkIB = pkB->IBuffer;
    ASSERT_EQ(pkIA->GetIndexQuantity(), pkIB->GetIndexQuantity());
    // B's range is as long as A's because the index counts were asserted equal just before.
    EXPECT_TRUE(std::equal(pkIA->GetData(), pkIA->GetData() + pkIA->GetIndexQuantity(),
        pkIB->GetData()));
}

// Compares the root and its direct children only; below a child, only a mesh's buffers are
// compared, and nothing deeper.
void ExpectSameScene(Wm4::Node* pkA, Wm4::Object* pkLoaded)
{
    Wm4::Node* pkB = Wm4::DynamicCast<Wm4::Node>(pkLoaded);
    ASSERT_NE(nullptr, pkB);
    EXPECT_EQ(pkA->GetName(), pkB->GetName());
    EXPECT_TRUE(pkA->Local == pkB->Local);
    ASSERT_EQ(pkA->GetQuantity(), pkB->GetQuantity());
    for (int i = 0; i < pkA->GetQuantity(); i++)
    {
        Wm4::Spatial* pkChildA = pkA->GetChild(i);
        Wm4::Spatial* pkChildB = pkB->GetChild(i);
        ASSERT_NE(nullptr, pkChildB);
        EXPECT_TRUE(pkChildA->GetType().IsExactly(pkChildB->GetType()));
        EXPECT_EQ(pkChildA->GetName(), pkChildB->GetName());
        EXPECT_TRUE(pkChildA->Local == pkChildB->Local);
        if (Wm4::TriMesh* pkMeshA = Wm4::DynamicCast<Wm4::TriMesh>(pkChildA))
        {
            ExpectSameMesh(pkMeshA, Wm4::DynamicCast<Wm4::TriMesh>(pkChildB));
        }
    }
}

}

TEST(ModelStream, FormatLists)
{
    // Reading takes kxo but not txt, and writing takes txt but not kxo, which is why a save to
    // scene.kxo is refused further down.
    EXPECT_EQ(std::string("wmof,") + Wm4::KXOFVersion::EXT + ",kxo",
        ModelStream::GetSupportedReadingFormats());
    EXPECT_EQ(std::string("wmof,txt,") + Wm4::KXOFVersion::EXT,
        ModelStream::GetSupportedWritingFormats());
}

TEST(ModelStream, SceneBuiltInCodeRoundTrips)
{
    TempFolder kFolder;
    Wm4::Pointer<Wm4::Node> spkScene = MakeScene();
    ModelStream kOut;
    ASSERT_TRUE(kOut.Insert(spkScene));

    // The upper-case WMOF pass checks that the extension is matched without regard to case; every
    // pass saves the same stream and loads it back with no search.
    for (const std::string kExtension : {"wmof", Wm4::KXOFVersion::EXT, "WMOF"})
    {
        SCOPED_TRACE(kExtension);
        const std::string kFile = kFolder.File("scene." + kExtension);
        ASSERT_TRUE(kOut.Save(kFile.c_str()));
        ModelStream kIn;
        ASSERT_TRUE(kIn.Load(kFile.c_str(), true));
        ASSERT_EQ(1, kIn.GetObjectCount());
        ExpectSameScene(spkScene, kIn.GetObjectAt(0));
    }

    // The two scene formats carry different headers.
    EXPECT_NE(ReadFile(kFolder.File("scene.wmof")).substr(0, 8),
        ReadFile(kFolder.File(std::string("scene.") + Wm4::KXOFVersion::EXT)).substr(0, 8));

    // The text dump names the objects.
    ASSERT_TRUE(kOut.Save(kFolder.File("scene.txt").c_str()));
    const std::string kText = ReadFile(kFolder.File("scene.txt"));
    EXPECT_NE(std::string::npos, kText.find("root"));
    EXPECT_NE(std::string::npos, kText.find("glasses"));
    EXPECT_NE(std::string::npos, kText.find("bone"));

    // Other extensions are refused and write nothing.
    for (const char* acName : {"scene.kxo", "scene.obj", "scene", "scene."})
    {
        // A fresh capture for each name means the level-3 message checked belongs to that save
        // alone.
        LogCapture kLog;
        EXPECT_FALSE(kOut.Save(kFolder.File(acName).c_str())) << acName;
        EXPECT_FALSE(std::filesystem::exists(kFolder.File(acName))) << acName;
        EXPECT_TRUE(kLog->Has(3, "Unknown file format")) << acName;
    }
    // A null file name is refused as well.
    EXPECT_FALSE(kOut.Save(nullptr));
}

TEST(ModelStream, ReadsTextMeshes)
{
    TempFolder kFolder;
    // The upper-case extension is still read as a text mesh, with no search.
    WriteFile(kFolder.File("quad.KXO"), gs_acQuadKxo);
    ModelStream kStream;
    ASSERT_TRUE(kStream.Load(kFolder.File("quad.KXO").c_str(), true));
    ASSERT_EQ(1, kStream.GetObjectCount());
    Wm4::TriMesh* pkMesh = Wm4::DynamicCast<Wm4::TriMesh>(kStream.GetObjectAt(0));
    ASSERT_NE(nullptr, pkMesh);
    const Wm4::VertexBuffer* pkVBuffer = pkMesh->VBuffer;
    EXPECT_EQ(4, pkVBuffer->GetVertexQuantity());
    // Two floats per coordinate in unit 0, and no normals, since the text carries none.
    EXPECT_EQ(2, pkVBuffer->GetAttributes().GetTChannels(0));
    EXPECT_FALSE(pkVBuffer->GetAttributes().HasNormal());
    EXPECT_EQ(Wm4::Vector2f(1, 1), pkVBuffer->TCoord2(0, 3));
    EXPECT_EQ(6, pkMesh->IBuffer->GetIndexQuantity());

    // Texture coordinates without texture faces: no texture unit.
    TextStream kText;
    // A tv block with no tf block gives no texture unit, and only the three positions become
    // vertices.
    std::string kNoFaces =
        "v {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n}\r\nf {\r\n0 1 2\r\n}\r\ntv {\r\n0 0\r\n}\r\n";
    // Load_KXO takes a buffer and its length, not a null-terminated string.
    ASSERT_TRUE(kText.Load_KXO(kNoFaces.data(), (int)kNoFaces.size()));
    pkMesh = Wm4::DynamicCast<Wm4::TriMesh>(kText.GetObjectAt(0));
    ASSERT_NE(nullptr, pkMesh);
    EXPECT_FALSE(pkMesh->VBuffer->GetAttributes().HasTCoord(0));
    EXPECT_EQ(3, pkMesh->VBuffer->GetVertexQuantity());

    // A text mesh saved as a scene reads back the same.
    ASSERT_TRUE(kStream.Save(kFolder.File("quad.wmof").c_str()));
    ModelStream kAgain;
    ASSERT_TRUE(kAgain.Load(kFolder.File("quad.wmof").c_str(), true));
    ExpectSameMesh(Wm4::DynamicCast<Wm4::TriMesh>(kStream.GetObjectAt(0)),
        Wm4::DynamicCast<Wm4::TriMesh>(kAgain.GetObjectAt(0)));
}

TEST(ModelStream, ExtensionAndSearchRules)
{
    TempFolder kFolder;
    // Putting the folder on the search path lets bare names such as "both" resolve; it is taken
    // off again at the end so later tests do not search a removed folder.
    ASSERT_TRUE(Wm4::System::InsertDirectory(kFolder.Path().c_str()));
    Wm4::Pointer<Wm4::Node> spkScene = MakeScene();
    ModelStream kOut;
    kOut.Insert(spkScene);

    // Both a wmof and a kxo of the same name: the wmof wins.
    ASSERT_TRUE(kOut.Save(kFolder.File("both.wmof").c_str()));
    WriteFile(kFolder.File("both.kxo"), gs_acQuadKxo);
    WriteFile(kFolder.File("textonly.kxo"), gs_acQuadKxo);
    ASSERT_TRUE(kOut.Save(kFolder.File(std::string("kxofonly.") + Wm4::KXOFVersion::EXT).c_str()));

    // Each row gives a name, the second argument to Load, the exact type expected (null when the
    // load must fail) and a level-3 log text that must appear. With no extension the file is
    // searched even when the flag says not to, and wmof is tried before kxo; "folder.v2/both"
    // shows a dot in a folder name is not taken as an extension; "missing.wmof" fails when read,
    // not when found.
    const struct
    {
        const char* acPath;
        bool bNoSearch;
        const Wm4::Rtti* pkType;  // null: the load fails
        const char* acMessage;
    } akCases[] = {
        {"both", false, &Wm4::Node::TYPE, nullptr},
        {"both", true, &Wm4::Node::TYPE, nullptr},  // no extension: always searched
        {"textonly", false, &Wm4::TriMesh::TYPE, nullptr},
        {"kxofonly", false, &Wm4::Node::TYPE, nullptr},
        {"both.kxo", false, &Wm4::TriMesh::TYPE, nullptr},
        {"both.kxo", true, nullptr, "Fail to find file"},  // not searched, not here
        {"nothing", false, nullptr, "Fail to find file nothing"},
        {"both.obj", false, nullptr, "Unknown file format both.obj"},
        {"folder.v2/both", false, nullptr, "Fail to find file folder.v2/both"},
        {"missing.wmof", false, nullptr, "Cannot read model file missing.wmof"},
    };
    for (const auto& rkCase : akCases)
    {
        LogCapture kLog;
        ModelStream kIn;
        bool bLoaded = kIn.Load(rkCase.acPath, rkCase.bNoSearch);
        // EXPECT rather than ASSERT lets every row run, with the log attached when one disagrees.
        EXPECT_EQ(rkCase.pkType != nullptr, bLoaded) << rkCase.acPath << "\n" << kLog->Dump();
        if (rkCase.pkType && bLoaded)
        {
            ASSERT_EQ(1, kIn.GetObjectCount()) << rkCase.acPath;
            EXPECT_TRUE(kIn.GetObjectAt(0)->IsExactly(*rkCase.pkType)) << rkCase.acPath;
        }
        if (rkCase.acMessage)
        {
            EXPECT_TRUE(kLog->Has(3, rkCase.acMessage)) << rkCase.acPath << "\n" << kLog->Dump();
        }
    }

    // Searched names and absolute names of the same file agree.
    ModelStream kIn;
    // The full path, with search allowed, must give the same scene as the searched name.
    ASSERT_TRUE(kIn.Load(kFolder.File("both.wmof").c_str(), false));
    ExpectSameScene(spkScene, kIn.GetObjectAt(0));
    Wm4::System::RemoveDirectory(kFolder.Path().c_str());
}

TEST(ModelStream, MalformedModelFilesAreRefusedAndLogged)
{
    TempFolder kFolder;
    Wm4::Pointer<Wm4::Node> spkScene = MakeScene();
    ModelStream kOut;
    kOut.Insert(spkScene);
    ASSERT_TRUE(kOut.Save(kFolder.File("good.wmof").c_str()));
    ASSERT_TRUE(kOut.Save(kFolder.File(std::string("good.") + Wm4::KXOFVersion::EXT).c_str()));
    const std::string kWmof = ReadFile(kFolder.File("good.wmof"));
    const std::string kKxof = ReadFile(kFolder.File(std::string("good.") + Wm4::KXOFVersion::EXT));
    // The extension with its dot, used to build names of the second scene format.
    const std::string kKxof_ = std::string(".") + Wm4::KXOFVersion::EXT;

    std::string kUnknownType = kWmof;
    std::string::size_type uType = kUnknownType.find("Wm4.TriMesh");
    ASSERT_NE(std::string::npos, uType);
    // Offset 4 is the T after "Wm4.", so the file names a type the reader does not know while
    // every byte count stays the same.
    kUnknownType[uType + 4] = 'X';

    // Each row is written to its own file and must fail with the given level-3 text: bad or cut
    // binary files, each scene format under the other's extension, text under wmof, and kxo texts
    // with bare LF, no content, an index past the positions, or binary bytes.
    const struct
    {
        std::string kName;
        std::string kBytes;
        const char* acMessage;
    } akCases[] = {
        {"empty.wmof", "", "Cannot read model file"},
        {"truncated.wmof", kWmof.substr(0, kWmof.size() / 2), "Cannot read model file"},
        {"header-only.wmof", kWmof.substr(0, 20), "Cannot read model file"},
        {"kxof-as.wmof", kKxof, "Cannot read model file"},
        {"wmof-as" + kKxof_, kWmof, "Cannot read model file"},
        {"truncated" + kKxof_, kKxof.substr(0, kKxof.size() - 3), "Cannot read model file"},
        {"unknown-type.wmof", kUnknownType, "Cannot read model file"},
        {"text.wmof", "v {\r\n0 0 0\r\n}\r\n", "Cannot read model file"},
        {"unix.kxo", "v {\n0 0 0\n1 0 0\n0 1 0\n}\nf {\n0 1 2\n}\n", "CR LF"},
        {"empty.kxo", "", "empty"},
        {"bad-index.kxo", "v {\r\n0 0 0\r\n}\r\nf {\r\n0 0 1\r\n}\r\n", "position 1 of 1"},
        {"binary.kxo", kWmof, "refused"},
    };
    ModelStream kIn;
    ASSERT_TRUE(kIn.Load(kFolder.File("good.wmof").c_str(), true));
    // Holding the good scene in a smart pointer keeps it alive while the bad loads run, so the
    // check after the loop shows a failing load in another stream leaves it untouched.
    Wm4::Pointer<Wm4::Object> spkKept = kIn.GetObjectAt(0);
    for (const auto& rkCase : akCases)
    {
        WriteFile(kFolder.File(rkCase.kName), rkCase.kBytes);
        LogCapture kLog;
        ModelStream kBad;
        EXPECT_FALSE(kBad.Load(kFolder.File(rkCase.kName).c_str(), true)) << rkCase.kName;
        // A refused load must leave its own stream empty too.
        EXPECT_EQ(0, kBad.GetObjectCount()) << rkCase.kName;
        EXPECT_TRUE(kLog->Has(3, rkCase.acMessage)) << rkCase.kName << "\n" << kLog->Dump();
    }
    // What was loaded before is untouched.
    ExpectSameScene(spkScene, spkKept);

    // Every cut of a good file fails cleanly or loads.
    for (const std::string* pkBytes : {&kWmof, &kKxof})
    {
        const std::string kName =
            kFolder.File(pkBytes == &kWmof ? "cut.wmof" : "cut" + kKxof_);
        // Cuts run 0, 7, 14 and so on while below the full size, so a 100-byte file gives 0 to 98
        // and the whole file is never written; each prefix, the empty file included, must be
        // refused.
        for (size_t uCut = 0; uCut < pkBytes->size(); uCut += 7)
        {
            WriteFile(kName, pkBytes->substr(0, uCut));
            LogCapture kLog;
            ModelStream kCut;
            EXPECT_FALSE(kCut.Load(kName.c_str(), true)) << uCut;
        }
    }
}

TEST(ModelStream, TextMeshesNeedTheEngine)
{
    std::string kText = gs_acQuadKxo;
    // With the engine stopped the text load must fail; the inner scope destroys that stream before
    // Initialize brings the engine back for the tests that follow.
    Wm4::Main::Terminate();
    {
        TextStream kStream;
        EXPECT_FALSE(kStream.Load_KXO(kText.data(), (int)kText.size()));
    }
    Wm4::Main::Initialize();
    LogCapture kLog;
    TextStream kStream;
    EXPECT_TRUE(kStream.Load_KXO(kText.data(), (int)kText.size())) << kLog->Dump();

    // A refused text leaves the stream empty.
    std::string kBad = "v {\r\n0 0 0\r\n}\r\n";
    EXPECT_FALSE(kStream.Load_KXO(kBad.data(), (int)kBad.size()));
    // The refused text also leaves no object behind from the earlier good load.
    EXPECT_EQ(0, kStream.GetObjectCount());
    EXPECT_TRUE(kLog->Has(3, "Text mesh kxo text refused: no triangle"));
}

// Both rows start with the mesh as child 0 ahead of two bones and expect it last afterwards, with
// the bones at 0 and 1; only the skinned row must return true and leave the mesh's transform as
// the identity.
TEST(FixSkinTree, MovesTheSkinBehindItsBones)
{
    const struct
    {
        const char* acName;
        bool bSkin;
        bool bResult;
    } akCases[] = {{"skinned", true, true}, {"plain", false, false}};
    for (const auto& rkCase : akCases)
    {
        Wm4::Pointer<Wm4::Node> spkParent = new Wm4::Node;
        std::string kText = gs_acQuadKxo;
        TextStream kStream;
        ASSERT_TRUE(kStream.Load_KXO(kText.data(), (int)kText.size()));
        Wm4::TriMesh* pkMesh = Wm4::DynamicCast<Wm4::TriMesh>(kStream.GetObjectAt(0));
        pkMesh->Local.SetTranslate(Wm4::Vector3f(4, 5, 6));
        if (rkCase.bSkin)
        {
            // The first argument matches the quad's four vertices.
            pkMesh->AttachController(new Wm4::SkinController(4, 1));
        }
        Wm4::Pointer<Wm4::Node> spkBone0 = new Wm4::Node, spkBone1 = new Wm4::Node;
        spkParent->AttachChild(pkMesh);
        spkParent->AttachChild(spkBone0);
        spkParent->AttachChild(spkBone1);
        // The parent holds the mesh's only reference from here on.
        kStream.RemoveAll();

        EXPECT_EQ(rkCase.bResult, KxWm4::FixSkinTree(pkMesh)) << rkCase.acName;
        ASSERT_EQ(3, spkParent->GetQuantity()) << rkCase.acName;
        EXPECT_EQ((Wm4::Spatial*)spkBone0.Get(), spkParent->GetChild(0).Get()) << rkCase.acName;
        EXPECT_EQ((Wm4::Spatial*)spkBone1.Get(), spkParent->GetChild(1).Get()) << rkCase.acName;
        EXPECT_EQ((Wm4::Spatial*)pkMesh, spkParent->GetChild(2).Get()) << rkCase.acName;
        EXPECT_EQ(rkCase.bSkin, pkMesh->Local.IsIdentity()) << rkCase.acName;
    }
}

// Each refusal must leave the mesh's translation and the parent's children as they were.
TEST(FixSkinTree, RefusesMeshesItCannotMove)
{
    EXPECT_FALSE(KxWm4::FixSkinTree(nullptr));

    std::string kText = gs_acQuadKxo;
    TextStream kStream;
    ASSERT_TRUE(kStream.Load_KXO(kText.data(), (int)kText.size()));
    Wm4::TriMesh* pkMesh = Wm4::DynamicCast<Wm4::TriMesh>(kStream.GetObjectAt(0));
    pkMesh->AttachController(new Wm4::SkinController(4, 1));
    pkMesh->Local.SetTranslate(Wm4::Vector3f(4, 5, 6));

    // No parent.
    EXPECT_FALSE(KxWm4::FixSkinTree(pkMesh));
    EXPECT_FALSE(pkMesh->Local.IsIdentity());

    // Not the first child.
    Wm4::Pointer<Wm4::Node> spkParent = new Wm4::Node;
    Wm4::Pointer<Wm4::Node> spkBone = new Wm4::Node;
    spkParent->AttachChild(spkBone);
    spkParent->AttachChild(pkMesh);
    EXPECT_FALSE(KxWm4::FixSkinTree(pkMesh));
    EXPECT_EQ((Wm4::Spatial*)spkBone.Get(), spkParent->GetChild(0).Get());
    EXPECT_EQ((Wm4::Spatial*)pkMesh, spkParent->GetChild(1).Get());
    EXPECT_FALSE(pkMesh->Local.IsIdentity());

    // First slot empty: the mesh is not child 0 either.
    spkParent->DetachChildAt(0);
    EXPECT_FALSE(KxWm4::FixSkinTree(pkMesh));
    EXPECT_EQ(2, spkParent->GetQuantity());
}
