// What the back-projection effects share: a projector camera held by the
// effect, made the renderer's projector while a pass draws, searched by the
// look-ups and streamed as a link right after the base effect's data.
#pragma once

#include "Wm4Camera.h"
#include "Wm4ShaderEffect.h"

#include <string>
#include <vector>

namespace KxWm4
{

// Not a stream type of its own: each derived effect keeps its run-time type
// (derived from Wm4::ShaderEffect), its factory and its record, which holds
// the projector link, then the effect's own data.
class ProjectorShaderEffect : public Wm4::ShaderEffect
{
public:
    virtual ~ProjectorShaderEffect();

    Wm4::Camera* GetProjector() const { return m_spkProjector; }

    virtual void SetGlobalState(int iPass, Wm4::Renderer* pkRenderer,
        bool bPrimaryEffect) override;
    virtual void RestoreGlobalState(int iPass, Wm4::Renderer* pkRenderer,
        bool bPrimaryEffect) override;

    // The effect's own objects, then the projector's.
    virtual Wm4::Object* GetObjectByName(const std::string& rkName) override;
    virtual void GetAllObjectsByName(const std::string& rkName,
        std::vector<Wm4::Object*>& rkObjects) override;
    virtual Wm4::Object* GetObjectByID(unsigned int uiID) override;

    // False (logged) when the stream named an object that is not a camera
    // of the stream as the projector.
    virtual bool PostLink() override;

    virtual void Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink) override;
    virtual void Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink) override;
    virtual bool Register(Wm4::Stream& rkStream) const override;
    virtual void Save(Wm4::Stream& rkStream) const override;
    virtual int GetDiskUsed(const Wm4::StreamVersion& rkVersion) const override;
    // The type-and-name line, the base effect's tree and the projector's.
    virtual Wm4::StringTree* SaveStrings(const char* acTitle = nullptr) override;

protected:
    // Stream construction: no projector, no pass.
    ProjectorShaderEffect();
    ProjectorShaderEffect(int iPassQuantity, Wm4::Camera* pkProjector);

    Wm4::CameraPtr m_spkProjector;
    bool m_bLinkFailed;
};

}
