// Batch files read and written, and single records run headless with the
// null renderer standing in for a 3D window.
#include "EffectFileTestSupport.h"

#include "KxQFileEffectBatch.h"

#include "Wm4NullRenderer.h"

#include <QFileInfo>

#include <dirent.h>
#include <memory>
#include <sys/stat.h>

using namespace KxEffectFileTest;
using KxWm4::QFileEffectBatch;
using KxWm4::QFileEffectParser;

namespace
{

// Exercises QFileEffectBatch: records added with Add are saved as indented XML under a kxxbatch
// root, loaded back in order, and read or changed by index through Get and Edit. Load finds a file
// by its own path or through the Wm4 search folders, adds a missing .xml extension, and logs each
// refusal at level 3. Process and ProcessOne need a 3D window, so the tests without one expect
// them to log and return false. The EffectBatchRecord fixture keeps a NullRenderer alive so
// ProcessOne can write models headlessly, each test in its own TempFolder with LogCapture
// collecting the messages checked.
[[maybe_unused]] ::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

// Compares all four fields of two records, used wherever a record must survive a save and load
// unchanged.
void ExpectSame(const QFileEffectBatch::Desc& rkA, const QFileEffectBatch::Desc& rkB)
{
    EXPECT_EQ(rkA.sPath, rkB.sPath);
    EXPECT_EQ(rkA.sEffect, rkB.sEffect);
    EXPECT_EQ(rkA.sSrc, rkB.sSrc);
    EXPECT_EQ(rkA.sDst, rkB.sDst);
}

// Names in the folder that start with the prefix.
std::vector<std::string> FilesStartingWith(const std::string& rkFolder, const std::string& rkPrefix)
{
    std::vector<std::string> kNames;
    // A folder that cannot be opened gives an empty list, the same as a folder with no matching
    // names.
    DIR* pkDir = opendir(rkFolder.c_str());
    if (!pkDir)
    {
        return kNames;
    }
    while (dirent* pkEntry = readdir(pkDir))
    {
        std::string kName(pkEntry->d_name);
        // compare with a length returns non-zero for names shorter than the prefix, so those never
        // match.
        if (kName.compare(0, rkPrefix.size(), rkPrefix) == 0)
        {
            kNames.push_back(kName);
        }
    }
    closedir(pkDir);
    return kNames;
}

TEST(EffectBatchFile, SavedTextAndRoundTrip)
{
    TempFolder kFolder;
    QFileEffectBatch kBatch;
    // An empty destination is kept as an empty string in the file, not replaced by a default name.
    kBatch.Add(Record("/data", "gold.kxx", "head.wmof", ""));
    // A record with every field empty must also come back as one record, not be dropped.
    kBatch.Add(Record("", "", "", ""));
    // Multi-byte UTF-8 text and the XML markup characters check that Save escapes and Load
    // restores them exactly.
    kBatch.Add(Record(QString::fromUtf8("d\xC3\xA9j\xC3\xA0 <&> \"q\""), "fx/a b.kxx",
        "frames/f.kxof", "out.wmof"));
    ASSERT_TRUE(kBatch.Save(kFolder.File("batch.xml")));

    std::string kText = ReadFile(kFolder.File("batch.xml"));
    // The 29 characters are the root, a one-space-indented batch and a two-space-indented path
    // element: one space per nesting level, and no XML declaration before the root.
    EXPECT_EQ(kText.substr(0, 29), "<kxxbatch>\n <batch>\n  <path>/");
    EXPECT_EQ(kText.find("<?xml"), std::string::npos);
    EXPECT_NE(kText.find("  <src>head.wmof</src>\n"), std::string::npos) << kText;

    QFileEffectBatch kLoaded;
    // The stale record shows that Load replaces the contents: the count must be 3, not 4.
    kLoaded.Add(Record("stale", "stale", "stale", "stale"));
    // With true the name is taken as a path; with false it is looked up in the Wm4 search folders,
    // as the later calls show.
    ASSERT_TRUE(kLoaded.Load(kFolder.File("batch.xml"), true));
    ASSERT_EQ(kLoaded.GetQuantity(), 3);
    for (int i = 0; i < 3; i++)
    {
        ExpectSame(kLoaded.Get(i), kBatch.Get(i));
    }
    // Saved again, the same bytes.
    ASSERT_TRUE(kLoaded.Save(kFolder.File("again.xml")));
    // Re-saving a loaded batch must give byte-identical text, so the writer's layout depends only
    // on the records.
    EXPECT_EQ(ReadFile(kFolder.File("again.xml")), kText);

    // Edit changes the record in place; Clear empties.
    kLoaded.Edit(1).sSrc = "x.wmof";
    EXPECT_EQ(kLoaded.Get(1).sSrc, "x.wmof");
    QFileEffectBatch::Desc kCopy(kLoaded.Get(2));
    ExpectSame(kCopy, kBatch.Get(2));
    kLoaded.Clear();
    EXPECT_EQ(kLoaded.GetQuantity(), 0);
}

TEST(EffectBatchFile, LoadingRules)
{
    TempFolder kFolder;
    // The upper-case extension is accepted, unknown elements such as other and note are skipped,
    // and an empty batch element still makes a record with empty fields, giving 2 records.
    WriteFile(kFolder.File("upper.XML"),
        "<kxxbatch><batch><kxx>a.kxx</kxx><src><b/>x</src><other>y</other></batch>"
        "<note/><batch/></kxxbatch>");
    WriteFile(kFolder.File("plain.xml"), "<kxxbatch><batch><src>s</src></batch></kxxbatch>");
    WriteFile(kFolder.File("other.xml"), "<batches><batch><src>s</src></batch></batches>");
    WriteFile(kFolder.File("batch.txt"), "<kxxbatch/>");
    WriteFile(kFolder.File("broken.xml"), "<kxxbatch>\n<batch>\n</kxxbatch>");
    WriteFile(kFolder.File("dtd.xml"),
        "<!DOCTYPE kxxbatch [<!ENTITY e 'x'>]><kxxbatch><batch><src>&e;</src></batch>"
        "</kxxbatch>");
    ASSERT_EQ(mkfifo(kFolder.File("pipe.xml").c_str(), 0600), 0);

    LogCapture kLog;
    QFileEffectBatch kBatch;
    ASSERT_TRUE(kBatch.Load(kFolder.File("upper.XML"), true));
    ASSERT_EQ(kBatch.GetQuantity(), 2);
    EXPECT_EQ(kBatch.Get(0).sEffect, "a.kxx");
    EXPECT_EQ(kBatch.Get(0).sSrc, "");  // first child is not text
    EXPECT_EQ(kBatch.Get(1).sEffect, "");

    // The missing extension is added, so plain resolves to plain.xml.
    EXPECT_TRUE(kBatch.Load(kFolder.File("plain"), true));
    EXPECT_EQ(kBatch.GetQuantity(), 1);
    // A root other than kxxbatch is not an error: the load succeeds with no records.
    EXPECT_TRUE(kBatch.Load(kFolder.File("other.xml"), true));
    EXPECT_EQ(kBatch.GetQuantity(), 0);

    EXPECT_FALSE(kBatch.Load(kFolder.File("batch.txt"), true));
    EXPECT_TRUE(kLog->Has(3, "Wrong " + kFolder.File("batch.txt") + " file extension"));
    // The search-folder lookup names the file with the extension it added.
    EXPECT_FALSE(kBatch.Load("plain", false));
    EXPECT_TRUE(kLog->Has(3, "fail to find plain.xml file"));
    EXPECT_FALSE(kBatch.Load(kFolder.File("missing.xml"), true));
    EXPECT_TRUE(kLog->Has(3, "fail to open " + kFolder.File("missing.xml") + " file"));
    // The FIFO must be refused before any read, since opening it for reading would wait for a
    // writer.
    EXPECT_FALSE(kBatch.Load(kFolder.File("pipe.xml"), true));
    EXPECT_TRUE(kLog->Has(3, "not a regular file"));
    EXPECT_FALSE(kBatch.Load(kFolder.File("broken.xml"), true));
    EXPECT_TRUE(kLog->Has(3, "fail to parse " + kFolder.File("broken.xml") + " file (line 3"));
    // A DOCTYPE is refused outright, so the entity inside it is never expanded.
    EXPECT_FALSE(kBatch.Load(kFolder.File("dtd.xml"), true));
    EXPECT_TRUE(kLog->Has(3, "document type declarations are not accepted")) << kLog->Dump();
    EXPECT_EQ(kBatch.GetQuantity(), 0);

    // Found through the search folders.
    ASSERT_TRUE(Wm4::System::InsertDirectory(kFolder.Path().c_str()));
    EXPECT_TRUE(kBatch.Load("plain", false));
    Wm4::System::RemoveDirectory(kFolder.Path().c_str());
    EXPECT_EQ(kBatch.GetQuantity(), 1);

    // A folder that cannot be written to fails the save, without message.
    kLog->m_kLines.clear();
    // The log is cleared first so the empty check covers only the failed Save, which reports by
    // return value alone.
    EXPECT_FALSE(kBatch.Save(kFolder.File("no/such/folder.xml")));
    EXPECT_TRUE(kLog->m_kLines.empty());
}

TEST(EffectBatchFile, OutOfRangeRecordsAreCallerErrors)
{
    LogCapture kLog;
    QFileEffectBatch kBatch;
    // Only index 0 exists; each of the three out-of-range calls below logs one level 3 line
    // containing no record.
    kBatch.Add(Record("p", "e", "s", "d"));
    EXPECT_EQ(kBatch.Get(1).sPath, "");
    // The write through Edit(-1) reaches no stored record: neither record 0 nor the later Get(5)
    // sees it.
    kBatch.Edit(-1).sPath = "lost";
    EXPECT_EQ(kBatch.Get(5).sPath, "");
    EXPECT_EQ(kBatch.Get(0).sPath, "p");
    EXPECT_EQ(kLog->Count(3, "no record"), 3) << kLog->Dump();
}

TEST(EffectBatchFile, NothingRunsWithoutA3DWindow)
{
    TempFolder kFolder;
    WriteFile(kFolder.File("fx.kxx"), Kxx(""));
    ASSERT_TRUE(SaveModel(kFolder.File("head.wmof"), {MakeModel()}));
    QFileEffectBatch kBatch;
    // Two records make the point that Process refuses once for the whole batch rather than once
    // per record.
    kBatch.Add(Record(QString::fromStdString(kFolder.Path()), "fx.kxx", "head.wmof", ""));
    kBatch.Add(Record(QString::fromStdString(kFolder.Path()), "fx.kxx", "head.wmof", ""));
    ASSERT_TRUE(kBatch.Save(kFolder.File("batch.xml")));

    LogCapture kLog;
    EXPECT_FALSE(kBatch.Process());
    EXPECT_EQ(kLog->Count(3, "QFileEffectBatch::Process() : You need at least one 3D window"), 1);
    // Process checks for a window itself and never reaches ProcessOne, whose own message is
    // absent.
    EXPECT_EQ(kLog->Count(3, "ProcessOne"), 0);
    EXPECT_FALSE(kBatch.ProcessOne(kBatch.Get(0)));
    EXPECT_EQ(kLog->Count(3, "QFileEffectBatch::ProcessOne() : You need at least one 3D window"),
        1);
    EXPECT_FALSE(QFileEffectParser::Batch(kFolder.File("batch.xml"), true));
    // Two matches: the direct Process call and the one QFileEffectParser::Batch runs after loading
    // the file; the ProcessOne message does not contain this text.
    EXPECT_EQ(kLog->Count(3, "Process() : You need"), 2);
    EXPECT_FALSE(QFileEffectParser::Batch(kFolder.File("absent.xml"), true));
    // No default destination file was written beside the source.
    EXPECT_FALSE(ReadFile(kFolder.File("kxxbatch_head.wmof")).size() > 0);
}

// Each test gets a models folder with head.wmof, fx.kxx setting alpha 0.5 on the material of the
// spatial named lens, and two.wmof holding two top-level objects.
class EffectBatchRecord : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_spkRenderer.reset(new Wm4::NullRenderer);
        ASSERT_EQ(mkdir(m_kFolder.File("models").c_str(), 0755), 0);
        WriteFile(m_kFolder.File("fx.kxx"),
            Kxx("<spatial name='lens'><material cmd='a'><alpha>0.5</alpha></material>"
                "</spatial>"));
        ASSERT_TRUE(SaveModel(m_kFolder.File("models/head.wmof"), {MakeModel()}));
        ASSERT_TRUE(SaveModel(m_kFolder.File("two.wmof"), {MakeModel(), MakeModel()}));
    }

    QString Base() const { return QString::fromStdString(m_kFolder.Path()); }

    // Returns -1 when the model did not load, has no lens spatial, or the lens has no material
    // state, so -1 on a source means the effect was not applied to it.
    static float LensAlpha(const Wm4::ObjectPtr& rkModel)
    {
        if (!rkModel)
        {
            return -1.0f;
        }
        auto* pkLens = Wm4::DynamicCast<Wm4::Spatial>(rkModel->GetObjectByName("lens"));
        auto* pkState = pkLens ? Wm4::DynamicCast<Wm4::MaterialState>(
                                     pkLens->GetGlobalState(Wm4::GlobalState::MATERIAL))
                               : nullptr;
        return pkState ? pkState->Alpha : -1.0f;
    }

    TempFolder m_kFolder;
    std::unique_ptr<Wm4::NullRenderer> m_spkRenderer;
};

