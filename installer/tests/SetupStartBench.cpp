// The cost of a module's program started through its keeper (a fork of the
// run that holds the locks, reaps what the program leaves and reports its
// end) against the same program started by QProcess alone, each to its end
// (/bin/true, no installation lock held: the keeper's own work only).
#include "KxSetupKeeper.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>

namespace {

namespace IL = Kx::Installer::Core::InstallLock;

void BM_ProgramAlone(benchmark::State& rkState)
{
    for (auto _ : rkState)
    {
        QProcess kProcess;
        kProcess.start(QStringLiteral("/bin/true"), QStringList());
        if (!kProcess.waitForFinished(10000) || kProcess.exitCode() != 0)
            rkState.SkipWithError("the program did not end well");
    }
}
BENCHMARK(BM_ProgramAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProgramThroughItsKeeper(benchmark::State& rkState)
{
    for (auto _ : rkState)
    {
        IL::RunChild kProcess;
        kProcess.start(QStringLiteral("/bin/true"), QStringList());
        if (!kProcess.waitForStarted(10000) || !kProcess.waitToTheEnd() || kProcess.exitCode() != 0)
            rkState.SkipWithError("the program did not end well");
    }
}
BENCHMARK(BM_ProgramThroughItsKeeper)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int iArgc, char** aacArgv)
{
    QCoreApplication kApplication(iArgc, aacArgv);
    benchmark::Initialize(&iArgc, aacArgv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
