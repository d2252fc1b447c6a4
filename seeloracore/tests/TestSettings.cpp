#include "CoreTestEnv.h"

#include "KxLogHandler.h"

#include <gtest/gtest.h>

using namespace KxTest;

namespace
{
class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearStores();
        m_spkApp = MakeApp();
    }

    void TearDown() override
    {
        m_spkApp.reset();
        qputenv("KX_SYSTEM_CONFIG_DIR", m_kSystemFolder);
        ClearStores();
    }

    Kx::Settings& Edit() { return m_spkApp->EditSettings(); }

    const QByteArray m_kSystemFolder = qgetenv("KX_SYSTEM_CONFIG_DIR");
    std::unique_ptr<Kx::App> m_spkApp;
};
}

TEST_F(SettingsTest, Defaults)
{
    const Kx::Settings kSettings;
    EXPECT_TRUE(kSettings.m_sVersion.isEmpty());
    EXPECT_TRUE(kSettings.m_sUID.isEmpty());
    EXPECT_TRUE(kSettings.m_sPathRoot.isEmpty());
    EXPECT_TRUE(kSettings.m_sLanguage.isEmpty());
    EXPECT_FALSE(kSettings.m_bSkipIntroVideo);
    EXPECT_TRUE(kSettings.m_bDoCameraMirror);
    EXPECT_EQ(kSettings.m_iMultiSamplingLevel, 2);
    EXPECT_TRUE(kSettings.m_bTextureRectangleSupported);
    EXPECT_EQ(kSettings.m_iTextureWidth, 640);
    EXPECT_EQ(kSettings.m_iTextureHeight, 480);
    EXPECT_EQ(kSettings.m_iMaxMultiSamplingLevel, 0);
    EXPECT_EQ(kSettings.m_iVideoWidth, 640);
    EXPECT_EQ(kSettings.m_iVideoHeight, 480);
    EXPECT_EQ(kSettings.m_iReserved19, 19);
    EXPECT_EQ(kSettings.m_iReserved23, 50);
    EXPECT_FLOAT_EQ(kSettings.m_fReserved24, 800.0f);
    EXPECT_FLOAT_EQ(kSettings.m_fReserved31, 1000.0f);
}

TEST_F(SettingsTest, GlobalRoundTripInTheSystemFolder)
{
    Edit().m_sVersion = QStringLiteral("1.2.2-20080916174700");
    Edit().m_sUID = QStringLiteral("uid-42");
    Edit().m_sPathRoot = QStringLiteral("/opt/Corvex Mirror");
    Edit().m_sLanguage = QStringLiteral("it");
    ASSERT_TRUE(m_spkApp->GetSettings().SaveGlobal());
    ASSERT_TRUE(QFileInfo::exists(GlobalStoreFile()));
    EXPECT_FALSE(QFileInfo::exists(UserStoreFile()));

    Kx::Settings kRead;
    EXPECT_TRUE(kRead.LoadGlobal());
    EXPECT_EQ(kRead.m_sVersion, QStringLiteral("1.2.2-20080916174700"));
    EXPECT_EQ(kRead.m_sUID, QStringLiteral("uid-42"));
    EXPECT_EQ(kRead.m_sPathRoot, QStringLiteral("/opt/Corvex Mirror"));
    EXPECT_EQ(kRead.m_sLanguage, QStringLiteral("it"));

    // A new application object reads them when it is built.
    m_spkApp.reset();
    m_spkApp = MakeApp();
    EXPECT_TRUE(m_spkApp->IsValid());
    EXPECT_EQ(m_spkApp->GetSettings().m_sUID, QStringLiteral("uid-42"));
}

