// Root of every streamable engine class: run-time type, name, process-unique
// id, reference count, controllers and the streaming operations.
#pragma once

#include "Wm4Main.h"
#include "Wm4Pointer.h"
#include "Wm4Rtti.h"
#include "Wm4Stream.h"

#include <map>
#include <string>
#include <vector>

namespace Wm4
{

// Defined by the scene graph; derives (singly) from Object and offers
// SetObject(Object*) and bool Update(double).
class Controller;
class StringTree;

// Makes a template parameter non-deducible, so the default argument is used
// and callers may pass anything that converts to the parameter type.
template <class T>
struct NonDeduced
{
    typedef T Type;
};

class Object
{
public:
    virtual ~Object();

    // Run-time type.
    static const Rtti TYPE;
    virtual const Rtti& GetType() const { return TYPE; }
    bool IsExactly(const Rtti& rkType) const { return GetType().IsExactly(rkType); }
    bool IsDerived(const Rtti& rkType) const { return GetType().IsDerived(rkType); }
    bool IsExactlyTypeOf(const Object* pkObject) const
    {
        return pkObject && GetType().IsExactly(pkObject->GetType());
    }
    bool IsDerivedTypeOf(const Object* pkObject) const
    {
        return pkObject && GetType().IsDerived(pkObject->GetType());
    }

    // Lookups search this object, then what it owns (here: its controllers).
    virtual Object* GetObjectByName(const std::string& rkName);
    virtual void GetAllObjectsByName(const std::string& rkName,
        std::vector<Object*>& rkObjects);
    virtual Object* GetObjectByID(unsigned int uiID);

    // Streaming. Load reads what Save wrote (base part first) and records
    // the links it meets in pkLink; Link resolves them once every object of
    // the stream exists; PostLink runs after every Link (false fails the
    // load). Register enters the object and everything it links to into the
    // stream (false when already entered); Save writes the object; PostSave
    // runs once after the stream is written (false fails the save).
    // GetDiskUsed is exactly the number of bytes of the object's record,
    // including the type name the stream writes in front of Save's data.
    virtual void Load(Stream& rkStream, Stream::Link* pkLink);
    virtual void Link(Stream& rkStream, Stream::Link* pkLink);
    virtual bool PostLink();
    virtual bool Register(Stream& rkStream) const;
    virtual void Save(Stream& rkStream) const;
    virtual bool PostSave();
    virtual int GetDiskUsed(const StreamVersion& rkVersion) const;
    // A new tree describing the object (the caller deletes it). acTitle,
    // when given, replaces the type-and-name line.
    virtual StringTree* SaveStrings(const char* acTitle = nullptr);

    // Name and identity. Ids start at 1, are never reused in a process and
    // are not streamed back: a loaded object gets a fresh id.
    void SetName(const std::string& rkName) { m_kName = rkName; }
    const std::string& GetName() const { return m_kName; }
    unsigned int GetID() const { return m_uiID; }
    // The id the next object will get.
    static unsigned int GetNextID();

    // Reference counting; the object deletes itself when the count drops
    // to 0.
    void IncrementReferences() { m_iReferences++; }
    void DecrementReferences();
    int GetReferences() const { return m_iReferences; }

    // Controllers, in attach order. These are templates only so that this
    // header need not see Controller: they are instantiated where Controller
    // is complete. Attaching the same controller twice, or null, does
    // nothing; the controller is told its object through SetObject.
    template <class C = Controller>
    bool AttachController(typename NonDeduced<C>::Type* pkController)
    {
        Object* pkObject = pkController;
        if (!pkObject || pkObject == this || !AttachControllerObject(pkObject))
        {
            return false;
        }
        pkController->SetObject(this);
        return true;
    }

    template <class C = Controller>
    bool DetachController(typename NonDeduced<C>::Type* pkController)
    {
        Object* pkObject = pkController;
        if (!pkObject || FindControllerObject(pkObject) < 0)
        {
            return false;
        }
        pkController->SetObject(nullptr);
        return DetachControllerObject(pkObject);
    }

    template <class C = Controller>
    void DetachAllControllers()
    {
        for (int i = 0; i < GetControllerQuantity(); i++)
        {
            C* pkController = GetController<C>(i);
            if (pkController)
            {
                pkController->SetObject(nullptr);
            }
        }
        DetachAllControllerObjects();
    }

    int GetControllerQuantity() const { return (int)m_kControllers.size(); }

    // Null when out of range or not a C.
    template <class C = Controller>
    C* GetController(int i) const;

    // Updates every controller in attach order; true when any reported an
    // update.
    template <class C = Controller>
    bool UpdateControllers(double dAppTime)
    {
        bool bSomeoneUpdated = false;
        for (int i = 0; i < GetControllerQuantity(); i++)
        {
            C* pkController = GetController<C>(i);
            if (pkController && pkController->Update(dAppTime))
            {
                bSomeoneUpdated = true;
            }
        }
        return bSomeoneUpdated;
    }

    // The controller list as plain objects (what the templates build on).
    Object* GetControllerObject(int i) const;
    int FindControllerObject(const Object* pkController) const;
    bool AttachControllerObject(Object* pkController);
    bool DetachControllerObject(Object* pkController);
    void DetachAllControllerObjects();

