// Helpers shared by the effects of the library (not installed): the
// projector camera that back-projection effects hold and stream, and the
// constant checks of their post-link step.
#pragma once

#include "KxLogHandler.h"

#include "Wm4Camera.h"
#include "Wm4Renderer.h"
#include "Wm4ShaderEffect.h"
#include "Wm4StringTree.h"

#include <string>
#include <vector>

namespace KxWm4
{
namespace EffectSupport
{

// The projector's link, read after the base effect's data.
inline void LoadProjector(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::Object* pkLinkID = nullptr;
    rkStream.Read(pkLinkID);
    if (pkLink)
    {
        pkLink->Add(pkLinkID);
    }
}

// Resolves the projector's link (the next one of pkLink). False when the
// stream named an object that is not a camera of the stream.
inline bool LinkProjector(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink,
    Wm4::CameraPtr& rspkProjector)
{
    Wm4::Object* pkLinkID = pkLink ? pkLink->GetLinkID() : nullptr;
    rspkProjector = rkStream.GetFromMap<Wm4::Camera>(pkLinkID);
    return !pkLinkID || rspkProjector;
}

// The projector is the renderer's while a pass of the effect draws, and
// none afterwards.
inline void UseProjector(Wm4::Renderer* pkRenderer, Wm4::Camera* pkProjector)
{
    if (pkRenderer)
    {
        pkRenderer->SetProjector(pkProjector);
    }
}

inline void CollectByName(Wm4::Camera* pkProjector, const std::string& rkName,
    std::vector<Wm4::Object*>& rkObjects)
{
    if (pkProjector)
    {
        pkProjector->GetAllObjectsByName(rkName, rkObjects);
    }
}

inline Wm4::Object* FindByName(Wm4::Object* pkFound, Wm4::Camera* pkProjector,
    const std::string& rkName)
{
    if (!pkFound && pkProjector)
    {
        pkFound = pkProjector->GetObjectByName(rkName);
    }
    return pkFound;
}

inline Wm4::Object* FindByID(Wm4::Object* pkFound, Wm4::Camera* pkProjector,
    unsigned int uiID)
{
    if (!pkFound && pkProjector)
    {
        pkFound = pkProjector->GetObjectByID(uiID);
    }
    return pkFound;
}

// Whether pass 0's vertex (bVertex) or pixel program loads and has a user
// constant; the failure is logged.
inline bool HasUserConstant(Wm4::ShaderEffect* pkEffect, bool bVertex)
{
    Wm4::Shader* pkShader = bVertex ? (Wm4::Shader*)pkEffect->GetVShader(0)
                                    : (Wm4::Shader*)pkEffect->GetPShader(0);
    Wm4::Program* pkProgram = bVertex ? (Wm4::Program*)pkEffect->GetVProgram(0)
                                      : (Wm4::Program*)pkEffect->GetPProgram(0);
    const char* acStage = bVertex ? "vertex" : "pixel";
    const char* acType = pkEffect->GetType().GetName();
    if (!pkProgram)
    {
        LogToCurrent(3, "%s: cannot load the %s program \"%s\"", acType, acStage,
            pkShader ? pkShader->GetShaderName().c_str() : "");
        return false;
    }
    if (pkProgram->GetUserConstantQuantity() < 1)
    {
        LogToCurrent(3, "%s: the %s program \"%s\" has no user constant", acType, acStage,
            pkShader->GetShaderName().c_str());
        return false;
    }
    return true;
}

}
}
