// Hosting checks for the OpenGL renderer on this platform: a compatibility
// context on a window that is never shown, a multisampled request, the ARB
// program extensions, and a context rebuilt after its widget is reparented.
#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>
#include <QWidget>
#include <QWindow>

#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{

// Returns the QApplication that every test in this file shares, created on the first call and kept
// for the rest of the run; the argument count and name are function statics because QApplication
// needs argc and argv to stay valid for its whole lifetime.
QApplication* App()
{
    static int s_iArgc = 1;
    static char s_acName[] = "Wm4QtGLSpikeTests";
    static char* s_aacArgv[] = {s_acName, nullptr};
    static QApplication* s_pkApp = new QApplication(s_iArgc, s_aacArgv);
    return s_pkApp;
}

// Builds the format both tests request: an OpenGL 2.1 compatibility profile with 8-bit RGBA,
// 24-bit depth, 8-bit stencil and double buffering; iSamples passes straight through, so 0 asks
// for no multisampling.
QSurfaceFormat CompatFormat(int iSamples)
{
    QSurfaceFormat kFormat;
    kFormat.setRenderableType(QSurfaceFormat::OpenGL);
    kFormat.setProfile(QSurfaceFormat::CompatibilityProfile);
    kFormat.setVersion(2, 1);
    kFormat.setRedBufferSize(8);
    kFormat.setGreenBufferSize(8);
    kFormat.setBlueBufferSize(8);
    kFormat.setAlphaBufferSize(8);
    kFormat.setDepthBufferSize(24);
    kFormat.setStencilBufferSize(8);
    kFormat.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    kFormat.setSamples(iSamples);
    return kFormat;
}

// Returns true only when all four ARB program entry points resolve through rkContext and the
// vertex program below loads with no GL error and an error position of -1; rkContext must already
// be current, because the plain GL calls go to whatever context is current.
bool CompilesArbVertexProgram(QOpenGLContext& rkContext)
{
    typedef void (*GenFn)(GLsizei, GLuint*);
    typedef void (*BindFn)(GLenum, GLuint);
    typedef void (*StringFn)(GLenum, GLenum, GLsizei, const void*);
    typedef void (*DelFn)(GLsizei, const GLuint*);
    auto pfGen = (GenFn)rkContext.getProcAddress("glGenProgramsARB");
    auto pfBind = (BindFn)rkContext.getProcAddress("glBindProgramARB");
    auto pfString = (StringFn)rkContext.getProcAddress("glProgramStringARB");
    auto pfDel = (DelFn)rkContext.getProcAddress("glDeleteProgramsARB");
    if (!pfGen || !pfBind || !pfString || !pfDel)
    {
        return false;
    }
    const char* acText =
        "!!ARBvp1.0\n"
        "PARAM c[4] = { program.local[0..3] };\n"
        "DP4 result.position.x, vertex.position, c[0];\n"
        "DP4 result.position.y, vertex.position, c[1];\n"
        "DP4 result.position.z, vertex.position, c[2];\n"
        "DP4 result.position.w, vertex.position, c[3];\n"
        "MOV result.color, vertex.color;\n"
        "END\n";
    GLuint uiId = 0;
    pfGen(1, &uiId);
    pfBind(GL_VERTEX_PROGRAM_ARB, uiId);
    // Clears errors left by earlier calls, so the glGetError after the load reports only on the
    // program string.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    pfString(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, (GLsizei)strlen(acText),
        acText);
    GLint iErrorPos = 0;
    // The ARB program extensions report -1 here when the string parsed, and otherwise the offset
    // of the first error.
    glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &iErrorPos);
    bool bOk = glGetError() == GL_NO_ERROR && iErrorPos == -1;
    pfDel(1, &uiId);
    return bOk;
}

}