    // Factory table: type name -> function that creates and loads an
    // object from a stream. Null until the first InitializeFactory runs
    // (inside Main::Initialize) and null again after Main::Terminate.
    typedef Object* (*FactoryFunction)(Stream& rkStream);
    typedef std::map<std::string, FactoryFunction> FactoryMap;
    static FactoryMap* ms_pkFactory;

    // Queues the creation (and the final destruction) of the table with
    // Main, once per process.
    static bool RegisterFactory();
    static void InitializeFactory();
    static void TerminateFactory();
    // Creates the table when missing and enters the name; an existing entry
    // is kept. False for a null name or function.
    static bool AddFactory(const char* acName, FactoryFunction oFactory);
    // Null when the table is missing or the name unknown.
    static FactoryFunction FindFactory(const std::string& rkName);

protected:
    Object();
    // A copy has its own id and no references or controllers; the name is
    // copied.
    Object(const Object& rkObject);
    // Copies the name only.
    Object& operator=(const Object& rkObject);

    // Called on each controller of an object that is being destroyed, so a
    // controller held elsewhere forgets it. Nothing by default.
    virtual void OnControlledObjectDestroyed(Object* pkObject);

    std::string m_kName;
    std::vector<Pointer<Object>> m_kControllers;

private:
    unsigned int m_uiID;
    int m_iReferences;
    static bool ms_bStreamRegistered;
};

// Checked down-cast: null unless pkObject is a T (or derives from one).
template <class T>
T* DynamicCast(Object* pkObject)
{
    return pkObject && pkObject->IsDerived(T::TYPE) ? static_cast<T*>(pkObject) : nullptr;
}

template <class T>
const T* DynamicCast(const Object* pkObject)
{
    return pkObject && pkObject->IsDerived(T::TYPE) ? static_cast<const T*>(pkObject)
                                                    : nullptr;
}

// Unchecked down-cast.
template <class T>
T* StaticCast(Object* pkObject)
{
    return static_cast<T*>(pkObject);
}

template <class T>
const T* StaticCast(const Object* pkObject)
{
    return static_cast<const T*>(pkObject);
}

template <class C>
C* Object::GetController(int i) const
{
    return DynamicCast<C>(GetControllerObject(i));
}

// Loaded links are typed on use: null unless the object is a T.
template <class T>
T* Stream::GetFromMap(Object* pkLinkID)
{
    return DynamicCast<T>(GetFromMap(pkLinkID));
}

typedef Pointer<Object> ObjectPtr;

}

// ---------------------------------------------------------------------------
// Stream registration of a class. In the class declaration:
//     WM4_DECLARE_RTTI;
//     WM4_DECLARE_STREAM(ClassName);
// after the class, in its header (every module that includes the header
// queues the factory; the class' flag makes it happen once per process):
//     WM4_REGISTER_STREAM(ClassName);
// in the class' source file, inside its namespace:
//     WM4_IMPLEMENT_RTTI(Namespace, ClassName, BaseClass);
//     WM4_IMPLEMENT_STREAM(ClassName);
//     WM4_IMPLEMENT_DEFAULT_FACTORY(ClassName);  // or a Factory of its own
// A Factory creates the object, a new Wm4::Stream::Link for it, and calls
// the object's Load with both; the stream owns the link from then on.
// ---------------------------------------------------------------------------

#define WM4_DECLARE_STREAM(classname) \
public: \
    static bool RegisterFactory(); \
    static void InitializeFactory(); \
    static Wm4::Object* Factory(Wm4::Stream& rkStream); \
    virtual void Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink) override; \
    virtual void Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink) override; \
    virtual bool Register(Wm4::Stream& rkStream) const override; \
    virtual void Save(Wm4::Stream& rkStream) const override; \
    virtual int GetDiskUsed(const Wm4::StreamVersion& rkVersion) const override; \
    virtual Wm4::StringTree* SaveStrings(const char* acTitle = nullptr) override; \
\
private: \
    static bool ms_bStreamRegistered; \
\
public:

#define WM4_REGISTER_STREAM(classname) \
    [[maybe_unused]] static bool gs_bStreamRegistered_##classname = \
        classname::RegisterFactory()

#define WM4_IMPLEMENT_STREAM(classname) \
    bool classname::ms_bStreamRegistered = false; \
    bool classname::RegisterFactory() \
    { \
        if (!ms_bStreamRegistered) \
        { \
            Wm4::Object::RegisterFactory(); \
            Wm4::Main::AddInitializer(classname::InitializeFactory); \
            ms_bStreamRegistered = true; \
        } \
        return ms_bStreamRegistered; \
    } \
    void classname::InitializeFactory() \
    { \
        Wm4::Object::AddFactory(TYPE.GetName(), classname::Factory); \
    }

#define WM4_IMPLEMENT_DEFAULT_FACTORY(classname) \
    Wm4::Object* classname::Factory(Wm4::Stream& rkStream) \
    { \
        classname* pkObject = new classname; \
        Wm4::Stream::Link* pkLink = new Wm4::Stream::Link(pkObject); \
        pkObject->Load(rkStream, pkLink); \
        return pkObject; \
    }
