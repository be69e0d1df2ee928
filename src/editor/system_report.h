#pragma once
// What the exception report tells about the process and the machine: its
// threads (id and name, without their stacks), the system, processor, memory and
// display, and the loaded modules. Each function gives the report's lines.
#include <QString>
#include <QStringList>

// One line per thread of the process, in id order, the main and the exception
// thread marked: Thread 4711 "quillon" (main thread).
QStringList kReportThreadLines(qint64 mainThreadId, qint64 exceptionThreadId);

// "System   : ...", "Processor: ...", "Memory: ...", "Display  : ...".
QStringList kReportSystemLines();
QString kReportProcessorLine(const QString& cpuinfo);
QString kReportMemoryLine(const QString& meminfo);

// The loaded modules by base address: "[base] file" and an indented version line.
QStringList kReportModuleLines();

// The version a shared object's file name carries ("libz.so.1.2.13" gives
// "1.2.13"), or "".
QString kModuleVersionFromFileName(const QString& fileName);