// With an empty destination the output is named kxxbatch_ plus the source file name in the
// source's folder: models/head.wmof gives models/kxxbatch_head.wmof.
TEST_F(EffectBatchRecord, DefaultDestinationSitsBesideTheSource)
{
    LogCapture kLog;
    QFileEffectBatch kBatch;
    std::vector<std::string> kBefore = SearchFolders();
    ASSERT_TRUE(kBatch.ProcessOne(Record(Base(), "fx.kxx", "models/head.wmof", "")));
    // ProcessOne may search the record's folders but must leave the Wm4 search list as it found
    // it.
    EXPECT_EQ(SearchFolders(), kBefore);
    EXPECT_FLOAT_EQ(LensAlpha(LoadModel(m_kFolder.File("models/kxxbatch_head.wmof"))), 0.5f);
    // The source is only read.
    EXPECT_FLOAT_EQ(LensAlpha(LoadModel(m_kFolder.File("models/head.wmof"))), -1.0f);
    // The level 1 report lists base path, effect, source and the destination actually used, each
    // in brackets on its own line.
    EXPECT_TRUE(kLog->Has(1, "KXX batch\n- [" + m_kFolder.Path()
                                 + "]\n- [fx.kxx]\n- [models/head.wmof]\n- "
                                   "[models/kxxbatch_head.wmof]"))
        << kLog->Dump();
    // Nothing starting with .kxxbatch may remain in the destination folder after a run.
    EXPECT_TRUE(FilesStartingWith(m_kFolder.File("models"), ".kxxbatch").empty());
}

