// Reading one HTTP/1.1 reply as it arrives, within fixed bounds: the status
// line and header fields, then a body framed by its Content-Length, by
// chunks ending with the last chunk, or by the end of the connection. A
// reply is read only when it has arrived whole; one that is cut short,
// malformed, or larger than the bounds fails as soon as that is known,
// without keeping more than the bounds allow.
#ifndef KXHTTPREPLY_H
#define KXHTTPREPLY_H

#include <QByteArray>
#include <QString>

namespace Kx {
namespace Installer {
namespace Core {
namespace Loader {

class HttpReplyReader
{
public:
    enum State
    {
        READING,    // more is needed
        COMPLETE,   // the reply arrived whole: status, header text and body are set
        FAILED      // see error(); nothing of the reply is to be read
    };

    // Most bytes of the status line and header fields together (and of the
    // trailer fields of a chunked body).
    static const int MAX_HEADER_BYTES = 16 * 1024;

    // iMaxBody: most body bytes accepted. bBodyless: the request asked for
    // no body (HEAD).
    explicit HttpReplyReader(int iMaxBody, bool bBodyless = false);

    // Takes the next bytes received. Bytes after a complete reply are
    // ignored.
    State feed(const char* acData, int iSize);
    State feed(const QByteArray& rkData) { return feed(rkData.constData(), rkData.size()); }
    // The connection ended: completes a body that runs to the end of the
    // connection, fails everything else that is not complete yet.
    State finish();

    State state() const { return m_eState; }
    int status() const { return m_iStatus; }
    // The status line and header fields as received, CR LF after each.
    const QByteArray& headerText() const { return m_kHeaderText; }
    const QByteArray& body() const { return m_kBody; }
    const QString& error() const { return m_kError; }

private:
    enum Step
    {
        STATUS_LINE,
        HEADER_FIELDS,
        BODY_BY_LENGTH,
        CHUNK_SIZE,
        CHUNK_DATA,
        CHUNK_END,
        TRAILER_FIELDS,
        BODY_TO_CLOSE,
        DONE
    };

    State fail(const QString& rkError);
    // The next line (without its CR LF or LF) when one is whole.
    bool takeLine(QByteArray* pkLine, int iMaxLength);
    bool statusLine(const QByteArray& rkLine);
    bool headerField(const QByteArray& rkLine);
    bool headersEnded();
    bool appendBody(const char* acData, int iSize);

    int m_iMaxBody;
    bool m_bBodyless;
    State m_eState;
    Step m_eStep;
    QByteArray m_kPending;     // received bytes not consumed yet (bounded)
    QByteArray m_kHeaderText;
    QByteArray m_kBody;
    QString m_kError;
    int m_iStatus;
    bool m_bInterim;           // reading the fields of a 1xx reply
    int m_iHeaderBytes;
    qint64 m_iContentLength;   // -1: none given
    bool m_bChunked;
    qint64 m_iLeft;            // bytes left of the body or of the chunk
};

} // namespace Loader
} // namespace Core
} // namespace Installer
} // namespace Kx

#endif
