/*
 * Implements the base controller: its defaults, the link to the controlled object, the active gate
 * for Update, the mapping from application time to control time, and streaming. Load reads the
 * fields and queues the controlled object's stream ID. Link resolves that ID, and PostLink drops
 * the object if it does not list this controller. Save writes the fields in the order Load reads
 * them, and GetDiskUsed must add up the same fields.
 */
#include "Wm4Controller.h"

#include "Wm4StringTree.h"

#include <cmath>

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, Controller, Object);
WM4_IMPLEMENT_STREAM(Controller);
WM4_IMPLEMENT_DEFAULT_FACTORY(Controller);

// Kept in enumeration order because SaveStrings indexes this array by Repeat.
const char* Controller::ms_aacRepeatType[RT_QUANTITY] = {
    "RT_CLAMP",
    "RT_WRAP",
    "RT_CYCLE"
};

// m_dLastAppTime starts at -MAX_REAL, which lies below any real application time.
Controller::Controller()
    : Repeat(RT_CLAMP), MinTime(0.0), MaxTime(0.0), Phase(0.0), Frequency(1.0),
      Active(true), m_pkObject(nullptr), m_dLastAppTime(-Mathd::MAX_REAL)
{
}

Controller::~Controller()
{
}

void Controller::SetObject(Object* pkObject)
{
    m_pkObject = pkObject;
}

void Controller::OnControlledObjectDestroyed(Object* pkObject)
{
    // Clears the link only when the destroyed object is the one being controlled.
    if (m_pkObject == pkObject)
    {
        SetObject(nullptr);
    }
}

bool Controller::Update(double dAppTime)
{
    // An inactive controller returns false and does not record the time.
    if (!Active)
    {
        return false;
    }
    m_dLastAppTime = dAppTime;
    return true;
}

double Controller::GetControlTime(double dAppTime) const
{
    double dCtrlTime = Frequency * dAppTime + Phase;
    double dRange = MaxTime - MinTime;

    // A range of zero or less falls back to clamping, which avoids dividing by dRange. With
    // MinTime = MaxTime = 0, every time maps to 0.
    if (Repeat == RT_CLAMP || dRange <= 0.0)
    {
        if (dCtrlTime < MinTime)
        {
            return MinTime;
        }
        if (dCtrlTime > MaxTime)
        {
            return MaxTime;
        }
        return dCtrlTime;
    }

    // Example: with MinTime 1, MaxTime 3, Frequency 1 and Phase 0, t = 4.5 gives multiples 1.75,
    // integer 1 and fraction 0.75. Wrap returns 2.5, and cycle, since the period is odd, returns 3
    // - 1.5 = 1.5.
    double dMultiples = (dCtrlTime - MinTime) / dRange;
    // Floor rather than truncation keeps the fraction in [0,1) before MinTime. For example,
    // multiples -0.5 gives integer -1 and fraction 0.5.
    double dInteger = Mathd::Floor(dMultiples);
    double dFraction = dMultiples - dInteger;
    if (Repeat == RT_WRAP)
    {
        return MinTime + dFraction * dRange;
    }

    // RT_CYCLE: forward on even periods, backward on odd ones. The period
    // count can exceed every integer type (the default update time is
    // -MAX_REAL), so its parity is taken in floating point.
    if (Mathd::FAbs(std::fmod(dInteger, 2.0)) == 1.0)
    {
        // std::fmod keeps the sign of dInteger, so the absolute value above is needed. For
        // example, period -1 gives fmod -1 and is treated as odd.
        return MaxTime - dFraction * dRange;
    }
    return MinTime + dFraction * dRange;
}

// ---------------------------------------------------------------------------
// Streaming: the Object part, repeat type, times, active flag and a weak
// link to the controlled object.
// ---------------------------------------------------------------------------

void Controller::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Load(rkStream, pkLink);

    int iRepeat = 0;
    rkStream.Read(iRepeat);
    // An out-of-range value marks the stream failed and falls back to RT_CLAMP. That keeps Repeat
    // usable as an index into ms_aacRepeatType.
    if (iRepeat < 0 || iRepeat >= RT_QUANTITY)
    {
        rkStream.SetFailed();
        iRepeat = RT_CLAMP;
    }
    Repeat = (RepeatType)iRepeat;
    // These reads must stay in the order Save writes the fields.
    rkStream.Read(MinTime);
    rkStream.Read(MaxTime);
    rkStream.Read(Phase);
    rkStream.Read(Frequency);
    rkStream.Read(Active);

    Object* pkObjectID = nullptr;
    // The value read here is a stream ID, not a usable address. It is queued on the link so that
    // Link can resolve it.
    rkStream.Read(pkObjectID);
    if (pkLink)
    {
        pkLink->Add(pkObjectID);
    }
}

void Controller::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Link(rkStream, pkLink);
    // The base Link runs first, so that its IDs are taken before this controller's. Without a
    // link, the controller controls nothing.
    m_pkObject = pkLink ? rkStream.GetFromMap(pkLink->GetLinkID()) : nullptr;
}

bool Controller::PostLink()
{
    // A negative FindControllerObject result means the object does not list this controller.
    if (m_pkObject && m_pkObject->FindControllerObject(this) < 0)
    {
        SetObject(nullptr);
    }
    return Object::PostLink();
}

bool Controller::Register(Stream& rkStream) const
{
    // The controlled object registers its controllers, not the reverse.
    return Object::Register(rkStream);
}

void Controller::Save(Stream& rkStream) const
{
    Object::Save(rkStream);
    rkStream.Write((int)Repeat);
    rkStream.Write(MinTime);
    rkStream.Write(MaxTime);
    rkStream.Write(Phase);
    rkStream.Write(Frequency);
    rkStream.Write(Active);
    // The pointer is written here, and Load reads it back as an ID.
    rkStream.Write(m_pkObject);
}

int Controller::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // One int for Repeat, four doubles for MinTime, MaxTime, Phase and Frequency, one bool for
    // Active and one link for the controlled object.
    return Object::GetDiskUsed(rkVersion) + Stream::INT_SIZE + 4 * Stream::DOUBLE_SIZE
        + Stream::BOOL_SIZE + Stream::LINK_SIZE;
}

StringTree* Controller::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    // Repeat is always a valid index here, because Load replaces an out-of-range value with
    // RT_CLAMP.
    pkTree->Append(Format("repeat =", ms_aacRepeatType[Repeat]));
    pkTree->Append(Format("min time =", MinTime));
    pkTree->Append(Format("max time =", MaxTime));
    pkTree->Append(Format("phase =", Phase));
    pkTree->Append(Format("frequency =", Frequency));
    pkTree->Append(Format("active =", Active));
    pkTree->Append(Object::SaveStrings());
    return pkTree;
}

}
