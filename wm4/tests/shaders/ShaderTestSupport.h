// Helpers of the shader tests: program files served from memory through
// the load hook, and a renderer that records what each pass draws with.
#pragma once

#include "Wm4AlphaState.h"
#include "Wm4Geometry.h"
#include "Wm4Program.h"
#include "Wm4Renderer.h"
#include "Wm4ShaderEffect.h"
#include "Wm4WmspParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Wm4Test
{

// Sets the program statics to the renderer "ogl", comment character '#'
// and the given load hook; puts back what was there on destruction.
class ProgramStatics
{
public:
    explicit ProgramStatics(Wm4::Program::LoadProgramFunction oHook)
        : m_kOldType(Wm4::Program::RendererType), m_cOldComment(Wm4::Program::CommentChar),
          m_oOldHook(Wm4::Program::ms_cbLoadProgram)
    {
        Wm4::Program::RendererType = "ogl";
        Wm4::Program::CommentChar = '#';
        Wm4::Program::ms_cbLoadProgram = oHook;
    }

    ~ProgramStatics()
    {
        Wm4::Program::RendererType = m_kOldType;
        Wm4::Program::CommentChar = m_cOldComment;
        Wm4::Program::ms_cbLoadProgram = m_oOldHook;
    }

    ProgramStatics(const ProgramStatics&) = delete;
    ProgramStatics& operator=(const ProgramStatics&) = delete;

private:
    std::string m_kOldType;
    char m_cOldComment;
    Wm4::Program::LoadProgramFunction m_oOldHook;
};

// Installs a hook that parses program texts kept in memory (file name ->
// text) with the shared parser; the renderer statics are "ogl" and '#'.
// Everything is put back on destruction.
class MemoryPrograms
{
public:
    MemoryPrograms() : m_kStatics(&Load)
    {
        Files().clear();
        Requests().clear();
    }

    ~MemoryPrograms()
    {
        Files().clear();
    }

    void Add(const std::string& rkFilename, const std::string& rkText)
    {
        Files()[rkFilename] = rkText;
    }

    static std::vector<std::string>& Requests()
    {
        static std::vector<std::string> s_kRequests;
        return s_kRequests;
    }

private:
    static std::map<std::string, std::string>& Files()
    {
        static std::map<std::string, std::string> s_kFiles;
        return s_kFiles;
    }

    static bool Load(const std::string& rkFilename, Wm4::Program* pkProgram)
    {
        Requests().push_back(rkFilename);
        std::map<std::string, std::string>::const_iterator pkIter = Files().find(rkFilename);
        return pkIter != Files().end()
            && Wm4::WmspParser::Parse(pkIter->second, Wm4::Program::CommentChar, pkProgram);
    }

    ProgramStatics m_kStatics;
};

// What one DrawElements saw.
struct DrawRecord
{
    Wm4::Geometry* Geometry;
    Wm4::Effect* Effect;
    int Pass;
    Wm4::AlphaState* Alpha;
};

// A renderer without device: records every DrawElements.
class RecordingRenderer : public Wm4::Renderer
{
public:
    RecordingRenderer()
        : Wm4::Renderer(Wm4::FrameBuffer::FT_FORMAT_RGBA, Wm4::FrameBuffer::DT_DEPTH_24,
              Wm4::FrameBuffer::ST_STENCIL_NONE, Wm4::FrameBuffer::BT_BUFFERED_DOUBLE,
              Wm4::FrameBuffer::MT_SAMPLING_NONE, 64, 64)
    {
    }

    ~RecordingRenderer() override { ReleaseAllResourceCopies(); }

    const char* GetName() const override { return "ogl"; }
    int GetType() const override { return 0; }
    char GetCommentCharacter() const override { return '#'; }
    void ClearBackBuffer() override {}
    void ClearZBuffer() override {}
    void ClearStencilBuffer() override {}
    void ClearBuffers() override {}
    void DisplayBackBuffer() override {}
    void Draw(int, int, const Wm4::ColorRGBA&, const char*) override {}
    using Wm4::Renderer::Draw;

    std::vector<DrawRecord> Records;
    // Called inside each DrawElements, when the world matrix is in place.
    std::function<void()> OnDraw;

protected:
    void DrawElements() override
    {
        Records.push_back({GetGeometry(), GetEffect(), GetPass(), GetAlphaState()});
        if (OnDraw)
        {
            OnDraw();
        }
    }

    Wm4::ResourceIdentifier* OnLoadResource(Wm4::Bindable*) override
    {
        return new Wm4::ResourceIdentifier;
    }

    unsigned char* OnLockTexture(Wm4::Texture*, Wm4::ResourceIdentifier*, int) override
    {
        return nullptr;
    }

    void OnUnlockTexture(Wm4::Texture*, Wm4::ResourceIdentifier*) override {}
};

}
