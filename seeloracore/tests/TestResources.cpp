/*
 * Checks the resource table against the expected names, module types and relative paths, and
 * checks DoAllResExist against installations built with chosen files left out. The fixture points
 * a fresh application's settings at a temporary install root with language "en", so full-name
 * lookups and existence checks resolve below that folder. The stores are cleared before and after
 * each test, so no saved settings carry over between tests. Install writes a placeholder for each
 * table entry into the folder its module type gives, except help-language files, which go into
 * help/<language>. The editions test only compares constants.
 */
#include "CoreTestEnv.h"

#include "KxLogHandler.h"
#include "KxResources.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace KxTest;

namespace
{
class ResourcesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A temporary folder that could not be made would leave every path below invalid, so the
        // test stops here.
        ASSERT_TRUE(m_kInstall.isValid());
        // Cleared before the application is built, because building it reads the global store and
        // a value saved by another test would otherwise be loaded.
        ClearStores();
        m_spkApp = MakeApp();
        // Every full-name lookup and existence check resolves below this root, e.g. ga.kxof
        // becomes <root>/data/kxof/ga.kxof.
        m_spkApp->EditSettings().m_sPathRoot = m_kInstall.path();
        // The language picks the help folder: help-language files are looked up in help/en.
        m_spkApp->EditSettings().m_sLanguage = QStringLiteral("en");
    }

    void TearDown() override
    {
        // The application goes first and the stores are cleared after it, so anything it may write
        // when destroyed is removed as well.
        m_spkApp.reset();
        ClearStores();
    }

    // Creates every data file except the named ones.
    void Install(const QStringList& rkLeftOut, const QString& rkLanguage = QStringLiteral("en"))
    {
        // Walks every table index from 0 to RI_QUANTITY-1, so a new entry is installed without
        // changing this helper.
        for (int i = 0; i < Kx::RI_QUANTITY; ++i)
        {
            const Kx::ResDesc& rkDesc = Kx::m_akResDesc[i];
            // Matched by file name, not by id; a name that is in no entry leaves nothing out.
            if (rkLeftOut.contains(rkDesc.m_sName))
            {
                continue;
            }
            QString kFolder = m_spkApp->GetModulePath(rkDesc.m_eModuleType, true);
            // Help files ignore the module path and go into help/<rkLanguage>, so a case can
            // install them for a language other than the settings' one. With the default "en" this
            // is the folder the application looks in.
            if (rkDesc.m_eModuleType == Kx::App::MT_HELP_LANGUAGE)
            {
                kFolder = m_kInstall.filePath(QStringLiteral("help/") + rkLanguage);
            }
            // Only existence is checked, so one byte is enough. An ASSERT here returns from
            // Install only: the test goes on with a partial install, but it is already marked
            // failed.
            ASSERT_TRUE(WriteFile(kFolder + QLatin1Char('/') + rkDesc.m_sName, "x"));
        }
    }

    QTemporaryDir m_kInstall;
    std::unique_ptr<Kx::App> m_spkApp;
};
}

TEST_F(ResourcesTest, TableAndNames)
{
    struct Row
    {
        Kx::ResId eId;
        Kx::App::ModuleType eType;
        const char* acName;
        const char* acRelative;
    };
    // Rows are in id order and cover each id once; help-language paths read help/en because SetUp
    // chose "en".
    const Row akRows[] =
    {
        { Kx::RI_INTRO_VIDEO, Kx::App::MT_HELP_LANGUAGE, "intro.wmv", "help/en/intro.wmv" },
        { Kx::RI_DEFAULT_HEAD_DATA, Kx::App::MT_DATA_KXOF, "defheaddata.kxof",
            "data/kxof/defheaddata.kxof" },
        { Kx::RI_GA_DATA, Kx::App::MT_DATA_KXOF, "ga.kxof", "data/kxof/ga.kxof" },
        { Kx::RI_WOMAN_DATA, Kx::App::MT_DATA_KXOF, "womandata.kxof", "data/kxof/womandata.kxof" },
        { Kx::RI_WOMAN_VIDEO, Kx::App::MT_DATA_VIDEO, "woman.avi", "data/video/woman.avi" },
        { Kx::RI_MAN_DATA, Kx::App::MT_DATA_KXOF, "mandata.kxof", "data/kxof/mandata.kxof" },
        { Kx::RI_MAN_VIDEO, Kx::App::MT_DATA_VIDEO, "man.avi", "data/video/man.avi" },
        { Kx::RI_MIRROR_VIDEO, Kx::App::MT_HELP_LANGUAGE, "mirror.wmv", "help/en/mirror.wmv" },
        { Kx::RI_ALIGN_VIDEO, Kx::App::MT_HELP_LANGUAGE, "align.wmv", "help/en/align.wmv" },
    };
    // A resource id added without a matching row fails here instead of going unchecked by the
    // loop.
    ASSERT_EQ((int)(sizeof(akRows) / sizeof(akRows[0])), (int)Kx::RI_QUANTITY);
    for (const Row& rkRow : akRows)
    {
        SCOPED_TRACE(rkRow.acName);
        EXPECT_EQ(Kx::m_akResDesc[rkRow.eId].m_eModuleType, rkRow.eType);
        EXPECT_EQ(Kx::GetResName(rkRow.eId).toStdString(), rkRow.acName);
        // With false the name is relative to the root; with true it is the root's path joined with
        // it, e.g. <root>/help/en/intro.wmv.
        EXPECT_EQ(Kx::GetResFullName(rkRow.eId, false).toStdString(), rkRow.acRelative);
        EXPECT_EQ(Kx::GetResFullName(rkRow.eId, true),
            m_kInstall.filePath(QString::fromLatin1(rkRow.acRelative)));
    }
    // Ids outside 0 to RI_QUANTITY-1, past the end or negative, answer empty strings.
    EXPECT_TRUE(Kx::GetResName(Kx::RI_QUANTITY).isEmpty());
    EXPECT_TRUE(Kx::GetResFullName((Kx::ResId)-1, true).isEmpty());

    // A default-built entry has the sentinel module type MT_QUANTITY and no name.
    const Kx::ResDesc kDefault;
    EXPECT_EQ(kDefault.m_eModuleType, Kx::App::MT_QUANTITY);
    EXPECT_TRUE(kDefault.m_sName.isEmpty());
}