// Runs once without and once with a 4-sample request; each round creates a window that is never
// shown, builds a context from the same format, and checks that it becomes current, is not a core
// profile, exposes both ARB program extensions and compiles an ARB vertex program.
TEST(QtGLSpike, HiddenWindowTakesMultisampledCompatibilityContext)
{
    App();
    for (int iSamples : {0, 4})
    {
        SCOPED_TRACE(iSamples);
        ::QWindow kWindow;
        kWindow.setSurfaceType(QSurface::OpenGLSurface);
        kWindow.setFormat(CompatFormat(iSamples));
        kWindow.resize(64, 64);
        kWindow.create();
        QOpenGLContext kContext;
        // requestedFormat returns the format set on the window, so the context asks for exactly
        // what the surface was created with.
        kContext.setFormat(kWindow.requestedFormat());
        ASSERT_TRUE(kContext.create());
        ASSERT_TRUE(kContext.makeCurrent(&kWindow));
        // Only a core profile fails here; a compatibility profile or no reported profile both
        // pass.
        EXPECT_EQ(kContext.format().profile() == QSurfaceFormat::CoreProfile, false);
        EXPECT_TRUE(kContext.hasExtension("GL_ARB_vertex_program"));
        EXPECT_TRUE(kContext.hasExtension("GL_ARB_fragment_program"));
        EXPECT_TRUE(CompilesArbVertexProgram(kContext));
        // Xvfb offers no multisampled visuals: the window may come
        // single-sampled whatever was asked (the renderer then draws into
        // a multisampled buffer of its own).
        GLint iSamplesGot = -1;
        glGetIntegerv(GL_SAMPLES, &iSamplesGot);
        // For a request of 4 this accepts 0 or 4; for a request of 0 only 0 passes.
        EXPECT_TRUE(iSamplesGot == 0 || iSamplesGot == iSamples) << iSamplesGot;
        GLint iMaxSamples = 0;
        glGetIntegerv(GL_MAX_SAMPLES, &iMaxSamples);
        // At least 4 samples must be available for the renderer's own buffers, even when the
        // window itself is single-sampled.
        EXPECT_GE(iMaxSamples, 4);
        EXPECT_FALSE(kWindow.isVisible());
        kContext.doneCurrent();
    }
}

// Creates a GL window inside a container under a host widget and proves a context works on it,
// then moves the host to another parent and builds a new container, surface and 4-sample context,
// which must still become current and compile an ARB program.
TEST(QtGLSpike, ContainerChildWindowRebuildsAfterReparent)
{
    App();
    QWidget kParentA, kParentB;
    QWidget* pkHost = new QWidget(&kParentA);
    std::unique_ptr<::QWindow> spkSurface(new ::QWindow);
    spkSurface->setSurfaceType(QSurface::OpenGLSurface);
    spkSurface->setFormat(CompatFormat(0));
    QWidget* pkContainer = QWidget::createWindowContainer(spkSurface.get(), pkHost);
    pkContainer->resize(32, 32);
    spkSurface->create();
    auto pkContext = std::make_unique<QOpenGLContext>();
    pkContext->setFormat(spkSurface->requestedFormat());
    ASSERT_TRUE(pkContext->create());
    ASSERT_TRUE(pkContext->makeCurrent(spkSurface.get()));
    pkContext->doneCurrent();
    pkContext.reset();

    // Reparent the host; a new surface and context are built afterwards.
    pkHost->setParent(&kParentB);
    delete pkContainer;  // also deletes the old surface
    // The container owned the window and deleted it above, so the unique_ptr gives up its pointer
    // without deleting it a second time.
    spkSurface.release();
    ::QWindow* pkSurface = new ::QWindow;
    pkSurface->setSurfaceType(QSurface::OpenGLSurface);
    pkSurface->setFormat(CompatFormat(4));
    // The new container is a child of pkHost, which is now under kParentB, so the parent widgets
    // free it; kContext, declared later, is destroyed before them.
    pkContainer = QWidget::createWindowContainer(pkSurface, pkHost);
    pkContainer->resize(32, 32);
    pkSurface->create();
    QOpenGLContext kContext;
    kContext.setFormat(pkSurface->requestedFormat());
    ASSERT_TRUE(kContext.create());
    ASSERT_TRUE(kContext.makeCurrent(pkSurface));
    EXPECT_TRUE(CompilesArbVertexProgram(kContext));
    kContext.doneCurrent();
}
