/*
 * Runs named events through nested state machines: a machine offers each event first to its own
 * machine actions, then to its current state's table, and moves to the state the chosen action
 * returns. A machine is also a state, so an event that a nested machine's own table leaves handled
 * goes on down to that machine's current state. Starting sets the initial state current and sends
 * it the start event, which enters it. An action returning null ends the machine, and a machine
 * with a parent then sends that parent the finished event.
 */
#include "KxStateMachine.h"

#include <QtDebug>

namespace Kx {
namespace ZUN {
namespace Util {
namespace StateMachine {

const char* const START_EVENT = "__stateMachine.start__";
const char* const FINISHED_EVENT = "__stateMachine.finished__";

Event::Event(const QString& rkName)
    : name(rkName)
{
}

IStateAction::~IStateAction() = default;

DefaultStateAction::DefaultStateAction(State* pkTarget)
    : m_pkTarget(pkTarget)
{
}

State* DefaultStateAction::execute(MachineData*, bool* pbHandled)
{
    if (pbHandled)
        *pbHandled = false;
    return m_pkTarget;
}

// ---------------------------------------------------------------------------
// State

State::State()
    : m_pkParent(nullptr)
{
}

State::~State()
{
    // Frees only the actions made by addTransition or addMachineTransition; those passed to
    // setAction or setMachineAction are not freed here.
    qDeleteAll(m_kOwnedActions);
}

State* State::handleEvent(Event& rkEvent, MachineData* pkData, bool* pbHandled)
{
    qDebug().noquote() << "Event received :" << rkEvent.name;
    *pbHandled = true;
    if (rkEvent.name == QLatin1String(START_EVENT))
    {
        // The start event is answered before the table lookup, so an action stored in this state
        // under the start event's name never runs.
        onEnter(nullptr);
        return this;
    }
    const auto kIt = m_kActions.constFind(rkEvent.name);
    if (kIt != m_kActions.constEnd())
        return kIt.value()->execute(pkData, pbHandled);
    return this;
}

QString State::getName() const
{
    return QStringLiteral("State");
}

void State::onEnter(State*)
{
}

void State::onExit()
{
}

void State::postEvent(const QString& rkName)
{
    Event kEvent(rkName);
    postEvent(kEvent);
}

void State::postEvent(Event& rkEvent)
{
    if (m_pkParent)
        m_pkParent->dispatchEvent(rkEvent);
}

void State::setAction(const QString& rkName, IStateAction* pkAction)
{
    m_kActions.insert(rkName, pkAction);
}

void State::addTransition(const QString& rkName, State* pkTarget)
{
    IStateAction* pkAction = new DefaultStateAction(pkTarget);
    m_kOwnedActions.append(pkAction);
    setAction(rkName, pkAction);
}

// ---------------------------------------------------------------------------
// StateMachine

StateMachine::StateMachine(State* pkInitialState)
    : m_pkCurrentState(nullptr),
      m_pkInitialState(pkInitialState),
      m_pkData(new MachineData)
{
}

StateMachine::~StateMachine()
{
    delete m_pkData;
}

State* StateMachine::handleEvent(Event& rkEvent, MachineData* pkData, bool* pbHandled)
{
    // The machine's own actions first (the start event enters the machine,
    // which starts it); anything they leave handled goes down to the
    // nested machine's current state.
    State* pkNext = State::handleEvent(rkEvent, pkData, pbHandled);
    // A DefaultStateAction on the machine clears the flag, so its target comes back and the parent
    // leaves this machine. The start event is kept out because entering has already started the
    // nested machine.
    if (*pbHandled && rkEvent.name != QLatin1String(START_EVENT))
    {
        dispatchEvent(rkEvent);
        *pbHandled = true;
        return this;
    }
    return pkNext;
}

void StateMachine::onEnter(State*)
{
    // Entering always restarts from the initial state, whatever state the machine was in before.
    restart();
}

void StateMachine::postEvent(Event& rkEvent)
{
    if (m_pkParent)
        m_pkParent->dispatchEvent(rkEvent);
    else
        dispatchEvent(rkEvent);
}

void StateMachine::dispatchEvent(const QString& rkName)
{
    Event kEvent(rkName);
    dispatchEvent(kEvent);
}

void StateMachine::dispatchEvent(Event& rkEvent)
{
    if (!m_pkCurrentState)
        return;   // not started or ended: dropped

    rkEvent.data = m_pkData;
    rkEvent.machine = this;
    State* pkPrevious = m_pkCurrentState;
    bool bHandled = false;

    State* pkNext;
    const auto kIt = m_kMachineActions.constFind(rkEvent.name);
    if (kIt != m_kMachineActions.constEnd())
        pkNext = kIt.value()->execute(m_pkData, &bHandled);
    else
        pkNext = pkPrevious->handleEvent(rkEvent, m_pkData, &bHandled);

    if (!pkNext)
    {
        // The machine ends before the last state's onExit runs, so with a parent the finished
        // event, and any transition it causes there, comes first.
        setCurrentState(nullptr);
        pkPrevious->onExit();
        return;
    }
    if (bHandled && pkNext == pkPrevious)
        return;

    // The target's own machine records it as current. A target that was
    // never added to a machine is taken as one of this machine's states, so
    // the current state never lags behind the state that was entered.
    if (StateMachine* pkOwner = pkNext->getParent())
        pkOwner->setCurrentState(pkNext);
    else
        setCurrentState(pkNext);
    pkPrevious->onExit();
    pkNext->onEnter(pkPrevious);
}

void StateMachine::start()
{
    // Set directly, not through setCurrentState, so the parent is not told. With no initial state
    // the start event is dropped.
    m_pkCurrentState = m_pkInitialState;
    dispatchEvent(QString::fromLatin1(START_EVENT));
}

void StateMachine::restart()
{
    start();
}

QString StateMachine::getTypeName() const
{
    return QStringLiteral("State Machine");
}

void StateMachine::addState(State* pkState)
{
    if (!pkState)
        return;
    m_kStates.insert(pkState);
    pkState->setParent(this);
}

void StateMachine::removeState(State* pkState)
{
    if (!pkState)
        return;
    m_kStates.remove(pkState);
    if (pkState->getParent() == this)
        pkState->setParent(nullptr);
}

void StateMachine::setCurrentState(State* pkState)
{
    m_pkCurrentState = pkState;
    if (m_pkParent && m_pkParent != this)
    {
        m_pkParent->setCurrentState(this);
        if (!pkState)
        {
            Event kFinished(QString::fromLatin1(FINISHED_EVENT));
            // The parent hands this event to its current state, which the line above just made
            // this machine. Unless one of the parent's machine actions takes it, this machine's
            // own action for the finished event picks the parent's next state.
            m_pkParent->dispatchEvent(kFinished);
        }
    }
}

void StateMachine::setMachineAction(const QString& rkName, IStateAction* pkAction)
{
    m_kMachineActions.insert(rkName, pkAction);
}

void StateMachine::addMachineTransition(const QString& rkName, State* pkTarget)
{
    IStateAction* pkAction = new DefaultStateAction(pkTarget);
    m_kOwnedActions.append(pkAction);
    setMachineAction(rkName, pkAction);
}

} // namespace StateMachine
} // namespace Util
} // namespace ZUN
} // namespace Kx
