/*
 * Checks Kx::Settings: its defaults, saving and loading of the global store (version, UID, root,
 * language) and of the user store (two flags and the multisampling level), clearing each store,
 * stores that are named pipes or cannot be written, and the texture size and multisampling
 * helpers. GlobalStoreFile and UserStoreFile are separate files, and the round-trip tests assert
 * that saving one leaves the other absent. The fixture keeps the original KX_SYSTEM_CONFIG_DIR and
 * restores it in TearDown. ReturnsWithoutWaitingOn runs a call on its own thread, so an open that
 * blocks on a pipe fails the test instead of hanging it.
 */
#include "CoreTestEnv.h"

#include "KxLogHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace KxTest;

namespace
{
// Runs the call on a thread of its own. True when it returned within ten
// seconds; otherwise a writer opens and closes the pipe until the call
// returns (a reader stuck on the pipe then sees its end), and false.
bool ReturnsWithoutWaitingOn(const QString& rkPipe, const std::function<void()>& rkCall)
{
    std::promise<void> kDone;
    std::future<void> kFinished = kDone.get_future();
    std::thread kThread([&]() { rkCall(); kDone.set_value(); });
    // The verdict is fixed after ten seconds; whatever happens later only lets the thread finish
    // so it can be joined.
    const bool bInTime = kFinished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const QByteArray kPipe = QFile::encodeName(rkPipe);
    // Up to 600 tries 100 ms apart, about a minute. Each opens the pipe for writing and closes it
    // at once, so a reader blocked in open gets its end and returns. O_NONBLOCK makes the open
    // fail at once when no reader is waiting, so this thread never blocks on it.
    for (int i = 0; i < 600 && kFinished.wait_for(std::chrono::milliseconds(100))
        != std::future_status::ready; ++i)
    {
        int iWriter = open(kPipe.constData(), O_WRONLY | O_NONBLOCK);
        if (iWriter >= 0)
        {
            close(iWriter);
        }
    }
    // Joined in every case, because kDone and rkCall are captured by reference and must outlive
    // the thread. If the call still has not returned after the tries, this join waits for it.
    kThread.join();
    return bInTime;
}

bool IsPipe(const QString& rkPath)
{
    struct stat kStat;
    // lstat, so a symbolic link to a pipe does not count; the pipe itself must still be in place.
    return lstat(QFile::encodeName(rkPath).constData(), &kStat) == 0 && S_ISFIFO(kStat.st_mode);
}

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
        // Restored before the stores are cleared, so ClearStores and the next test see the
        // original system folder setting even after a test redirected it.
        qputenv("KX_SYSTEM_CONFIG_DIR", m_kSystemFolder);
        ClearStores();
    }

    Kx::Settings& Edit() { return m_spkApp->EditSettings(); }

    // Read when the fixture is constructed, before any test body can change the variable.
    const QByteArray m_kSystemFolder = qgetenv("KX_SYSTEM_CONFIG_DIR");
    std::unique_ptr<Kx::App> m_spkApp;
};
}

TEST_F(SettingsTest, Defaults)
{
    // A Settings built on its own, with no application and no load, so these are its initial
    // values.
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
    // Saved through the application's settings; only the global file may appear.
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
    // Building a new application loads the global store, so the saved UID is there without calling
    // LoadGlobal.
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
    // LoadGlobal answers true only when all four keys are under [General] and non-empty. Each key
    // found is still read, and a missing key leaves its member as it was. An empty value is read
    // as empty: Language= turns "old" into "" yet the result is false. Keys under another group,
    // bytes that are not INI text and an empty file all change nothing.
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
        // Each case rewrites the file whole, so no key from the previous case remains.
        ASSERT_TRUE(WriteFile(GlobalStoreFile(), rkCase.kFile));
        Kx::Settings kSettings;
        kSettings.m_sUID = QStringLiteral("old-uid");
        kSettings.m_sLanguage = QStringLiteral("old");
        EXPECT_EQ(kSettings.LoadGlobal(), rkCase.bResult);
        EXPECT_EQ(kSettings.m_sUID.toStdString(), rkCase.acUID);
        EXPECT_EQ(kSettings.m_sLanguage.toStdString(), rkCase.acLanguage);
    }
    // With no file at all the result is false as well.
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
    // Flags are stored as integers, e.g. DoCameraMirror=1, not as words.
    EXPECT_TRUE(kText.contains("DoCameraMirror=1")) << kText.constData();
    EXPECT_TRUE(kText.contains("SkipIntroVideo=1")) << kText.constData();
    EXPECT_TRUE(kText.contains("MultiSamplingLevel=4")) << kText.constData();
    EXPECT_FALSE(QFileInfo::exists(GlobalStoreFile()));

    Kx::Settings kRead;
    // Set against the saved value, so a true read back can only come from the file.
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
        // LoadUser answers true for each of these files, even one with no keys. Each value is read
        // as an integer: any nonzero number is true, so DoCameraMirror=5 gives true, and a word or
        // an empty value gives 0. A level outside the int range gives 0 rather than a cut-down
        // number, e.g. 99999999999 reads as 0 while -3 is kept.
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

    // Clearing the user store removes its keys but leaves the global store loadable.
    EXPECT_TRUE(Edit().ClearUser());
    Kx::Settings kAfterUserClear;
    EXPECT_TRUE(kAfterUserClear.LoadGlobal());
    // Only the absence of the key is checked, not whether the file itself remains.
    EXPECT_FALSE(ReadFile(UserStoreFile()).contains("DoCameraMirror"));

    // Saved again, so the global clear can be shown to leave a filled user store in place.
    ASSERT_TRUE(Edit().SaveUser());
    EXPECT_TRUE(Edit().ClearGlobal());
    Kx::Settings kAfterGlobalClear;
    EXPECT_FALSE(kAfterGlobalClear.LoadGlobal());
    EXPECT_TRUE(ReadFile(UserStoreFile()).contains("DoCameraMirror=1"));
}

