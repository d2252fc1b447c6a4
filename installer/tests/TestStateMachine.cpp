#include "KxStateMachine.h"
#include "InstallerTestUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Kx::ZUN::Util::StateMachine;

namespace {

typedef std::vector<std::string> Log;

std::string nameOf(State* pkState)
{
    return pkState ? pkState->getName().toStdString() : std::string("null");
}

// A state that records its entries and exits.
class RecState : public State
{
public:
    RecState(const char* acName, Log& rkLog) : m_kName(acName), m_rkLog(rkLog) {}
    QString getName() const override { return QString::fromLatin1(m_kName.c_str()); }
    void onEnter(State* pkPrevious) override
    {
        m_rkLog.push_back("enter " + m_kName + "<" + nameOf(pkPrevious));
        if (m_fnOnEnter)
            m_fnOnEnter();
    }
    void onExit() override { m_rkLog.push_back("exit " + m_kName); }

    std::function<void()> m_fnOnEnter;

private:
    std::string m_kName;
    Log& m_rkLog;
};

// A machine that records its entries, exits and current-state changes.
class RecMachine : public StateMachine
{
public:
    RecMachine(const char* acName, State* pkInitial, Log& rkLog)
        : StateMachine(pkInitial), m_kName(acName), m_rkLog(rkLog) {}
    QString getName() const override { return QString::fromLatin1(m_kName.c_str()); }
    void onEnter(State* pkPrevious) override
    {
        m_rkLog.push_back("enter " + m_kName + "<" + nameOf(pkPrevious));
        StateMachine::onEnter(pkPrevious);
    }
    void onExit() override { m_rkLog.push_back("exit " + m_kName); }
    void setCurrentState(State* pkState) override
    {
        m_rkLog.push_back(m_kName + ".current=" + nameOf(pkState));
        StateMachine::setCurrentState(pkState);
    }

private:
    std::string m_kName;
    Log& m_rkLog;
};

class FuncAction : public IStateAction
{
public:
    explicit FuncAction(std::function<State*(MachineData*, bool*)> fnRun) : m_fnRun(fnRun) {}
    State* execute(MachineData* pkData, bool* pbHandled) override { return m_fnRun(pkData, pbHandled); }

private:
    std::function<State*(MachineData*, bool*)> m_fnRun;
};

class StateMachineTest : public ::testing::Test
{
protected:
    StateMachineTest()
        : A("A", log), B("B", log), C("C", log), M("M", &A, log)
    {
        M.addState(&A);
        M.addState(&B);
        M.addState(&C);
        A.addTransition(QStringLiteral("toB"), &B);
        A.addTransition(QStringLiteral("self"), &A);
        B.addTransition(QStringLiteral("toC"), &C);
    }

    Log started()
    {
        M.start();
        Log kLog = log;
        log.clear();
        return kLog;
    }

    Log log;
    RecState A, B, C;
    RecMachine M;
};

} // namespace

TEST_F(StateMachineTest, StartEntersTheInitialStateAndEventsBeforeStartAreDropped)
{
    M.dispatchEvent(QStringLiteral("toB"));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(M.getCurrentState(), nullptr);

    EXPECT_EQ(started(), (Log{ "enter A<null" }));
    EXPECT_EQ(M.getCurrentState(), &A);
    EXPECT_EQ(M.getName(), QStringLiteral("M"));
    EXPECT_EQ(M.getTypeName(), QStringLiteral("State Machine"));
    EXPECT_EQ(State().getName(), QStringLiteral("State"));
}

TEST_F(StateMachineTest, TransitionsRunInTheirOrder)
{
    started();
    struct Step { const char* event; State* current; Log calls; };
    const Step akSteps[] = {
        // No entry anywhere: nothing happens.
        { "unknown", &A, {} },
        // Names are exact.
        { "TOB", &A, {} },
        // A default transition to the state itself leaves and re-enters it.
        { "self", &A, { "M.current=A", "exit A", "enter A<A" } },
        { "toB", &B, { "M.current=B", "exit A", "enter B<A" } },
        // B has no "toB".
        { "toB", &B, {} },
        { "toC", &C, { "M.current=C", "exit B", "enter C<B" } },
    };
    for (const Step& rkStep : akSteps)
    {
        SCOPED_TRACE(rkStep.event);
        M.dispatchEvent(QString::fromLatin1(rkStep.event));
        EXPECT_EQ(log, rkStep.calls);
        EXPECT_EQ(M.getCurrentState(), rkStep.current);
        log.clear();
    }
}

TEST_F(StateMachineTest, ActionRunsBeforeTheTargetIsRecordedAndTheStatesAreLeftAndEntered)
{
    FuncAction kAction([this](MachineData*, bool* pbHandled) {
        log.push_back("action");
        *pbHandled = false;
        return &B;
    });
    A.setAction(QStringLiteral("go"), &kAction);
    started();
    M.dispatchEvent(QStringLiteral("go"));
    EXPECT_EQ(log, (Log{ "action", "M.current=B", "exit A", "enter B<A" }));
}

