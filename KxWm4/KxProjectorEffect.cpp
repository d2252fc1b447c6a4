/*
 * Implements the projector-holding base effect: the camera is set at construction or resolved from
 * the stream, given to the renderer around each pass, and searched after the effect's own objects.
 * Streaming follows the usual sequence: Load reads the link id after the base data, Link turns it
 * into a camera, and PostLink reports an id that did not resolve. Register and Save both visit the
 * projector, so the id that Save writes is present in the stream.
 */
#include "KxProjectorEffect.h"

#include "KxLogHandler.h"

#include "Wm4Renderer.h"
#include "Wm4StringTree.h"

namespace KxWm4
{

ProjectorShaderEffect::ProjectorShaderEffect() : m_bLinkFailed(false)
{
}

ProjectorShaderEffect::ProjectorShaderEffect(int iPassQuantity, Wm4::Camera* pkProjector)
    : Wm4::ShaderEffect(iPassQuantity), m_spkProjector(pkProjector), m_bLinkFailed(false)
{
}

ProjectorShaderEffect::~ProjectorShaderEffect()
{
}

// The projector is the renderer's while a pass of the effect draws, and
// none afterwards.
void ProjectorShaderEffect::SetGlobalState(int iPass, Wm4::Renderer* pkRenderer,
    bool bPrimaryEffect)
{
    Wm4::ShaderEffect::SetGlobalState(iPass, pkRenderer, bPrimaryEffect);
    // The base call always runs first; without a renderer the projector is simply not set.
    if (pkRenderer)
    {
        pkRenderer->SetProjector(m_spkProjector);
    }
}

void ProjectorShaderEffect::RestoreGlobalState(int iPass, Wm4::Renderer* pkRenderer,
    bool bPrimaryEffect)
{
    Wm4::ShaderEffect::RestoreGlobalState(iPass, pkRenderer, bPrimaryEffect);
    if (pkRenderer)
    {
        pkRenderer->SetProjector(nullptr);
    }
}

Wm4::Object* ProjectorShaderEffect::GetObjectByName(const std::string& rkName)
{
    Wm4::Object* pkFound = Wm4::ShaderEffect::GetObjectByName(rkName);
    // The projector is searched only when the effect itself has no match, so an object of the
    // effect hides a same-named or same-id object of the camera.
    if (!pkFound && m_spkProjector)
    {
        pkFound = m_spkProjector->GetObjectByName(rkName);
    }
    return pkFound;
}

void ProjectorShaderEffect::GetAllObjectsByName(const std::string& rkName,
    std::vector<Wm4::Object*>& rkObjects)
{
    Wm4::ShaderEffect::GetAllObjectsByName(rkName, rkObjects);
    if (m_spkProjector)
    {
        // Appends to the list: the effect's matches come first, then the projector's.
        m_spkProjector->GetAllObjectsByName(rkName, rkObjects);
    }
}

Wm4::Object* ProjectorShaderEffect::GetObjectByID(unsigned int uiID)
{
    Wm4::Object* pkFound = Wm4::ShaderEffect::GetObjectByID(uiID);
    if (!pkFound && m_spkProjector)
    {
        pkFound = m_spkProjector->GetObjectByID(uiID);
    }
    return pkFound;
}

bool ProjectorShaderEffect::PostLink()
{
    if (!Wm4::ShaderEffect::PostLink())
    {
        return false;
    }
    // Set by Link; the base's own PostLink failure takes precedence and is not logged here.
    if (m_bLinkFailed)
    {
        LogToCurrent(3, "%s: the projector is not a camera of the stream",
            GetType().GetName());
        return false;
    }
    return true;
}

void ProjectorShaderEffect::Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::ShaderEffect::Load(rkStream, pkLink);
    // The value read is a stream object id, not a live object; it is held in the link record until
    // Link resolves it, and is dropped when there is no record.
    Wm4::Object* pkLinkID = nullptr;
    rkStream.Read(pkLinkID);
    if (pkLink)
    {
        pkLink->Add(pkLinkID);
    }
}

void ProjectorShaderEffect::Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::ShaderEffect::Link(rkStream, pkLink);
    Wm4::Object* pkLinkID = pkLink ? pkLink->GetLinkID() : nullptr;
    m_spkProjector = rkStream.GetFromMap<Wm4::Camera>(pkLinkID);
    // Failure means an id was stored but does not map to a camera; a null id just leaves no
    // projector and is not a failure.
    m_bLinkFailed = pkLinkID && !m_spkProjector;
}

bool ProjectorShaderEffect::Register(Wm4::Stream& rkStream) const
{
    if (!Wm4::ShaderEffect::Register(rkStream))
    {
        return false;
    }
    if (m_spkProjector)
    {
        // Registering the camera makes it part of the saved stream, so the link that Save writes
        // can be resolved on load.
        m_spkProjector->Register(rkStream);
    }
    return true;
}

void ProjectorShaderEffect::Save(Wm4::Stream& rkStream) const
{
    Wm4::ShaderEffect::Save(rkStream);
    // Written as a link id, null when there is no projector; GetDiskUsed counts it as LINK_SIZE.
    rkStream.Write((const Wm4::Object*)m_spkProjector.Get());
}

int ProjectorShaderEffect::GetDiskUsed(const Wm4::StreamVersion& rkVersion) const
{
    return Wm4::ShaderEffect::GetDiskUsed(rkVersion) + Wm4::Stream::LINK_SIZE;
}

Wm4::StringTree* ProjectorShaderEffect::SaveStrings(const char*)
{
    Wm4::StringTree* pkTree = new Wm4::StringTree;
    pkTree->Append(Wm4::Format(&GetType(), GetName()));
    pkTree->Append(Wm4::ShaderEffect::SaveStrings());
    if (m_spkProjector)
    {
        pkTree->Append(m_spkProjector->SaveStrings());
    }
    return pkTree;
}

}
