/*
 * Implements the shared base behaviour of engine objects. Each object takes a fresh id from one
 * atomic counter, keeps an intrusive reference count that deletes it at zero, and holds an ordered
 * list of controller objects through Pointer<Object>. Name and id lookups search the object first,
 * then its controllers depth-first. A lazily built table maps type names to factory functions, and
 * RegisterFactory queues its creation and destruction with Main. Streaming runs in two phases:
 * Register and then Save on output, and Load, then Link after all records are read, then PostLink
 * on input. Save and Load must keep the same field order.
 */
#include "Wm4Object.h"

#include "Wm4StringTree.h"

#include <atomic>

namespace Wm4
{

const Rtti Object::TYPE("Wm4.Object", nullptr);
// Stays null until InitializeFactory or AddFactory creates the table, and TerminateFactory returns
// it to null.
Object::FactoryMap* Object::ms_pkFactory = nullptr;
// Ensures the initializer and terminator are queued with Main only once.
bool Object::ms_bStreamRegistered = false;

namespace
{
// A function-local static is created on first call, so objects built during static initialisation
// in any file still get a ready counter. Atomic increments give concurrent constructors distinct
// ids.
std::atomic<unsigned int>& NextID()
{
    static std::atomic<unsigned int> s_uiNextID(1);
    return s_uiNextID;
}
}

// The post-increment hands out the old value, so the first object gets id 1 and leaves the counter
// at 2. References start at 0, and DecrementReferences deletes the object when the count returns
// to 0.
Object::Object() : m_uiID(NextID()++), m_iReferences(0)
{
}

// A copy gets the source's name but a new id, no references and no controllers.
Object::Object(const Object& rkObject)
    : m_kName(rkObject.m_kName), m_uiID(NextID()++), m_iReferences(0)
{
}

// Only the name is copied; the id, the reference count and the controllers stay with this object.
Object& Object::operator=(const Object& rkObject)
{
    m_kName = rkObject.m_kName;
    return *this;
}

Object::~Object()
{
    // Each controller still attached is told before the object goes away, and a null slot is
    // skipped.
    for (const Pointer<Object>& rkController : m_kControllers)
    {
        if (rkController)
        {
            rkController->OnControlledObjectDestroyed(this);
        }
    }
}

void Object::OnControlledObjectDestroyed(Object*)
{
}

// Returns the id the next object will receive, not the number of objects alive.
unsigned int Object::GetNextID()
{
    return NextID().load();
}

void Object::DecrementReferences()
{
    // Deletes the object when the count reaches zero, so it must have been created with new and
    // must not be touched after this call.
    if (--m_iReferences == 0)
    {
        delete this;
    }
}

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

Object* Object::GetObjectByName(const std::string& rkName)
{
    // The object itself is checked first, then each controller in attach order, so the first match
    // found depth-first is returned.
    if (rkName == m_kName)
    {
        return this;
    }
    for (const Pointer<Object>& rkController : m_kControllers)
    {
        if (rkController)
        {
            Object* pkFound = rkController->GetObjectByName(rkName);
            if (pkFound)
            {
                return pkFound;
            }
        }
    }
    return nullptr;
}

// Appends to rkObjects without clearing it, in the same depth-first order as GetObjectByName.
void Object::GetAllObjectsByName(const std::string& rkName, std::vector<Object*>& rkObjects)
{
    if (rkName == m_kName)
    {
        rkObjects.push_back(this);
    }
    for (const Pointer<Object>& rkController : m_kControllers)
    {
        if (rkController)
        {
            rkController->GetAllObjectsByName(rkName, rkObjects);
        }
    }
}

Object* Object::GetObjectByID(unsigned int uiID)
{
    if (uiID == m_uiID)
    {
        return this;
    }
    for (const Pointer<Object>& rkController : m_kControllers)
    {
        if (rkController)
        {
            Object* pkFound = rkController->GetObjectByID(uiID);
            if (pkFound)
            {
                return pkFound;
            }
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Controllers
// ---------------------------------------------------------------------------

Object* Object::GetControllerObject(int i) const
{
    // An index outside [0, size) gives null instead of failing.
    if (i < 0 || i >= (int)m_kControllers.size())
    {
        return nullptr;
    }
    return m_kControllers[i];
}

int Object::FindControllerObject(const Object* pkController) const
{
    // Linear search on raw pointers; returns -1 when the controller is not attached.
    for (int i = 0; i < (int)m_kControllers.size(); i++)
    {
        if (m_kControllers[i].Get() == pkController)
        {
            return i;
        }
    }
    return -1;
}

bool Object::AttachControllerObject(Object* pkController)
{
    // Null, the object itself and an already attached controller are rejected, so each controller
    // appears at most once.
    if (!pkController || pkController == this || FindControllerObject(pkController) >= 0)
    {
        return false;
    }
    m_kControllers.push_back(Pointer<Object>(pkController));
    return true;
}

bool Object::DetachControllerObject(Object* pkController)
{
    int i = pkController ? FindControllerObject(pkController) : -1;
    if (i < 0)
    {
        return false;
    }
    // Erasing shifts every later controller down one index.
    m_kControllers.erase(m_kControllers.begin() + i);
    return true;
}

void Object::DetachAllControllerObjects()
{
    m_kControllers.clear();
}

// ---------------------------------------------------------------------------
// Factory table
// ---------------------------------------------------------------------------

bool Object::RegisterFactory()
{
    // The first call queues the factory setup and teardown with Main. Later calls change nothing,
    // and every call returns true.
    if (!ms_bStreamRegistered)
    {
        Main::AddInitializer(Object::InitializeFactory);
        Main::AddTerminator(Object::TerminateFactory);
        ms_bStreamRegistered = true;
    }
    return ms_bStreamRegistered;
}

void Object::InitializeFactory()
{
    // Does nothing when the table already exists, so repeated calls are harmless.
    if (!ms_pkFactory)
    {
        ms_pkFactory = new FactoryMap;
    }
}

void Object::TerminateFactory()
{
    // After teardown, FindFactory returns null until the table is created again.
    delete ms_pkFactory;
    ms_pkFactory = nullptr;
}

bool Object::AddFactory(const char* acName, FactoryFunction oFactory)
{
    if (!acName || !oFactory)
    {
        return false;
    }
    // Creates the table on demand, so factories can be added before Main::Initialize runs.
    InitializeFactory();
    ms_pkFactory->insert(FactoryMap::value_type(acName, oFactory));
    return true;
}

Object::FactoryFunction Object::FindFactory(const std::string& rkName)
{
    // Returns null when no table exists, as after TerminateFactory.
    if (!ms_pkFactory)
    {
        return nullptr;
    }
    FactoryMap::const_iterator kIter = ms_pkFactory->find(rkName);
    return kIter != ms_pkFactory->end() ? kIter->second : nullptr;
}

// The Object part of every record: id (link), name, controller links.
void Object::Load(Stream& rkStream, Stream::Link* pkLink)
{
    // The first field is the id this object had when saved, and it is recorded with pkLink so that
    // Link calls in other records can find it.
    Object* pkLinkID = nullptr;
    rkStream.Read(pkLinkID);
    rkStream.InsertInMap(pkLinkID, pkLink);

    rkStream.Read(m_kName);

    // The slots stay empty until Link resolves them.
    int iQuantity = 0;
    rkStream.ReadQuantity(iQuantity, Stream::LINK_SIZE);
    m_kControllers.clear();
    // Leaves iQuantity empty slots, only to carry the controller count over to Link.
    m_kControllers.resize((size_t)iQuantity);
    for (int i = 0; i < iQuantity; i++)
    {
        Object* pkControllerID = nullptr;
        rkStream.Read(pkControllerID);
        // Without a pkLink, the controller ids are read to advance the stream but then discarded.
        if (pkLink)
        {
            pkLink->Add(pkControllerID);
        }
    }
}

void Object::Link(Stream& rkStream, Stream::Link* pkLink)
{
    // Load left one empty slot per controller link; links that do not
    // resolve (or that name this object or a repeated controller) are
    // dropped.
    int iQuantity = (int)m_kControllers.size();
    // Clearing is needed because AttachControllerObject appends. Without it, the resolved
    // controllers would follow the empty slots instead of replacing them.
    m_kControllers.clear();
    for (int i = 0; i < iQuantity; i++)
    {
        Object* pkObject = pkLink ? rkStream.GetFromMap(pkLink->GetLinkID()) : nullptr;
        AttachControllerObject(pkObject);
    }
}

bool Object::PostLink()
{
    return true;
}

bool Object::Register(Stream& rkStream) const
{
    // When the stream does not accept this object, its controllers are not visited and false is
    // returned. Controllers are registered after their owner, and their results are ignored.
    if (!rkStream.RegisterObject(this))
    {
        return false;
    }
    for (const Pointer<Object>& rkController : m_kControllers)
    {
        if (rkController)
        {
            rkController->Register(rkStream);
        }
    }
    return true;
}

void Object::Save(Stream& rkStream) const
{
    // Fields go out in the order Load reads them: own pointer as id, name, controller count, then
    // one pointer per controller, with null for an empty slot.
    rkStream.Write(this);
    rkStream.Write(m_kName);
    rkStream.Write((int)m_kControllers.size());
    for (const Pointer<Object>& rkController : m_kControllers)
    {
        rkStream.Write(rkController.Get());
    }
}

bool Object::PostSave()
{
    return true;
}

int Object::GetDiskUsed(const StreamVersion&) const
{
    // One type-name string, one link, the name string, one int count and one link per controller.
    // With two controllers, this is two string sizes plus INT_SIZE plus three LINK_SIZE.
    return Stream::GetStringSize(GetType().GetName()) + Stream::LINK_SIZE
        + Stream::GetStringSize(m_kName) + Stream::INT_SIZE
        + (int)m_kControllers.size() * Stream::LINK_SIZE;
}

StringTree* Object::SaveStrings(const char* acTitle)
{
    StringTree* pkTree = new StringTree;
    // Without a title, the heading is built from the type and the name.
    pkTree->Append(acTitle ? Format(acTitle) : Format(&TYPE, m_kName));
    pkTree->Append(Format("id =", m_uiID));
    pkTree->Append(Format("controller quantity =", (int)m_kControllers.size()));
    for (const Pointer<Object>& rkController : m_kControllers)
    {
        if (rkController)
        {
            // Each non-null controller adds its own subtree, so the output nests the same way as
            // the controller graph.
            pkTree->Append(rkController->SaveStrings());
        }
    }
    return pkTree;
}

}
