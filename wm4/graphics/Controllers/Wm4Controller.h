// Base of the objects that animate another object over time.
#pragma once

#include "Wm4Object.h"

namespace Wm4
{

class Controller : public Object
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(Controller);

public:
    virtual ~Controller();

    // How the application time maps into [MinTime, MaxTime].
    enum RepeatType
    {
        RT_CLAMP,
        RT_WRAP,
        RT_CYCLE,
        RT_QUANTITY
    };
    // Names in enumeration order.
    static const char* ms_aacRepeatType[RT_QUANTITY];

    // The controlled object (not owned). Object::AttachController sets it.
    Object* GetObject() const { return m_pkObject; }
    virtual void SetObject(Object* pkObject);

    // Updates the controlled object; true when it changed something. The
    // base answers whether the controller is active.
    virtual bool Update(double dAppTime);

    // Control time of an application time: Frequency * t + Phase, then
    // clamped, wrapped or cycled into [MinTime, MaxTime] by Repeat.
    double GetControlTime(double dAppTime) const;

    RepeatType Repeat;  // default RT_CLAMP
    double MinTime;     // default 0
    double MaxTime;     // default 0
    double Phase;       // default 0
    double Frequency;   // default 1
    bool Active;        // default true

    // After a load: an object named as controlled that does not list this
    // controller would never tell it of its end; the controller then
    // controls nothing.
    bool PostLink() override;

protected:
    Controller();

    void OnControlledObjectDestroyed(Object* pkObject) override;

    Object* m_pkObject;
    double m_dLastAppTime;
};

typedef Pointer<Controller> ControllerPtr;

WM4_REGISTER_STREAM(Controller);

}
