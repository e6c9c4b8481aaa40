#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <functional>

// One run of a program to its end, as a user starts it from a shell.
struct ProgramRun
{
    int status = -1; // the exit status; -1 when it crashed or did not end within 10 s
    QByteArray output;
    QByteArray errors;
};

// Runs the program with the arguments to its end, killing it after 10 s. An empty environment
// leaves the test's own; the modifier runs in the child before the program starts.
inline ProgramRun runProgram(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment = {}, const std::function<void()> &modifier = {})
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    if (modifier)
        process.setChildProcessModifier(modifier);
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}