TEST_F(EffectBatchRecord, EmptyBasePathIsTheCurrentFolder)
{
    // CurrentFolder changes the working folder for this scope; an empty base path makes every
    // record path relative to it.
    CurrentFolder kIn(m_kFolder.Path());
    QFileEffectBatch kBatch;
    ASSERT_TRUE(kBatch.ProcessOne(Record("", "fx.kxx", "models/head.wmof", "out.kxof")));
    EXPECT_FLOAT_EQ(LensAlpha(LoadModel(m_kFolder.File("out.kxof"))), 0.5f);
}

TEST_F(EffectBatchRecord, DestinationNamingTheSourceReplacesIt)
{
    QFileEffectBatch kBatch;
    // A destination equal to the source overwrites the source with the result.
    ASSERT_TRUE(kBatch.ProcessOne(Record(Base(), "fx.kxx", "models/head.wmof",
        "models/head.wmof")));
    EXPECT_FLOAT_EQ(LensAlpha(LoadModel(m_kFolder.File("models/head.wmof"))), 0.5f);
    EXPECT_TRUE(FilesStartingWith(m_kFolder.File("models"), ".kxxbatch").empty());
}

TEST_F(EffectBatchRecord, FailedRecordsWriteNothingAndLogTheirTexts)
{
    // good.wmof holds the marker text GOOD, which must still be there after every failed record.
    WriteFile(m_kFolder.File("good.wmof"), "GOOD");
    ASSERT_EQ(mkdir(m_kFolder.File("taken.wmof").c_str(), 0755), 0);
    // Only the header line, so the file is recognised but the model does not load.
    WriteFile(m_kFolder.File("broken.wmof"), "Wild Magic Object File 4.0\n");
    struct FailingRecord
    {
        const char* Effect;
        const char* Src;
        const char* Dst;
    };
    const FailingRecord akRecords[] = {
        {"missing.kxx", "models/head.wmof", "good.wmof"},  // no effect file
        {"fx.kxx", "models/none.wmof", "good.wmof"},       // no model
        {"models", "models/head.wmof", "good.wmof"},       // effect names a folder
        {"fx.kxx", "two.wmof", "good.wmof"},               // two top-level objects
        {"fx.kxx", "broken.wmof", "good.wmof"},            // model does not load
        {"fx.kxx", "models/head.wmof", "taken.wmof"},      // destination is a folder
        {"fx.kxx", "models/head.wmof", "no/folder/x.wmof"},
        {"fx.kxx", "models/head.wmof", "good.unknown"},    // no such model format
    };
    for (const FailingRecord& rkRecord : akRecords)
    {
        // Names the record in any failure message, since all eight share one loop.
        SCOPED_TRACE(std::string(rkRecord.Effect) + " " + rkRecord.Src + " " + rkRecord.Dst);
        LogCapture kLog;
        QFileEffectBatch kBatch;
        EXPECT_FALSE(kBatch.ProcessOne(Record(Base(), rkRecord.Effect, rkRecord.Src,
            rkRecord.Dst)));
        // The failure message repeats the record with its destination as given.
        EXPECT_TRUE(kLog->Has(3, "Fail to apply batch\n- [" + m_kFolder.Path() + "]\n- ["
                                     + rkRecord.Effect + "]\n- [" + rkRecord.Src + "]\n- ["
                                     + rkRecord.Dst + "]"))
            << kLog->Dump();
        EXPECT_EQ(ReadFile(m_kFolder.File("good.wmof")), "GOOD");
        EXPECT_FALSE(QFileInfo(QString::fromStdString(m_kFolder.File("good.unknown"))).exists());
        // Each failure, wherever it happens, leaves no .kxxbatch file in the base folder.
        EXPECT_TRUE(FilesStartingWith(m_kFolder.Path(), ".kxxbatch").empty());
    }
}