TEST_F(StateMachineTest, CustomActionsDecideWhetherTheCurrentStateIsReentered)
{
    FuncAction kStay([this](MachineData*, bool*) { log.push_back("stay"); return static_cast<State*>(nullptr); });
    State* pkSelf = &A;
    FuncAction kKeepHandled([pkSelf](MachineData*, bool*) { return pkSelf; });
    FuncAction kClearHandled([pkSelf](MachineData*, bool* pbHandled) { *pbHandled = false; return pkSelf; });
    A.setAction(QStringLiteral("keep"), &kKeepHandled);
    A.setAction(QStringLiteral("clear"), &kClearHandled);
    started();

    M.dispatchEvent(QStringLiteral("keep"));
    EXPECT_TRUE(log.empty());
    M.dispatchEvent(QStringLiteral("clear"));
    EXPECT_EQ(log, (Log{ "M.current=A", "exit A", "enter A<A" }));

    // setAction replaces: "toB" now ends the machine.
    log.clear();
    A.setAction(QStringLiteral("toB"), &kStay);
    M.dispatchEvent(QStringLiteral("toB"));
    EXPECT_EQ(log, (Log{ "stay", "M.current=null", "exit A" }));
    EXPECT_EQ(M.getCurrentState(), nullptr);

    // An ended root machine drops every event.
    log.clear();
    M.dispatchEvent(QStringLiteral("self"));
    EXPECT_TRUE(log.empty());
}

TEST_F(StateMachineTest, MachineActionsComeBeforeStateActions)
{
    M.addMachineTransition(QStringLiteral("toB"), &C);
    started();
    M.dispatchEvent(QStringLiteral("toB"));
    EXPECT_EQ(log, (Log{ "M.current=C", "exit A", "enter C<A" }));
}

TEST_F(StateMachineTest, ActionsShareTheMachineData)
{
    MachineData* pkSeen = nullptr;
    FuncAction kStore([&pkSeen](MachineData* pkData, bool*) {
        pkSeen = pkData;
        (*pkData)[QStringLiteral("lastError")] = 310;
        return static_cast<State*>(nullptr);
    });
    M.setMachineAction(QStringLiteral("fail"), &kStore);

    // The event carries the data and the machine once dispatched.
    struct Probe : public State
    {
        State* handleEvent(Event& rkEvent, MachineData* pkData, bool* pbHandled) override
        {
            data = rkEvent.data;
            machine = rkEvent.machine;
            passed = pkData;
            return State::handleEvent(rkEvent, pkData, pbHandled);
        }
        MachineData* data = nullptr;
        MachineData* passed = nullptr;
        StateMachine* machine = nullptr;
    } kProbe;
    StateMachine kMachine(&kProbe);
    kMachine.addState(&kProbe);
    kMachine.start();
    kMachine.dispatchEvent(QStringLiteral("anything"));
    EXPECT_EQ(kProbe.data, kMachine.getData());
    EXPECT_EQ(kProbe.passed, kMachine.getData());
    EXPECT_EQ(kProbe.machine, &kMachine);
    Event kFresh(QStringLiteral("x"));
    EXPECT_EQ(kFresh.data, nullptr);
    EXPECT_EQ(kFresh.machine, nullptr);

    started();
    EXPECT_EQ(M.getData()->value(QStringLiteral("lastError")), 0);
    M.dispatchEvent(QStringLiteral("fail"));
    EXPECT_EQ(pkSeen, M.getData());
    EXPECT_EQ(M.getData()->value(QStringLiteral("lastError")), 310);
    // Reading a missing key inserts it with 0.
    EXPECT_EQ((*M.getData())[QStringLiteral("missing")], 0);
    EXPECT_TRUE(M.getData()->contains(QStringLiteral("missing")));
}

TEST_F(StateMachineTest, EventsPostedWhileEnteringAreHandledBeforeThePostReturns)
{
    B.m_fnOnEnter = [this]() {
        log.push_back("B posts toC");
        B.postEvent(QStringLiteral("toC"));
        log.push_back("B post returned");
    };
    started();
    M.dispatchEvent(QStringLiteral("toB"));
    EXPECT_EQ(log, (Log{ "M.current=B", "exit A", "enter B<A", "B posts toC",
                         "M.current=C", "exit B", "enter C<B", "B post returned" }));
    EXPECT_EQ(M.getCurrentState(), &C);
}

