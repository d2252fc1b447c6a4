// The AR window's life as an application leads it: decorators that outlive
// their window (closed by the user, or deleted) in every order, and a
// window initialised again after Terminate.
#include "KxARWindow.h"

#include "ARWindowTestSupport.h"
#include "CaptureTestSupport.h"
#include "KxARAvatar.h"
#include "Wm4System.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <new>
#include <string>
#include <vector>

using namespace ARWindowTesting;

namespace
{

// An object whose memory turns unreadable when it is deleted (and stays so
// until the test lets it go): any later read of it ends the process
// instead of passing unnoticed, or landing in another object.
template <class Base>
class Poisoned : public Base
{
public:
    static void* operator new(size_t uiSize)
    {
        void* pvMap = mmap(nullptr, Rounded(uiSize), PROT_READ | PROT_WRITE,
            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pvMap == MAP_FAILED)
            throw std::bad_alloc();
        return pvMap;
    }
    static void operator delete(void* pvObject, size_t uiSize)
    {
        mprotect(pvObject, Rounded(uiSize), PROT_NONE);
        Regions().push_back({pvObject, Rounded(uiSize)});
    }
    static void ReleasePoisoned()
    {
        for (const auto& rkRegion : Regions())
            munmap(rkRegion.first, rkRegion.second);
        Regions().clear();
    }
    // How many were deleted since the last ReleasePoisoned.
    static size_t Deleted() { return Regions().size(); }

private:
    static size_t Rounded(size_t uiSize)
    {
        const size_t uiPage = (size_t)sysconf(_SC_PAGESIZE);
        return (uiSize + uiPage - 1) / uiPage * uiPage;
    }
    static std::vector<std::pair<void*, size_t>>& Regions()
    {
        static std::vector<std::pair<void*, size_t>> s_kRegions;
        return s_kRegions;
    }
};

using PoisonedWindow = Poisoned<TestARWindow>;
using PoisonedAvatar = Poisoned<KxWm4::ARAvatar>;

// Draws the whole frame in one colour, and takes the stream's frames.
class PlainDecorator : public Kx::ARWindowDecorator
{
public:
    using Kx::ARWindowDecorator::ARWindowDecorator;
    int Idles = 0;
    void OnIdle() override
    {
        Idles++;
        m_rkWindow.UpdateStream();
        Wm4::Renderer* pkRenderer = m_rkWindow.EditRenderer();
        pkRenderer->SetClearColor(Wm4::ColorRGBA(0.0f, 1.0f, 1.0f, 1.0f));
        pkRenderer->ClearBuffers();
        pkRenderer->DisplayBackBuffer();
    }
};

class ARWindowLifetime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Wm4::System::InsertDirectory(WM4_TEST_WMSP_DIR);
        ASSERT_TRUE(WriteBlockVideo(m_kFolder.File("blocks.avi"), 50));
    }
    void TearDown() override
    {
        PoisonedWindow::ReleasePoisoned();
        PoisonedAvatar::ReleasePoisoned();
        Wm4::System::RemoveDirectory(WM4_TEST_WMSP_DIR);
    }

    void Configure(Kx::ARWindow& rkWindow)
    {
        ConfigureWindow(rkWindow, m_kFolder.File("blocks.avi"), true, true);
    }

    CaptureTest::TempFolder m_kFolder;
    CaptureTest::ScopedLog m_kLog;
};

}

TEST_F(ARWindowLifetime, DecoratorOutlivingItsWindowLeavesItAlone)
{
    // The window goes first, then the decorator: closed by the user (the
    // window deletes itself on close) or deleted, with the decorator still
    // installed or stopped before or after. The decorator never touches the
    // window's memory again.
    enum Ending
    {
        CLOSED_BY_THE_USER,
        DELETED
    };
    const struct
    {
        const char* acName;
        Ending eEnding;
        bool bStopBefore;
        bool bStopAfter;
    } akCases[] = {
        {"closed by the user while installed", CLOSED_BY_THE_USER, false, false},
        {"closed by the user, then stopped", CLOSED_BY_THE_USER, false, true},
        {"deleted while installed", DELETED, false, false},
        {"stopped, then deleted", DELETED, true, false},
        {"deleted, then stopped", DELETED, false, true},
    };
    for (const auto& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acName);
        PoisonedWindow* pkWindow = new PoisonedWindow;
        Configure(*pkWindow);
        pkWindow->setAttribute(Qt::WA_DeleteOnClose, rkCase.eEnding == CLOSED_BY_THE_USER);
        ASSERT_TRUE(pkWindow->Initialize("AR window", 0, 0, W, H, Wm4::ColorRGBA(0, 0, 0, 1),
            KxWm4::QWindowContext()));
        pkWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pkWindow, 5000));

        PlainDecorator* pkDecorator = new PlainDecorator(*pkWindow);
        pkDecorator->Start();
        EXPECT_TRUE(Repaint(*pkWindow));
        EXPECT_GE(pkDecorator->Idles, 1);
        if (rkCase.bStopBefore)
            pkDecorator->Stop();

        QPointer<Kx::ARWindow> kAlive(pkWindow);
        if (rkCase.eEnding == CLOSED_BY_THE_USER)
        {
            EXPECT_TRUE(pkWindow->close());
            EXPECT_TRUE(QTest::qWaitFor([&]
                {
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                    return kAlive.isNull();
                }, 5000));
        }
        else
        {
            delete pkWindow;
        }
        ASSERT_TRUE(kAlive.isNull());
        if (rkCase.bStopAfter)
            pkDecorator->Stop();
        delete pkDecorator;
    }
}