TEST_F(SettingsTest, LoadGlobalWithMissingOrEmptyValues)
{
    struct Case
    {
        const char* acWhat;
        QByteArray kFile;
        bool bResult;
        const char* acUID;       // after loading over "old-uid"
        const char* acLanguage;  // after loading over "old"
    };
    const Case akCases[] =
    {
        { "all present",
            "[General]\nVersion=v\nUID=u\nPathRoot=/p\nLanguage=en\n", true, "u", "en" },
        { "UID absent: the others are read, UID kept",
            "[General]\nVersion=v\nPathRoot=/p\nLanguage=en\n", false, "old-uid", "en" },
        { "Language empty",
            "[General]\nVersion=v\nUID=u\nPathRoot=/p\nLanguage=\n", false, "u", "" },
        { "keys in another group",
            "[Other]\nVersion=v\nUID=u\nPathRoot=/p\nLanguage=en\n", false, "old-uid", "old" },
        { "not an INI file",
            QByteArray("\x00\x01\xff garbage =\n[[[", 17), false, "old-uid", "old" },
        { "empty file", "", false, "old-uid", "old" },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acWhat);
        ASSERT_TRUE(WriteFile(GlobalStoreFile(), rkCase.kFile));
        Kx::Settings kSettings;
        kSettings.m_sUID = QStringLiteral("old-uid");
        kSettings.m_sLanguage = QStringLiteral("old");
        EXPECT_EQ(kSettings.LoadGlobal(), rkCase.bResult);
        EXPECT_EQ(kSettings.m_sUID.toStdString(), rkCase.acUID);
        EXPECT_EQ(kSettings.m_sLanguage.toStdString(), rkCase.acLanguage);
    }
    QFile::remove(GlobalStoreFile());
    Kx::Settings kNone;
    EXPECT_FALSE(kNone.LoadGlobal());
}

TEST_F(SettingsTest, UserRoundTripWritesIntegers)
{
    Edit().m_bSkipIntroVideo = true;
    Edit().m_bDoCameraMirror = true;
    Edit().m_iMultiSamplingLevel = 4;
    ASSERT_TRUE(m_spkApp->GetSettings().SaveUser());
    const QByteArray kText = ReadFile(UserStoreFile());
    EXPECT_TRUE(kText.contains("DoCameraMirror=1")) << kText.constData();
    EXPECT_TRUE(kText.contains("SkipIntroVideo=1")) << kText.constData();
    EXPECT_TRUE(kText.contains("MultiSamplingLevel=4")) << kText.constData();
    EXPECT_FALSE(QFileInfo::exists(GlobalStoreFile()));

    Kx::Settings kRead;
    kRead.m_bDoCameraMirror = false;
    EXPECT_TRUE(kRead.LoadUser());
    EXPECT_TRUE(kRead.m_bSkipIntroVideo);
    EXPECT_TRUE(kRead.m_bDoCameraMirror);
    EXPECT_EQ(kRead.m_iMultiSamplingLevel, 4);
}

TEST_F(SettingsTest, LoadUserWithOddValues)
{
    struct Case
    {
        const char* acWhat;
        const char* acFile;
        bool bSkip, bMirror;
        int iLevel;
    };
    // Members start as skip true, mirror false, level 7.
    const Case akCases[] =
    {
        { "absent keys keep the members", "[General]\n", true, false, 7 },
        { "numbers", "[General]\nSkipIntroVideo=0\nDoCameraMirror=5\nMultiSamplingLevel=8\n",
            false, true, 8 },
        { "words read as 0",
            "[General]\nSkipIntroVideo=true\nDoCameraMirror=yes\nMultiSamplingLevel=four\n",
            false, false, 0 },
        { "empty values read as 0",
            "[General]\nSkipIntroVideo=\nDoCameraMirror=\nMultiSamplingLevel=\n",
            false, false, 0 },
        { "negative level", "[General]\nMultiSamplingLevel=-3\n", true, false, -3 },
        { "out of range number", "[General]\nMultiSamplingLevel=99999999999\n", true, false, 0 },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acWhat);
        ASSERT_TRUE(WriteFile(UserStoreFile(), rkCase.acFile));
        Kx::Settings kSettings;
        kSettings.m_bSkipIntroVideo = true;
        kSettings.m_bDoCameraMirror = false;
        kSettings.m_iMultiSamplingLevel = 7;
        EXPECT_TRUE(kSettings.LoadUser());
        EXPECT_EQ(kSettings.m_bSkipIntroVideo, rkCase.bSkip);
        EXPECT_EQ(kSettings.m_bDoCameraMirror, rkCase.bMirror);
        EXPECT_EQ(kSettings.m_iMultiSamplingLevel, rkCase.iLevel);
    }
}