TEST_F(StateMachineTest, PostingGoesToTheParentOrToTheRootMachineItself)
{
    started();
    M.postEvent(QStringLiteral("toB"));          // a root machine dispatches itself
    EXPECT_EQ(M.getCurrentState(), &B);

    RecState kOrphan("O", log);
    kOrphan.addTransition(QStringLiteral("go"), &A);
    log.clear();
    kOrphan.postEvent(QStringLiteral("go"));     // no parent: nothing
    EXPECT_TRUE(log.empty());

    M.removeState(&C);
    EXPECT_EQ(C.getParent(), nullptr);
    M.removeState(nullptr);
    M.addState(nullptr);
    C.postEvent(QStringLiteral("toC"));
    EXPECT_EQ(M.getCurrentState(), &B);
}

TEST_F(StateMachineTest, TargetOutsideAnyMachineBecomesTheCurrentState)
{
    RecState kOrphan("O", log);
    A.addTransition(QStringLiteral("away"), &kOrphan);
    started();
    M.dispatchEvent(QStringLiteral("away"));
    EXPECT_EQ(log, (Log{ "M.current=O", "exit A", "enter O<A" }));
    EXPECT_EQ(M.getCurrentState(), &kOrphan);
}

TEST_F(StateMachineTest, DebugLineNamesEachReceivedEvent)
{
    started();
    LogCapture kCapture;
    M.dispatchEvent(QStringLiteral("unknown"));
    EXPECT_EQ(kCapture.lines(QtDebugMsg), QStringList() << QStringLiteral("Event received : unknown"));
}

namespace {

// Root R { N { A, B }, D }: N is a nested machine.
class NestedMachineTest : public ::testing::Test
{
protected:
    NestedMachineTest()
        : A("A", log), B("B", log), D("D", log), N("N", &A, log), R("R", &N, log),
          kFinished([this](MachineData*, bool*) {
              log.push_back("R finished");
              return static_cast<State*>(&D);
          })
    {
        N.addState(&A);
        N.addState(&B);
        R.addState(&N);
        R.addState(&D);
        A.addTransition(QStringLiteral("toB"), &B);
        R.setMachineAction(QString::fromLatin1(FINISHED_EVENT), &kFinished);
    }

    Log log;
    RecState A, B, D;
    RecMachine N, R;
    FuncAction kFinished;
};

} // namespace

TEST_F(NestedMachineTest, StartingTheRootStartsTheNestedMachine)
{
    R.start();
    EXPECT_EQ(log, (Log{ "enter N<null", "enter A<null" }));
    EXPECT_EQ(R.getCurrentState(), &N);
    EXPECT_EQ(N.getCurrentState(), &A);
}

TEST_F(NestedMachineTest, EventsGoDownToTheNestedCurrentState)
{
    R.start();
    log.clear();
    R.dispatchEvent(QStringLiteral("toB"));
    EXPECT_EQ(log, (Log{ "N.current=B", "R.current=N", "exit A", "enter B<A" }));
    EXPECT_EQ(R.getCurrentState(), &N);
    EXPECT_EQ(N.getCurrentState(), &B);
}

TEST_F(NestedMachineTest, EndingTheNestedMachineTellsTheParentBeforeTheLastExit)
{
    FuncAction kEnd([this](MachineData*, bool*) { log.push_back("end"); return static_cast<State*>(nullptr); });
    B.setAction(QStringLiteral("end"), &kEnd);
    R.start();
    R.dispatchEvent(QStringLiteral("toB"));
    log.clear();

    R.dispatchEvent(QStringLiteral("end"));
    EXPECT_EQ(log, (Log{ "end", "N.current=null", "R.current=N", "R finished",
                         "R.current=D", "exit N", "enter D<N", "exit B" }));
    EXPECT_EQ(R.getCurrentState(), &D);
    EXPECT_EQ(N.getCurrentState(), nullptr);
}

TEST_F(NestedMachineTest, EnteringANestedMachineRestartsIt)
{
    D.addTransition(QStringLiteral("back"), &N);
    N.addMachineTransition(QStringLiteral("leave"), &D);   // a machine's own action
    R.start();
    R.dispatchEvent(QStringLiteral("toB"));
    log.clear();

    // N's machine actions apply to events dispatched to N itself.
    N.dispatchEvent(QStringLiteral("leave"));
    EXPECT_EQ(log, (Log{ "R.current=D", "exit B", "enter D<B" }));
    log.clear();

    R.dispatchEvent(QStringLiteral("back"));
    EXPECT_EQ(log, (Log{ "R.current=N", "exit D", "enter N<D", "enter A<null" }));
    EXPECT_EQ(N.getCurrentState(), &A);
}

TEST_F(NestedMachineTest, NestedMachineOwnStateActionsComeFirst)
{
    // N's own per-state action moves the root; it is not passed down.
    N.addTransition(QStringLiteral("toD"), &D);
    A.addTransition(QStringLiteral("toD"), &B);
    R.start();
    log.clear();
    R.dispatchEvent(QStringLiteral("toD"));
    EXPECT_EQ(log, (Log{ "R.current=D", "exit N", "enter D<N" }));
    EXPECT_EQ(N.getCurrentState(), &A);
}