TEST_F(EffectBatchRecord, ProcessRunsEveryRecordAndStaticBatch)
{
    QFileEffectBatch kBatch;
    kBatch.Add(Record(Base(), "fx.kxx", "missing.wmof", ""));
    kBatch.Add(Record(Base(), "fx.kxx", "models/head.wmof", "first.wmof"));
    kBatch.Add(Record(Base(), "fx.kxx", "models/head.wmof", "second.wmof"));
    LogCapture kLog;
    // The missing model fails the first record, but Process still runs the other two and returns
    // false because one failed.
    EXPECT_FALSE(kBatch.Process());
    EXPECT_FLOAT_EQ(LensAlpha(LoadModel(m_kFolder.File("first.wmof"))), 0.5f);
    EXPECT_FLOAT_EQ(LensAlpha(LoadModel(m_kFolder.File("second.wmof"))), 0.5f);
    EXPECT_EQ(kLog->Count(3, "Fail to apply batch"), 1);
    EXPECT_EQ(kLog->Count(1, "KXX batch"), 2);

    QFileEffectBatch kGood;
    // Get(1) is the record with first.wmof as destination; saved alone it makes a batch file in
    // which every record succeeds.
    kGood.Add(kBatch.Get(1));
    ASSERT_TRUE(kGood.Save(m_kFolder.File("good.xml")));
    EXPECT_TRUE(QFileEffectParser::Batch(m_kFolder.File("good.xml"), true));
    // A batch file without records runs nothing and succeeds.
    WriteFile(m_kFolder.File("empty.xml"), "<other/>");
    // An other root gives an empty batch, and an empty batch counts as success.
    EXPECT_TRUE(QFileEffectParser::Batch(m_kFolder.File("empty.xml"), true));
}

}
