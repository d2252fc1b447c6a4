// Included effect files (chains, cycles, bounds) and the search folders an
// effect file adds while it is applied.
#include "EffectFileTestSupport.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

using namespace KxEffectFileTest;
using KxWm4::QFileEffectParser;

namespace
{

// Registers the shared test environment at static initialisation; the pointer is kept only so that
// the registration runs, and gtest owns the object from then on.
[[maybe_unused]] ::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

// Records every message with the search folders at that moment.
class FolderSnapshotHandler : public KxWm4Test::RecordingHandler
{
public:
    FolderSnapshotHandler() { SetMinLevel(1); }
    // One snapshot of the search folders per recorded message. FoldersAt pairs entry i here with
    // m_kLines[i] of the base handler, so both lists must grow together.
    std::vector<std::vector<std::string>> m_kFolders;

protected:
    void ProcessLog(int iLevel, const std::string& rkMessage) override
    {
        // The base handler records the message first, and then the snapshot is appended, which
        // keeps the two lists the same length.
        KxWm4Test::RecordingHandler::ProcessLog(iLevel, rkMessage);
        m_kFolders.push_back(SearchFolders());
    }
};

// Installs a FolderSnapshotHandler as the global log handler for its own lifetime. The
// Wm4::Pointer keeps the handler alive after the destructor has unset it.
class SnapshotCapture
{
public:
    SnapshotCapture() : m_spkHandler(new FolderSnapshotHandler)
    {
        KxWm4::LogHandler::Set(m_spkHandler);
    }
    ~SnapshotCapture() { KxWm4::LogHandler::Set(nullptr); }
    // Gives the handler's Count, Has, Dump and m_kFolders through kLog-> in the tests.
    FolderSnapshotHandler* operator->() const { return m_spkHandler; }

