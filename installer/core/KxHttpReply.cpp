/*
 * Parses one HTTP/1.x reply incrementally through a step machine that feed() drives. Received
 * bytes collect in a pending buffer, and each step consumes whole lines or body bytes from it
 * until it needs more. The status line and header fields count against one byte bound, and the
 * body counts against the caller's maximum. When any step fails, the reader clears the pending
 * bytes and the body, and every later call returns FAILED.
 */
#include "KxHttpReply.h"

namespace Kx {
namespace Installer {
namespace Core {
namespace Loader {

namespace {

// A chunk-size line: hexadecimal digits and extensions, never long.
const int kMaxChunkLine = 256;

bool isDigits(const QByteArray& rkText)
{
    if (rkText.isEmpty())
        return false;
    for (char c : rkText)
    {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// A field name: printable characters without blanks or a colon.
bool isToken(const QByteArray& rkText)
{
    if (rkText.isEmpty())
        return false;
    for (char c : rkText)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        // Bytes 0 to 32 (controls and the space) and bytes 127 and above are refused, as is the
        // colon.
        if (u <= 32 || u >= 127 || c == ':')
            return false;
    }
    return true;
}

} // namespace

// A negative maximum is clamped to 0, so then only an empty body is accepted.
HttpReplyReader::HttpReplyReader(int iMaxBody, bool bBodyless)
    : m_iMaxBody(qMax(0, iMaxBody)), m_bBodyless(bBodyless), m_eState(READING), m_eStep(STATUS_LINE), m_iStatus(0),
      m_bInterim(false), m_iHeaderBytes(0), m_iContentLength(-1), m_bChunked(false), m_iLeft(0)
{
}

HttpReplyReader::State HttpReplyReader::fail(const QString& rkError)
{
    m_eState = FAILED;
    m_kError = rkError;
    m_kPending.clear();
    m_kBody.clear();
    return m_eState;
}

bool HttpReplyReader::takeLine(QByteArray* pkLine, int iMaxLength)
{
    // The line with its CR LF (or LF) must fit in the room left.
    const int iLimit = qMax(0, iMaxLength) + 2;
    // The limit counts the LF and a possible CR: with room 10, the limit is 12, so a 10-character
    // line ending in CR LF has its LF at index 11 and passes.
    const int iEnd = m_kPending.indexOf('\n');
    if (iEnd < 0 || iEnd >= iLimit)
    {
        // With no LF yet, the reader waits for more bytes, unless the pending bytes already fill
        // the limit and the line can no longer fit.
        if (iEnd >= iLimit || m_kPending.size() >= iLimit)
            fail(QStringLiteral("A line of the reply is too long"));
        return false;
    }
    *pkLine = m_kPending.left(iEnd);
    if (pkLine->endsWith('\r'))
        pkLine->chop(1);
    m_kPending.remove(0, iEnd + 1);
    m_iHeaderBytes += iEnd + 1;
    return true;
}

bool HttpReplyReader::statusLine(const QByteArray& rkLine)
{
    if (!(rkLine.startsWith("HTTP/1.1 ") || rkLine.startsWith("HTTP/1.0 ")))
        return false;
    // In "HTTP/1.1 200 OK", the code is taken from indexes 9 to 11, and index 12, if present, must
    // be a space. Codes below 100, and 101, are refused.
    const QByteArray kCode = rkLine.mid(9, 3);
    if (!isDigits(kCode) || (rkLine.size() > 12 && rkLine.at(12) != ' '))
        return false;
    m_iStatus = kCode.toInt();
    if (m_iStatus < 100 || m_iStatus == 101)
        return false;
    m_bInterim = m_iStatus < 200;
    m_kHeaderText = rkLine + "\r\n";
    return true;
}

bool HttpReplyReader::headerField(const QByteArray& rkLine)
{
    // Folded lines are obsolete and refused, as a reply's sender must not
    // make them.
    if (rkLine.startsWith(' ') || rkLine.startsWith('\t'))
        return false;
    const int iColon = rkLine.indexOf(':');
    if (iColon <= 0 || !isToken(rkLine.left(iColon)))
        return false;
    // The fields of an interim reply are checked but neither kept nor interpreted.
    if (m_bInterim)
        return true;
    m_kHeaderText += rkLine + "\r\n";
    const QByteArray kName = rkLine.left(iColon).toLower();
    const QByteArray kValue = rkLine.mid(iColon + 1).trimmed();
    if (kName == "content-length")
    {
        // Several lengths must agree; a length beyond any body accepted is
        // refused below without reading it.
        if (!isDigits(kValue) || kValue.size() > 18)
            return false;
        // At most 18 digits, so the value stays within qint64.
        const qint64 iLength = kValue.toLongLong();
        if (m_iContentLength >= 0 && m_iContentLength != iLength)
            return false;
        m_iContentLength = iLength;
    }
    else if (kName == "transfer-encoding")
    {
        if (kValue.toLower() != "chunked")
            return false;
        m_bChunked = true;
    }
    return true;
}

bool HttpReplyReader::headersEnded()
{
    if (m_bInterim)
    {
        // An interim reply: the final one follows.
        m_bInterim = false;
        m_kHeaderText.clear();
        m_eStep = STATUS_LINE;
        return true;
    }
    // A HEAD request, 204 or 304 has no body, whatever the fields say.
    if (m_bBodyless || m_iStatus == 204 || m_iStatus == 304)
    {
        m_eStep = DONE;
        return true;
    }
    // Chunked framing is checked before Content-Length, so it wins when both are given.
    if (m_bChunked)
    {
        m_eStep = CHUNK_SIZE;
        return true;
    }
    if (m_iContentLength >= 0)
    {
        if (m_iContentLength > m_iMaxBody)
        {
            fail(QStringLiteral("The reply announces %1 bytes, more than the %2 accepted").arg(m_iContentLength).arg(m_iMaxBody));
            // The failure is recorded in m_eState, and feed()'s loop stops on it.
            return true;
        }
        m_iLeft = m_iContentLength;
        m_eStep = m_iLeft == 0 ? DONE : BODY_BY_LENGTH;
        return true;
    }
    // With neither a length nor chunks, the body ends only when finish() is called.
    m_eStep = BODY_TO_CLOSE;
    return true;
}

bool HttpReplyReader::appendBody(const char* acData, int iSize)
{
    // The sum is taken in qint64 so a large iSize cannot overflow int.
    if (m_kBody.size() + qint64(iSize) > m_iMaxBody)
    {
        fail(QStringLiteral("The reply is larger than the %1 bytes accepted").arg(m_iMaxBody));
        return false;
    }
    m_kBody.append(acData, iSize);
    return true;
}

HttpReplyReader::State HttpReplyReader::feed(const char* acData, int iSize)
{
    if (m_eState != READING)
        return m_eState;
    if (iSize > 0)
        m_kPending.append(acData, iSize);

    // Steps run one after another until one needs more bytes or the state leaves READING.
    while (m_eState == READING)
    {
        switch (m_eStep)
        {
        case STATUS_LINE:
        case HEADER_FIELDS:
        case TRAILER_FIELDS:
        {
            QByteArray kLine;
            // The room is what is left of the header bound: after 16380 header bytes, a line may
            // hold only 4 characters.
            if (!takeLine(&kLine, MAX_HEADER_BYTES - m_iHeaderBytes))
                return m_eState;
            if (m_eStep == STATUS_LINE)
            {
                if (!statusLine(kLine))
                    return fail(QStringLiteral("The reply does not start with an HTTP/1.x status line"));
                m_eStep = HEADER_FIELDS;
            }
            else if (kLine.isEmpty())
            {
                if (m_eStep == TRAILER_FIELDS)
                    m_eStep = DONE;
                else
                    headersEnded();
            }
            else if (m_eStep == HEADER_FIELDS && !headerField(kLine))
            {
                return fail(QStringLiteral("A header field of the reply is malformed or unsupported"));
            }
            break;
        }
        case BODY_BY_LENGTH:
        case CHUNK_DATA:
        {
            // This takes the lesser of the bytes left and the bytes pending. For example, with 30
            // left and 50 pending, 30 are taken and 20 stay for the next step.
            const int iTaken = int(qMin<qint64>(m_iLeft, m_kPending.size()));
            if (iTaken == 0)
                return m_eState;
            if (!appendBody(m_kPending.constData(), iTaken))
                return m_eState;
            m_kPending.remove(0, iTaken);
            m_iLeft -= iTaken;
            if (m_iLeft == 0)
                m_eStep = m_eStep == CHUNK_DATA ? CHUNK_END : DONE;
            break;
        }
        case CHUNK_SIZE:
        {
            QByteArray kLine;
            m_iHeaderBytes = 0;   // only the trailer counts against the bound
            if (!takeLine(&kLine, kMaxChunkLine))
                return m_eState;
            const int iExtension = kLine.indexOf(';');
            const QByteArray kSize = (iExtension >= 0 ? kLine.left(iExtension) : kLine).trimmed();
            // At most 15 hex digits (60 bits) keeps the size within qint64. In "1a;ext", the
            // extension is dropped and the size is 26.
            bool bOk = !kSize.isEmpty() && kSize.size() <= 15;
            for (char c : kSize)
                bOk = bOk && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
            if (!bOk)
                return fail(QStringLiteral("A chunk size of the reply is malformed"));
            m_iLeft = kSize.toLongLong(nullptr, 16);
            // An oversize chunk is refused before any of its data is read. For example, with a
            // maximum of 4096 and 4000 bytes kept, a chunk of 0x100 (256) exceeds the 96 bytes
            // left.
            if (m_iLeft > m_iMaxBody - m_kBody.size())
                return fail(QStringLiteral("The reply is larger than the %1 bytes accepted").arg(m_iMaxBody));
            m_eStep = m_iLeft == 0 ? TRAILER_FIELDS : CHUNK_DATA;
            break;
        }
        case CHUNK_END:
        {
            QByteArray kLine;
            // Room 0 lets only CR LF or LF follow the chunk data; any other byte there means the
            // chunk carried more than its announced size.
            if (!takeLine(&kLine, 0))
                return m_eState;
            if (!kLine.isEmpty())
                return fail(QStringLiteral("A chunk of the reply is longer than announced"));
            m_eStep = CHUNK_SIZE;
            break;
        }
        case BODY_TO_CLOSE:
            // All pending bytes go to the body, and the step stays BODY_TO_CLOSE until finish().
            if (!m_kPending.isEmpty() && !appendBody(m_kPending.constData(), m_kPending.size()))
                return m_eState;
            m_kPending.clear();
            return m_eState;
        case DONE:
            // Pending bytes beyond the reply are dropped here.
            m_eState = COMPLETE;
            m_kPending.clear();
            break;
        }
    }
    return m_eState;
}

HttpReplyReader::State HttpReplyReader::finish()
{
    if (m_eState != READING)
        return m_eState;
    // Only a body framed by the connection's end is whole when the connection ends.
    if (m_eStep == BODY_TO_CLOSE)
    {
        m_eStep = DONE;
        m_eState = COMPLETE;
        return m_eState;
    }
    return fail(QStringLiteral("The connection ended before the reply was whole"));
}

} // namespace Loader
} // namespace Core
} // namespace Installer
} // namespace Kx
