// Hierarchical state machines driven by named events. States hold tables of
// actions keyed by event name; an action computes the next state; a machine
// is itself a state, so machines nest. Dispatch is synchronous and
// re-entrant: posting an event runs the whole transition (exit, enter and
// whatever the entered state posts in turn) before the post returns. There
// is no queue. Single-threaded (the GUI thread).
//
// No table owns what it points to: states, actions and machines are made
// once by their builder and live until the process ends.
#ifndef KXSTATEMACHINE_H
#define KXSTATEMACHINE_H

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace Kx {
namespace ZUN {
namespace Util {
namespace StateMachine {

class StateMachine;

// Values that states and actions pass between steps. Reading a missing key
// (operator[]) inserts it with 0.
typedef QHash<QString, int> MachineData;

// Reserved event names.
extern const char* const START_EVENT;     // "__stateMachine.start__"
extern const char* const FINISHED_EVENT;  // "__stateMachine.finished__"

struct Event
{
    explicit Event(const QString& rkName);

    QString name;                   // looked up exactly (case-sensitive)
    MachineData* data = nullptr;    // set by the dispatching machine
    StateMachine* machine = nullptr; // set by the dispatching machine
};

class State;

class IStateAction
{
public:
    virtual ~IStateAction();
    // Returns the next state; null ends the machine that dispatched the
    // event. May write the data and set or clear *pbHandled.
    virtual State* execute(MachineData* pkData, bool* pbHandled) = 0;
};

// A plain transition: clears *pbHandled and returns the target, so the
// transition is always made, also to the current state (exit, then enter).
class DefaultStateAction : public IStateAction
{
public:
    explicit DefaultStateAction(State* pkTarget);
    State* execute(MachineData* pkData, bool* pbHandled) override;
    State* getTarget() const { return m_pkTarget; }

private:
    State* m_pkTarget;
};

class State
{
public:
    State();
    virtual ~State();

    State(const State&) = delete;
    State& operator=(const State&) = delete;

    virtual State* handleEvent(Event& rkEvent, MachineData* pkData, bool* pbHandled);
    virtual QString getName() const;
    virtual void onEnter(State* pkPrevious);
    virtual void onExit();
    virtual void postEvent(const QString& rkName);
    virtual void postEvent(Event& rkEvent);

    void setParent(StateMachine* pkParent) { m_pkParent = pkParent; }
    StateMachine* getParent() const { return m_pkParent; }

    // Stores the action under the event name, replacing any other.
    void setAction(const QString& rkName, IStateAction* pkAction);
    // Stores a new default action to the target under the event name.
    void addTransition(const QString& rkName, State* pkTarget);

protected:
    StateMachine* m_pkParent;
    QHash<QString, IStateAction*> m_kActions;
    // The default actions made by addTransition (and addMachineTransition),
    // freed with the state.
    QList<IStateAction*> m_kOwnedActions;
};

class StateMachine : public State
{
public:
    explicit StateMachine(State* pkInitialState);
    ~StateMachine() override;

    State* handleEvent(Event& rkEvent, MachineData* pkData, bool* pbHandled) override;
    void onEnter(State* pkPrevious) override;
    using State::postEvent;
    void postEvent(Event& rkEvent) override;

    virtual void dispatchEvent(const QString& rkName);
    virtual void dispatchEvent(Event& rkEvent);
    virtual void start();
    virtual void restart();
    virtual QString getTypeName() const;
    virtual void addState(State* pkState);
    virtual void removeState(State* pkState);
    virtual void setCurrentState(State* pkState);

    MachineData* getData() { return m_pkData; }
    State* getCurrentState() const { return m_pkCurrentState; }
    State* getInitialState() const { return m_pkInitialState; }

    // Machine actions take precedence over the current state's actions.
    void setMachineAction(const QString& rkName, IStateAction* pkAction);
    void addMachineTransition(const QString& rkName, State* pkTarget);

protected:
    QHash<QString, IStateAction*> m_kMachineActions;
    State* m_pkCurrentState;
    State* m_pkInitialState;
    MachineData* m_pkData;   // owned
    QSet<State*> m_kStates;
};

} // namespace StateMachine
} // namespace Util
} // namespace ZUN
} // namespace Kx

#endif
