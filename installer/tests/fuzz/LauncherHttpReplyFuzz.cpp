// Fuzz target: the identifier service's HTTP reply as it arrives on the
// socket. The outcome must not depend on how the bytes are cut into pieces;
// a complete reply keeps its body within the bound, a failed one keeps
// nothing.
#include "LauncherFuzzSupport.h"

#include "KxHttpReply.h"

using Kx::Installer::Core::Loader::HttpReplyReader;

namespace
{

const int kMaxBody = 64;

struct Outcome
{
    HttpReplyReader::State state;
    int status;
    QByteArray header;
    QByteArray body;
};

// Feeds the bytes in pieces of the given size (0: all at once), then ends
// the connection.
Outcome Read(const QByteArray& rkBytes, int iPiece, bool bBodyless)
{
    HttpReplyReader kReader(kMaxBody, bBodyless);
    const int iStep = iPiece > 0 ? iPiece : qMax(1, rkBytes.size());
    for (int i = 0; i < rkBytes.size() && kReader.state() == HttpReplyReader::READING; i += iStep)
    {
        kReader.feed(rkBytes.constData() + i, qMin(iStep, rkBytes.size() - i));
    }
    kReader.finish();
    return Outcome { kReader.state(), kReader.status(), kReader.headerText(), kReader.body() };
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aucData, size_t uiSize)
{
    KxFuzz::QuietQt();
    if (uiSize == 0)
    {
        return 0;
    }
    // The first byte picks the piece size and whether a body was asked for.
    const int iPiece = aucData[0] & 0x3f;
    const bool bBodyless = (aucData[0] & 0x40) != 0;
    const QByteArray kBytes(reinterpret_cast<const char*>(aucData + 1), (int)uiSize - 1);

    const Outcome kWhole = Read(kBytes, 0, bBodyless);
    const Outcome kPieces = Read(kBytes, iPiece, bBodyless);
    const Outcome kBytewise = Read(kBytes, 1, bBodyless);
    for (const Outcome* pkOther : { &kPieces, &kBytewise })
    {
        KX_FUZZ_CHECK(pkOther->state == kWhole.state);
        KX_FUZZ_CHECK(pkOther->body == kWhole.body);
        if (kWhole.state == HttpReplyReader::COMPLETE)
        {
            KX_FUZZ_CHECK(pkOther->status == kWhole.status);
            KX_FUZZ_CHECK(pkOther->header == kWhole.header);
        }
    }
    KX_FUZZ_CHECK(kWhole.state != HttpReplyReader::READING);
    KX_FUZZ_CHECK(kWhole.body.size() <= kMaxBody);
    KX_FUZZ_CHECK(kWhole.state == HttpReplyReader::COMPLETE || kWhole.body.isEmpty());
    if (kWhole.state == HttpReplyReader::COMPLETE)
    {
        KX_FUZZ_CHECK(kWhole.status >= 200 && kWhole.status <= 999);
        KX_FUZZ_CHECK(kWhole.header.startsWith("HTTP/1."));
        KX_FUZZ_CHECK(kWhole.header.size() <= HttpReplyReader::MAX_HEADER_BYTES + 2);
        KX_FUZZ_CHECK(!bBodyless || kWhole.body.isEmpty());
    }
    return 0;
}

extern "C" void KxFuzzWriteSeeds(const char* acFolder)
{
    KxFuzz::WriteSeed(acFolder, "seed-length.txt",
        "\x05HTTP/1.1 200 OK\r\nContent-Length: 33\r\n\r\nUID=abc123;SERVER=ftp.example.org");
    KxFuzz::WriteSeed(acFolder, "seed-chunked.txt",
        "\x03HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\nUID=\r\n6\r\nabc123\r\n0\r\nT: 1\r\n\r\n");
    KxFuzz::WriteSeed(acFolder, "seed-cut.txt",
        "\x07HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\nUID=abc123XYZ;SERVER=ftp.exa");
    KxFuzz::WriteSeed(acFolder, "seed-interim.txt",
        "\x01HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 404 Not Found\nServer: x\n\nUID=a;SERVER=b");
    KxFuzz::WriteSeed(acFolder, "seed-head.txt",
        "\x42HTTP/1.1 200 OK\r\nContent-Length: 99999\r\n\r\n");
}