TEST_F(ARWindowLifetime, InitializeAfterTerminateGivesAWorkingWindowAgain)
{
    // Terminate keeps the window; initialised again, it plays the video
    // behind the same scene as before.
    TestARWindow kWindow;
    Configure(kWindow);
    const Wm4::Vector3f kCentre(0.05f, 0.6f, -0.03f);
    LitHead kHead(0.09f, kCentre, "ArwLifeSkin");
    auto shown = [&](const QImage& rkImage)
    {
        Wm4::Vector2f kPixel;
        if (!kWindow.GetCamera()
            || !kWindow.GetCamera()->Project(kCentre, kPixel, W, H, false, false))
            return false;
        const QColor kSkin = MeanAround(rkImage, (int)std::lround(kPixel.X()),
            H - 1 - (int)std::lround(kPixel.Y()), 2);
        return Near(MeanAround(rkImage, 20, 20), 255, 0, 0)
            && Near(MeanAround(rkImage, W - 20, H - 20), 255, 255, 255) && kSkin.red() > 120
            && kSkin.blue() < kSkin.red() && std::abs(kSkin.red() - kSkin.green()) < 60;
    };

    for (int iRound = 0; iRound < 2; iRound++)
    {
        SCOPED_TRACE(iRound == 0 ? "first Initialize" : "Initialize after Terminate");
        ASSERT_TRUE(kWindow.Initialize("AR window", 0, 0, W, H, Wm4::ColorRGBA(0, 0, 0, 1),
            KxWm4::QWindowContext()));
        ASSERT_TRUE(kWindow.GetStream().IsOpen());
        ASSERT_NE(nullptr, kWindow.EditBackgroundSP());
        if (iRound == 0)
        {
            kWindow.GetScene()->AttachChild(kHead.Mesh);
            kWindow.OnSceneChange(false);
            kWindow.OnCameraChange(false);
        }
        kWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&kWindow, 5000));
        EXPECT_TRUE(Repaint(kWindow));
        EXPECT_TRUE(Repaint(kWindow));
        const QImage kImage = GrabUntil(kWindow, shown);
        QDir().mkpath(QStringLiteral(KX_ARTEFACT_DIR));
        kImage.save(QString::fromStdString(std::string(KX_ARTEFACT_DIR "/ar-window-initialized-")
            + std::to_string(iRound + 1) + ".png"));
        EXPECT_TRUE(shown(kImage)) << "video and head";
        kWindow.Terminate();
        EXPECT_FALSE(kWindow.GetStream().IsOpen());
        EXPECT_EQ(nullptr, kWindow.GetRenderer());
    }
    kWindow.hide();
}

TEST_F(ARWindowLifetime, HeadModelLetGoOfByTheApplicationBeforeItsWindow)
{
    // The application hands its head model to the window and drops its own
    // reference: the window keeps the head model (its skin goes into a
    // rebuilt renderer and out of a departing one) until it is given
    // another one or goes itself. The OpenGL renderer and the null one.
    for (bool bNullRenderer : {true, false})
    {
        SCOPED_TRACE(bNullRenderer ? "null renderer" : "OpenGL");
        {
            TestARWindow kWindow(bNullRenderer);
            Configure(kWindow);
            ASSERT_TRUE(kWindow.Initialize("AR", 0, 0, W, H, Wm4::ColorRGBA(0, 0, 0, 1),
                KxWm4::QWindowContext()));
            {
                Wm4::Pointer<KxWm4::ARAvatar> spkAvatar = new PoisonedAvatar;
                Wm4::NodePtr spkHead = new Wm4::Node;
                spkHead->AttachChild(MakeHead(10.0f, Wm4::Vector3f(0.0f, 45.0f, 0.0f)));
                spkAvatar->SetHead(spkHead);
                spkAvatar->BuildCache();
                ASSERT_NE(nullptr, spkAvatar->GetSkin());
                kWindow.SetAvatar(spkAvatar);
            }
            EXPECT_EQ(0u, PoisonedAvatar::Deleted());
            ASSERT_NE(nullptr, kWindow.GetAvatar());
            EXPECT_NE(nullptr, kWindow.GetAvatar()->GetSkin());
            kWindow.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&kWindow, 5000));
            EXPECT_TRUE(Repaint(kWindow));
            // A renderer rebuilt: the skin leaves the old renderer and goes
            // into the new one.
            kWindow.SetContext(KxWm4::QWindowContext(Wm4::FrameBuffer::FT_FORMAT_RGBA,
                Wm4::FrameBuffer::DT_DEPTH_16), KxWm4::QWindow::RC_RESET);
            EXPECT_TRUE(Repaint(kWindow));
            kWindow.hide();
            kWindow.Terminate();
            EXPECT_EQ(0u, PoisonedAvatar::Deleted());
        }
        // The window went and let go of it.
        EXPECT_EQ(1u, PoisonedAvatar::Deleted());
        PoisonedAvatar::ReleasePoisoned();
    }
}