    // The folders when the first message holding the text was logged.
    std::vector<std::string> FoldersAt(const std::string& rkText) const
    {
        // Linear scan, so the first matching message wins even when the text is logged again later
        // with other folders.
        for (size_t i = 0; i < m_spkHandler->m_kLines.size(); i++)
        {
            if (m_spkHandler->m_kLines[i].second.find(rkText) != std::string::npos)
            {
                return m_spkHandler->m_kFolders[i];
            }
        }
        // A non-fatal failure; the empty list it returns makes any later Holds check fail as well,
        // instead of the test crashing.
        ADD_FAILURE() << "no message holding " << rkText;
        return {};
    }

private:
    Wm4::Pointer<FolderSnapshotHandler> m_spkHandler;
};

// Exact string comparison, so a folder recorded with a trailing "/" does not match the same folder
// without it.
bool Holds(const std::vector<std::string>& rkList, const std::string& rkItem)
{
    return std::find(rkList.begin(), rkList.end(), rkItem) != rkList.end();
}

// AddLight("lens") gives "<spatial name='lens'><light cmd='a'>...</spatial>", and AddLight() gives
// an unnamed spatial, which the tests treat as the spatial the effect is applied to.
std::string AddLight(const char* acSpatial = nullptr)
{
    std::string kOpen = acSpatial ? std::string("<spatial name='") + acSpatial + "'>"
                                  : std::string("<spatial>");
    return kOpen + "<light cmd='a'><type>LT_AMBIENT</type></light></spatial>";
}

// Relative folders are joined to the base path, absolute ones are taken as given, and an include
// may omit the ".kxx" extension, as frame's url='middle' shows.
TEST(EffectInclude, ChainFindsFilesThroughEnclosingFoldersAndWorksBelowTheSpatial)
{
    TempFolder kFolder;
    // mkdir returns 0 on success. Both folders must exist before files are written into them.
    ASSERT_EQ(mkdir(kFolder.File("incs").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(kFolder.File("more").c_str(), 0755), 0);
    // outer -> middle (found in "incs", a folder of outer) -> inner (found in
    // "more", a folder of middle).
    WriteFile(kFolder.File("outer.kxx"),
        Kxx("<ipath>incs</ipath><spatial name='glasses'><inline url='middle.kxx'/>"
            "</spatial><spatial name='frame'><inline url='middle'/></spatial>"));
    // middle adds "more" by absolute path through fullipath, so inner is found only while middle
    // is being applied.
    WriteFile(kFolder.File("incs/middle.kxx"),
        Kxx("<fullipath>" + kFolder.File("more") + "</fullipath>"
            "<spatial><inline url='inner.kxx'/><material><alpha>0.5</alpha></material>"
            "</spatial><spatial name='lens'><material cmd='a'/></spatial>"));
    WriteFile(kFolder.File("more/inner.kxx"),
        Kxx("<spatial><light cmd='a'><type>LT_SPOT</type></light></spatial>"));

    Scene kScene;
    std::vector<std::string> kBefore = SearchFolders();
    SnapshotCapture kLog;
    QFileEffectParser kParser;
    kParser.SetBasePath(kFolder.Path());
    ASSERT_TRUE(kParser.Load(kFolder.File("outer.kxx"), true));
    kParser.ApplyTo(kScene.Root);

    // Unnamed spatials of an included file mean the spatial that includes it.
    EXPECT_FLOAT_EQ(kScene.Material->Alpha, 0.5f);
    // The spot light from inner is the second light on glasses, index 1, which shows that the
    // included file's unnamed spatial was applied to glasses.
    ASSERT_EQ(kScene.Glasses->GetLightQuantity(), 2);
    EXPECT_EQ(kScene.Glasses->GetLight(1)->Type, Wm4::Light::LT_SPOT);
    ASSERT_EQ(kScene.Frame->GetLightQuantity(), 1);
    EXPECT_NE(kScene.Frame->GetGlobalState(Wm4::GlobalState::MATERIAL), nullptr);
    // Named ones are looked up below it: "lens" is not below "glasses".
    EXPECT_EQ(kScene.Lens->GetGlobalState(Wm4::GlobalState::MATERIAL), nullptr);
    // middle is applied twice, once under glasses and once under frame, and "lens" is found below
    // neither, hence two messages.
    EXPECT_EQ(kLog->Count(2, "element 'spatial' named 'lens' not found (at middle.kxx:"), 2)
        << kLog->Dump();
    // While middle was applied, both files' folders were search folders.
    std::vector<std::string> kDuring = kLog.FoldersAt("named 'lens' not found");
    EXPECT_TRUE(Holds(kDuring, kFolder.File("incs") + "/"));
    EXPECT_TRUE(Holds(kDuring, kFolder.File("more") + "/"));
    // Once ApplyTo returns, every folder added by outer and middle has been removed again.
    EXPECT_EQ(SearchFolders(), kBefore);
}

// A file already on the include chain is skipped with a warning instead of being applied again, so
// each file adds its light once.
TEST(EffectInclude, SelfIncludeAndCyclesAreAppliedOnce)
{
    TempFolder kFolder;
    // "./self.kxx" and "self" both name the file being applied, which gives the two warnings
    // counted below, both on the same line.
    WriteFile(kFolder.File("self.kxx"), Kxx(AddLight() + "<spatial><inline url='./self.kxx'/>"
                                                         "<inline url='self'/></spatial>"));
    WriteFile(kFolder.File("a.kxx"), Kxx(AddLight() + "<spatial><inline url='b.kxx'/></spatial>"));
    WriteFile(kFolder.File("b.kxx"), Kxx(AddLight() + "<spatial><inline url='link.kxx'/></spatial>"));
    // link.kxx is a symlink to a.kxx, so the cycle is detected by the file itself and not by the
    // name written in the include.
    ASSERT_EQ(symlink(kFolder.File("a.kxx").c_str(), kFolder.File("link.kxx").c_str()), 0);
    // Puts the temp folder on the search path, so that bare names such as "self.kxx" and "a"
    // resolve. The folder is removed at the end.
    ASSERT_TRUE(Wm4::System::InsertDirectory(kFolder.Path().c_str()));

    {
        Scene kScene;
        LogCapture kLog;
        QFileEffectParser kParser("self.kxx");
        kParser.ApplyTo(kScene.Frame);
        EXPECT_EQ(kScene.Frame->GetLightQuantity(), 1);
        EXPECT_EQ(kLog->Count(3, "includes a file being applied"), 2) << kLog->Dump();
        EXPECT_TRUE(kLog->Has(3, "(at self.kxx:2)")) << kLog->Dump();
    }
    {
        // a -> b -> a again, through a link.
        Scene kScene;
        LogCapture kLog;
        QFileEffectParser kParser("a");
        kParser.ApplyTo(kScene.Frame);
        EXPECT_EQ(kScene.Frame->GetLightQuantity(), 2);
        EXPECT_EQ(kLog->Count(3, "'link.kxx' includes a file being applied, ignored (at b.kxx:2)"), 1)
            << kLog->Dump();
        // Applying again works the same: the chain was emptied.
        kParser.ApplyTo(kScene.Frame);
        // a and b add one light each again, going from 2 to 4. Had the chain kept a and b from the
        // first run, both would now be refused.
        EXPECT_EQ(kScene.Frame->GetLightQuantity(), 4);
    }
    Wm4::System::RemoveDirectory(kFolder.Path().c_str());
}

// Depth and total include count are bounded separately.
TEST(EffectInclude, LongChainsAndFanOutAreBounded)
{
    TempFolder kFolder;
    // f0 -> f1 -> ... -> f19, each adding a light.
    for (int i = 0; i < 20; i++)
    {
        // f19 includes f20, which does not exist, but the depth bound stops the chain long before
        // that.
        WriteFile(kFolder.File("f" + std::to_string(i) + ".kxx"),
            Kxx(AddLight() + "<spatial><inline url='f" + std::to_string(i + 1)
                + ".kxx'/></spatial>"));
    }
    // d0 includes d1 twice, d1 includes d2 twice, ...: 2^12 applications
    // without a bound.
    for (int i = 0; i < 12; i++)
    {
        std::string kNext = "d" + std::to_string(i + 1) + ".kxx";
        // The depth is only 12 here, so the count bound is what stops the fan-out, not the depth
        // bound.
        WriteFile(kFolder.File("d" + std::to_string(i) + ".kxx"),
            Kxx(AddLight() + "<spatial><inline url='" + kNext + "'/><inline url='" + kNext
                + "'/></spatial>"));
    }
    WriteFile(kFolder.File("d12.kxx"), Kxx(AddLight()));
    ASSERT_TRUE(Wm4::System::InsertDirectory(kFolder.Path().c_str()));

    {
        Scene kScene;
        LogCapture kLog;
        QFileEffectParser kParser("f0");
        kParser.ApplyTo(kScene.Frame);
        // Only the first MAX_INCLUDE_DEPTH files of the chain add their light. The next include is
        // refused once, and the chain stops there.
        EXPECT_EQ(kScene.Frame->GetLightQuantity(), QFileEffectParser::MAX_INCLUDE_DEPTH);
        EXPECT_EQ(kLog->Count(3, "nested deeper than 16 files"), 1) << kLog->Dump();
    }
    {
        Scene kScene;
        LogCapture kLog;
        QFileEffectParser kParser("d0");
        kParser.ApplyTo(kScene.Frame);
        // The root d0 adds one light, and each included application that is allowed adds one more.
        // Every later inline is refused and logs the message checked below.
        EXPECT_EQ(kScene.Frame->GetLightQuantity(), 1 + QFileEffectParser::MAX_INCLUDES);
        EXPECT_GT(kLog->Count(3, "exceeds 256 included files"), 0);
    }
    Wm4::System::RemoveDirectory(kFolder.Path().c_str());
}

TEST(EffectInclude, ByteBudgetBoundsFanOutOfLargeFiles)
{
    TempFolder kFolder;
    // A 1 MiB file (mostly a comment) that adds one light, included 300
    // times by a small file: every application counts its bytes.
    const std::string kLight = "<spatial><light cmd='a'><type>LT_AMBIENT</type></light></spatial>";
    // 1 << 20 is 1048576 spaces, so each copy of big is a little over 1 MiB.
    const std::string kBig = Kxx("<!--" + std::string(1 << 20, ' ') + "-->" + kLight);
    WriteFile(kFolder.File("big.kxx"), kBig);
    std::string kIncludes;
    for (int i = 0; i < 300; i++)
    {
        kIncludes += "<inline url='big.kxx'/>";
    }
    const std::string kOuter = Kxx("<spatial>" + kIncludes + "</spatial>");
    WriteFile(kFolder.File("fan.kxx"), kOuter);
    ASSERT_TRUE(Wm4::System::InsertDirectory(kFolder.Path().c_str()));

    Scene kScene;
    LogCapture kLog;
    QFileEffectParser kParser("fan");
    kParser.ApplyTo(kScene.Frame);
    Wm4::System::RemoveDirectory(kFolder.Path().c_str());
    const long long iApplied = kScene.Frame->GetLightQuantity();
    const long long iBudget = QFileEffectParser::MAX_APPLIED_BYTES;
    // As many applications as the budget holds, with the file applying them.
    EXPECT_LE((long long)kOuter.size() + iApplied * (long long)kBig.size(), iBudget);
    EXPECT_GT((long long)kOuter.size() + (iApplied + 1) * (long long)kBig.size(), iBudget);
    // Each refused inline logs once, so the refusals are 300 minus those applied.
    EXPECT_EQ(kLog->Count(3, "exceeds 33554432 bytes of effect files in all, ignored (at fan.kxx:2)"),
        300 - iApplied)
        << kLog->Dump();
}

TEST(EffectInclude, AFileIncludedManyTimesIsReadOnce)
{
    TempFolder kFolder;
    // Included ten times from two files: read (and found broken) once; the
    // good one is applied every time.
    WriteFile(kFolder.File("broken.kxx"), "<kxx><spatial>");
    WriteFile(kFolder.File("light.kxx"), Kxx(AddLight()));
    std::string kIncludes;
    for (int i = 0; i < 5; i++)
    {
        kIncludes += "<inline url='broken.kxx'/><inline url='light'/>";
    }
    WriteFile(kFolder.File("inner.kxx"), Kxx("<spatial>" + kIncludes + "</spatial>"));
    WriteFile(kFolder.File("outer.kxx"),
        Kxx("<spatial>" + kIncludes + "<inline url='inner.kxx'/></spatial>"));
    ASSERT_TRUE(Wm4::System::InsertDirectory(kFolder.Path().c_str()));

    Scene kScene;
    LogCapture kLog;
    QFileEffectParser kParser("outer");
    kParser.ApplyTo(kScene.Frame);
    // outer and inner each include light five times, which gives 10 lights. None comes from
    // broken.
    EXPECT_EQ(kScene.Frame->GetLightQuantity(), 10);
    // Parse results are kept for one application, so broken is read, and reported, once. Each of
    // its ten inlines still logs that it was not applied.
    EXPECT_EQ(kLog->Count(3, "fail to parse broken.kxx file"), 1) << kLog->Dump();
    EXPECT_EQ(kLog->Count(3, "element 'inline' 'broken.kxx' not applied"), 10);

    // The next application reads the files again: a mended file shows.
    WriteFile(kFolder.File("broken.kxx"), Kxx(AddLight()));
    kParser.ApplyTo(kScene.Frame);
    // Now all 20 inlines add a light: 10 + 20 = 30.
    EXPECT_EQ(kScene.Frame->GetLightQuantity(), 30);
    Wm4::System::RemoveDirectory(kFolder.Path().c_str());
}

// Upward, absolute and backslash paths are refused in ipath, fullipath and inline alike. A folder
// named like a file counts as not found, and refused includes do not stop the rest of the spatial.
TEST(EffectInclude, UnsafeMissingAndFolderIncludes)
{
    TempFolder kFolder;
    ASSERT_EQ(mkdir(kFolder.File("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(kFolder.File("sub/dir.kxx").c_str(), 0755), 0);
    WriteFile(kFolder.File("secret.kxx"), Kxx(AddLight()));
    WriteFile(kFolder.File("sub/fx.kxx"),
        Kxx("<ipath>../up</ipath><ipath>/etc</ipath><fullipath>a/../../b</fullipath>"
            "<spatial><inline url='../secret.kxx'/><inline url='"
            + kFolder.File("secret.kxx") + "'/><inline url='..\\secret.kxx'/>"
            "<inline url='dir.kxx'/><inline url='missing.kxx'/><inline/>"
            "<material cmd='a'/></spatial>"));

    Scene kScene;
    std::vector<std::string> kBefore = SearchFolders();
    SnapshotCapture kLog;
    QFileEffectParser kParser;
    kParser.SetBasePath(kFolder.File("sub"));
    ASSERT_TRUE(Wm4::System::InsertDirectory(kFolder.File("sub").c_str()));
    ASSERT_TRUE(kParser.Load("fx.kxx", false));
    kParser.ApplyTo(kScene.Frame);
    Wm4::System::RemoveDirectory(kFolder.File("sub").c_str());

    // No light at all means secret.kxx was never applied by any of the three routes.
    EXPECT_EQ(kScene.Frame->GetLightQuantity(), 0);
    // The material element after the refused includes still applies.
    EXPECT_NE(kScene.Frame->GetGlobalState(Wm4::GlobalState::MATERIAL), nullptr);
    // Six refusals: the three folder elements and the three inlines pointing at secret.kxx.
    EXPECT_EQ(kLog->Count(3, "has unsafe path"), 6) << kLog->Dump();
    EXPECT_TRUE(kLog->Has(3, "element 'ipath' has unsafe path '../up' (at fx.kxx:2)"));
    EXPECT_TRUE(kLog->Has(3, "fail to find dir.kxx file"));
    EXPECT_TRUE(kLog->Has(3, "fail to find missing.kxx file")) << kLog->Dump();
    EXPECT_TRUE(kLog->Has(3, "element 'inline' 'missing.kxx' not applied (at fx.kxx:2)"));
    EXPECT_TRUE(kLog->Has(3, "element 'inline' 'dir.kxx' not applied (at fx.kxx:2)"));
    for (const auto& rkFolders : kLog->m_kFolders)
    {
        // No snapshot, taken at any message, ever held a refused folder.
        EXPECT_FALSE(Holds(rkFolders, "/etc/"));
        EXPECT_FALSE(Holds(rkFolders, kFolder.File("sub") + "/../up/"));
    }
    EXPECT_EQ(SearchFolders(), kBefore);
}

// Repeated, empty or already registered folders are not added twice.
TEST(EffectInclude, SearchFoldersBeforeDuringAndAfter)
{
    TempFolder kFolder;
    std::string kKept = kFolder.File("kept");
    std::string kBase = kFolder.File("base");
    // "kept" is registered before; it is named again with a trailing "/".
    WriteFile(kFolder.File("fx.kxx"),
        Kxx("<ipath>tex</ipath><ipath>tex</ipath><ipath/><fullipath>" + kKept
            + "/</fullipath><fullipath>" + kFolder.File("full")
            + "</fullipath><spatial name='nobody'/>"
              "<spatial><light><type>LT_LASER</type></light></spatial>"));
    ASSERT_TRUE(Wm4::System::InsertDirectory(kKept.c_str()));
    std::vector<std::string> kBefore = SearchFolders();

    Scene kScene;
    SnapshotCapture kLog;
    QFileEffectParser kParser(kFolder.File("fx.kxx").c_str(), true);
    kParser.SetBasePath(kBase);
    kParser.ApplyTo(kScene.Root);

    std::vector<std::string> kDuring = kLog.FoldersAt("named 'nobody' not found");
    std::vector<std::string> kExpected = kBefore;
    // A relative ipath is joined to the base path set below, not to the folder of fx.kxx. Neither
    // "base" nor "full" exists on disk, and both are listed anyway.
    kExpected.push_back(kBase + "/tex/");
    kExpected.push_back(kFolder.File("full") + "/");
    EXPECT_EQ(kDuring, kExpected);
    // An element failed; the folders were removed all the same, and the one
    // registered before stays.
    EXPECT_TRUE(kLog->Has(3, "Unknown light type 'LT_LASER'"));
    EXPECT_EQ(SearchFolders(), kBefore);
    // kept was registered before the effect was applied, so removing the effect's folders leaves
    // it in place.
    EXPECT_TRUE(Holds(SearchFolders(), kKept + "/"));
    Wm4::System::RemoveDirectory(kKept.c_str());
}

}