TEST_F(SettingsTest, StoresThatAreNoRegularFilesAreLeftAlone)
{
    struct Case
    {
        const char* acWhat;
        bool bGlobal;
    };
    const Case akCases[] = {{"global store", true}, {"user store", false}};
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acWhat);
        // Each case starts from empty stores and a valid global store, then puts a named pipe in
        // place of one of the two.
        ClearStores();
        ASSERT_TRUE(WriteGlobalStore(QStringLiteral("/p"), QStringLiteral("en")));
        const QString kStore = rkCase.bGlobal ? GlobalStoreFile() : UserStoreFile();
        QFile::remove(kStore);
        QDir().mkpath(QFileInfo(kStore).absolutePath());
        // A pipe is not a regular file: opening it to read or write would block until the other
        // end opens, which ReturnsWithoutWaitingOn catches.
        ASSERT_EQ(0, mkfifo(QFile::encodeName(kStore).constData(), 0644));

        // Building the application object reads the global store; loading
        // the user settings reads the user's. A pipe there reads as no store.
        m_spkApp.reset();
        // Preset so the checks see only what the call sets. The level 7 must survive because
        // LoadUser answers true without taking a value from the store in either case.
        bool bValid = true;
        Kx::Settings kUser;
        kUser.m_iMultiSamplingLevel = 7;
        bool bUserLoaded = false;
        EXPECT_TRUE(ReturnsWithoutWaitingOn(kStore, [&]()
        {
            m_spkApp = MakeApp();
            bValid = m_spkApp->IsValid();
            bUserLoaded = kUser.LoadUser();
        }));
        // The application is valid only when the global store could be read: a pipe in the global
        // place makes IsValid false, and a pipe in the user place does not.
        EXPECT_EQ(!rkCase.bGlobal, bValid);
        EXPECT_TRUE(bUserLoaded);
        EXPECT_EQ(7, kUser.m_iMultiSamplingLevel);

        // Saving and clearing write nothing into it, and say so.
        KxWm4::LogHandler::Get()->Flush(-1);
        bool bSaved = true;
        bool bCleared = true;
        EXPECT_TRUE(ReturnsWithoutWaitingOn(kStore, [&]()
        {
            bSaved = rkCase.bGlobal ? Edit().SaveGlobal() : Edit().SaveUser();
            bCleared = rkCase.bGlobal ? Edit().ClearGlobal() : Edit().ClearUser();
        }));
        EXPECT_FALSE(bSaved);
        EXPECT_FALSE(bCleared);
        // Each of the two calls must fail and log one line at level 3, so the count is 2.
        EXPECT_EQ(2, KxWm4::LogHandler::Get()->GetLogCount(3));
        // Still a pipe afterwards: saving and clearing neither replaced nor removed it.
        EXPECT_TRUE(IsPipe(kStore));
        QFile::remove(kStore);
    }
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
    // The failure shows both as false and as exactly one level-3 log line.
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
    // Without rectangle textures the size is 1024 x 512. With them it follows the video size: 640
    // x 480 by default and 320 x 240 after the change below.
    kSettings.SetTextureRectangleSupported(false);
    EXPECT_FALSE(kSettings.m_bTextureRectangleSupported);
    EXPECT_EQ(kSettings.m_iTextureWidth, 1024);
    EXPECT_EQ(kSettings.m_iTextureHeight, 512);
    kSettings.SetTextureRectangleSupported(true);
    EXPECT_EQ(kSettings.m_iTextureWidth, 640);
    EXPECT_EQ(kSettings.m_iTextureHeight, 480);
    kSettings.m_iVideoWidth = 320;
    kSettings.m_iVideoHeight = 240;
    // Called again because the texture size is only recomputed in the setter; changing the video
    // size alone leaves it as it was.
    kSettings.SetTextureRectangleSupported(true);
    EXPECT_EQ(kSettings.m_iTextureWidth, 320);
    EXPECT_EQ(kSettings.m_iTextureHeight, 240);

    // The results match the smaller of level and max: max 0 with level 2 gives 0, max 4 with level
    // 2 gives 2, and level 8 with max 4 gives 4.
    EXPECT_EQ(kSettings.GetValidMultiSamplingLevel(), 0);
    kSettings.m_iMaxMultiSamplingLevel = 4;
    EXPECT_EQ(kSettings.GetValidMultiSamplingLevel(), 2);
    kSettings.m_iMultiSamplingLevel = 8;
    EXPECT_EQ(kSettings.GetValidMultiSamplingLevel(), 4);
}