TEST_F(SettingsTest, ClearingOneStoreLeavesTheOther)
{
    Edit().m_sVersion = QStringLiteral("v");
    Edit().m_sUID = QStringLiteral("u");
    Edit().m_sPathRoot = QStringLiteral("/p");
    Edit().m_sLanguage = QStringLiteral("en");
    ASSERT_TRUE(Edit().SaveGlobal());
    ASSERT_TRUE(Edit().SaveUser());

    EXPECT_TRUE(Edit().ClearUser());
    Kx::Settings kAfterUserClear;
    EXPECT_TRUE(kAfterUserClear.LoadGlobal());
    EXPECT_FALSE(ReadFile(UserStoreFile()).contains("DoCameraMirror"));

    ASSERT_TRUE(Edit().SaveUser());
    EXPECT_TRUE(Edit().ClearGlobal());
    Kx::Settings kAfterGlobalClear;
    EXPECT_FALSE(kAfterGlobalClear.LoadGlobal());
    EXPECT_TRUE(ReadFile(UserStoreFile()).contains("DoCameraMirror=1"));
}

TEST_F(SettingsTest, AFailingWriteIsReported)
{
    // The system folder lies below a regular file, so nothing can be
    // created there (whatever the user's rights).
    const QString kBlocker = RootFolder() + QStringLiteral("/blocker");
    ASSERT_TRUE(WriteFile(kBlocker, "x"));
    qputenv("KX_SYSTEM_CONFIG_DIR", (kBlocker + QStringLiteral("/etc")).toLocal8Bit());

    KxWm4::LogHandler::Get()->Flush(-1);
    Edit().m_sUID = QStringLiteral("u");
    EXPECT_FALSE(Edit().SaveGlobal());
    EXPECT_EQ(KxWm4::LogHandler::Get()->GetLogCount(3), 1);
    // Nothing stored there: nothing to remove.
    EXPECT_TRUE(Edit().ClearGlobal());
    // The user store is elsewhere and still works.
    EXPECT_TRUE(Edit().SaveUser());
}

TEST_F(SettingsTest, TextureSizeAndMultiSampling)
{
    Kx::Settings kSettings;
    kSettings.SetTextureRectangleSupported(false);
    EXPECT_FALSE(kSettings.m_bTextureRectangleSupported);
    EXPECT_EQ(kSettings.m_iTextureWidth, 1024);
    EXPECT_EQ(kSettings.m_iTextureHeight, 512);
    kSettings.SetTextureRectangleSupported(true);
    EXPECT_EQ(kSettings.m_iTextureWidth, 640);
    EXPECT_EQ(kSettings.m_iTextureHeight, 480);
    kSettings.m_iVideoWidth = 320;
    kSettings.m_iVideoHeight = 240;
    kSettings.SetTextureRectangleSupported(true);
    EXPECT_EQ(kSettings.m_iTextureWidth, 320);
    EXPECT_EQ(kSettings.m_iTextureHeight, 240);

    EXPECT_EQ(kSettings.GetValidMultiSamplingLevel(), 0);
    kSettings.m_iMaxMultiSamplingLevel = 4;
    EXPECT_EQ(kSettings.GetValidMultiSamplingLevel(), 2);
    kSettings.m_iMultiSamplingLevel = 8;
    EXPECT_EQ(kSettings.GetValidMultiSamplingLevel(), 4);
}
