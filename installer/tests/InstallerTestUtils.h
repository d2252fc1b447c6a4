// Helpers of the Launcher tests: scoped environment values and running a
// program as an unprivileged user.
#ifndef INSTALLERTESTUTILS_H
#define INSTALLERTESTUTILS_H

#include <QByteArray>
#include <QtGlobal>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <ostream>

#include <unistd.h>

#include <zlib.h>

#include "PlatformTestUtils.h"

// A small installation record: a module list compressed as one zlib stream.
inline QByteArray installationRecord()
{
    // The module list the record holds; only its compressed bytes are returned.
    const QByteArray kText =
        "<modules app=\"1.0.0-20080101000000\" version=\"1.0.0-20080101000000\">\n"
        " <module name=\"Launcher\" version=\"1.0.0-20080101000000\" destination=\"app\" size=\"1\""
        " mode=\"folder\" option=\"updater\"/>\n"
        "</modules>\n";
    // compressBound gives the most bytes the compressed text can take. compress2 then stores the
    // length it actually wrote in uLength, and the array is cut to that length.
    QByteArray kOut(int(compressBound(uLong(kText.size()))), 0);
    uLongf uLength = uLongf(kOut.size());
    // Level 9 is zlib's strongest compression; the output is one zlib stream.
    compress2(reinterpret_cast<Bytef*>(kOut.data()), &uLength,
              reinterpret_cast<const Bytef*>(kText.constData()), uLong(kText.size()), 9);
    kOut.resize(int(uLength));
    return kOut;
}

// Collects the Qt messages (debug, warning, ...) written while it exists.
class LogCapture
{
public:
    // The capture becomes the current one before its handler is installed, and the handler that
    // was in place is kept so it can be put back.
    LogCapture() { ms_pkCurrent = this; m_pfnOld = qInstallMessageHandler(&LogCapture::handle); }
    // Puts the kept handler back; from here on no message reaches this capture.
    ~LogCapture() { qInstallMessageHandler(m_pfnOld); ms_pkCurrent = nullptr; }

    QStringList lines(QtMsgType eType) const
    {
        QStringList kLines;
        for (const auto& rkEntry : m_kEntries)
            if (rkEntry.first == eType)
                kLines << rkEntry.second;
        return kLines;
    }
    QStringList all() const
    {
        QStringList kLines;
        for (const auto& rkEntry : m_kEntries)
            kLines << rkEntry.second;
        return kLines;
    }
    void clear() { m_kEntries.clear(); }

private:
    // Static so it can serve as a Qt message handler. It reaches the live capture through
    // ms_pkCurrent and drops the message when there is none.
    static void handle(QtMsgType eType, const QMessageLogContext&, const QString& rkText)
    {
        if (ms_pkCurrent)
            ms_pkCurrent->m_kEntries.append(qMakePair(eType, rkText));
    }

    // Messages in arrival order with their type: lines() keeps those of one type, all() keeps
    // every one.
    QList<QPair<QtMsgType, QString>> m_kEntries;
    QtMessageHandler m_pfnOld;
    static inline LogCapture* ms_pkCurrent = nullptr;
};

#endif
