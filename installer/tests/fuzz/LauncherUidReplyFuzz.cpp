// Fuzz target: the identifier service's reply body, judged against the
// shipped reply pattern. A body that matches gives a UID of letters and
// digits and a server name the loader can connect to.
#include "LauncherFuzzSupport.h"

#include "KxHTTPUIDGetter.h"

#include <QRegularExpression>

using namespace Kx::Installer::Core::Loader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aucData, size_t uiSize)
{
    KxFuzz::QuietQt();
    static const QByteArray s_kPattern = UIDRequestSettings::shipped().replyPattern;
    const QByteArray kBody(reinterpret_cast<const char*>(aucData), (int)uiSize);
    QString kUid;
    QString kServer;
    if (!matchUidReply(kBody, s_kPattern, &kUid, &kServer))
    {
        return 0;
    }
    static const QRegularExpression s_kUid(QStringLiteral("^[A-Za-z0-9]*$"));
    static const QRegularExpression s_kServer(QStringLiteral("^[A-Za-z0-9.-]+$"));
    KX_FUZZ_CHECK(s_kUid.match(kUid).hasMatch());
    KX_FUZZ_CHECK(s_kServer.match(kServer).hasMatch());
    KX_FUZZ_CHECK(kUid.size() + kServer.size() < kBody.size());
    return 0;
}

extern "C" void KxFuzzWriteSeeds(const char* acFolder)
{
    KxFuzz::WriteSeed(acFolder, "seed-reply.txt", "UID=A1b2C3;SERVER=ftp.example.org");
    KxFuzz::WriteSeed(acFolder, "seed-empty-uid.txt", "UID=;SERVER=10.0.0.1");
    KxFuzz::WriteSeed(acFolder, "seed-bad.txt", "UID=A1;SERVER=ftp/../x\n");
}