TEST_F(ResourcesTest, DoAllResExist)
{
    struct Case
    {
        const char* acWhat;
        QStringList kLeftOut;
        const char* acHelpLanguage;  // the help folder the files go into
        bool bRequired;              // DoAllResExist(false)
        bool bAll;                   // DoAllResExist(true)
        const char* acMissing;       // the name logged, if any
    };
    // man.avi or mandata.kxof missing fails only the full check, and ga.kxof missing fails both.
    // With align.wmv and womandata.kxof both left out, womandata.kxof is reported because it comes
    // first in table order. Help installed under help/it is not found while the language is en,
    // and intro.wmv, the first help entry, is named.
    const Case akCases[] =
    {
        { "everything there", {}, "en", true, true, "" },
        { "optional man.avi missing", { QStringLiteral("man.avi") }, "en", true, false, "man.avi" },
        { "optional mandata.kxof missing", { QStringLiteral("mandata.kxof") }, "en", true, false,
            "mandata.kxof" },
        { "required ga.kxof missing", { QStringLiteral("ga.kxof") }, "en", false, false, "ga.kxof" },
        { "first missing file is the one reported",
            { QStringLiteral("align.wmv"), QStringLiteral("womandata.kxof") }, "en", false, false,
            "womandata.kxof" },
        { "help of another language", {}, "it", false, false, "intro.wmv" },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acWhat);
        // Each case starts from an empty root, so files from the previous case cannot satisfy this
        // one.
        QDir(m_kInstall.path()).removeRecursively();
        QDir().mkpath(m_kInstall.path());
        Install(rkCase.kLeftOut, QString::fromLatin1(rkCase.acHelpLanguage));

        KxWm4::LogHandler* pkLog = KxWm4::LogHandler::Get();
        // Empties the log, so the counts below cover only these two calls.
        pkLog->Flush(-1);
        EXPECT_EQ(Kx::DoAllResExist(false), rkCase.bRequired);
        EXPECT_EQ(Kx::DoAllResExist(true), rkCase.bAll);
        // Each failing call logs exactly one line. For example, ga.kxof missing gives 1 + 1 = 2,
        // and man.avi missing gives 0 + 1 = 1.
        const int iExpected = (rkCase.bRequired ? 0 : 1) + (rkCase.bAll ? 0 : 1);
        EXPECT_EQ(pkLog->GetLogCount(-1), iExpected);
        // The count at level 4 must equal the count at -1, so every line logged here is at level
        // 4.
        EXPECT_EQ(pkLog->GetLogCount(4), iExpected);
        if (iExpected > 0)
        {
            // When both calls fail they name the same file, so checking only the last line
            // suffices.
            EXPECT_EQ(pkLog->GetLastLog(4), std::string("Res ") + rkCase.acMissing + " not found");
        }
    }
}

TEST(Editions, Constants)
{
    EXPECT_STREQ(Kx::CorvexMirror::cacAppName, "CorvexMirror");
    EXPECT_STREQ(Kx::CorvexMirror::cacAppDisplayedName, "Corvex Virtual Mirror");
    EXPECT_STREQ(Kx::CorvexMirror::cacLauncherName, "Launcher");
    EXPECT_STREQ(Kx::CorvexMirror::cacOrganizationName, "Seelora");
    EXPECT_EQ(Kx::CorvexMirror::ckVersion.toString(), QStringLiteral("1.2.2-20080916174700"));

    EXPECT_STREQ(Kx::TalvinaMirror::cacAppName, "TalvinaMirror");
    EXPECT_STREQ(Kx::TalvinaMirror::cacAppDisplayedName, "Talvina Eyewear Virtual Mirror");
    EXPECT_STREQ(Kx::TalvinaMirror::cacLauncherName, "Launcher");
    EXPECT_STREQ(Kx::TalvinaMirror::cacOrganizationName, "Seelora");
    EXPECT_EQ(Kx::TalvinaMirror::ckVersion.toString(), QStringLiteral("1.1.6-20080828174700"));

    EXPECT_STREQ(Kx::CorvexMirror::cacCopyright, Kx::TalvinaMirror::cacCopyright);
    EXPECT_GT(Kx::CorvexMirror::ckVersion, Kx::TalvinaMirror::ckVersion);
}
