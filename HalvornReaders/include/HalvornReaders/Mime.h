#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

// Turning one RFC 822 message into a short plain text for triage: header blocks, multipart bodies,
// transfer encodings and the choice of the text part. Every function is pure and tolerant: input
// that does not fit gives less text or none, never an error.
namespace Halvorn::MIME {

// A header field's name as the field table keys it. Its hash is its own: a message brings tens of
// short names, and Qt's string hash costs more per name than reading the whole field.
class FieldName {
public:
    FieldName() = default;
    FieldName(QString name) : m_name(std::move(name)) {}
    FieldName(const char* name) : m_name(QString::fromUtf8(name)) {}

    const QString& toString() const { return m_name; }

    friend bool operator==(const FieldName&, const FieldName&) = default;
    friend size_t qHash(const FieldName& name, size_t seed) noexcept;

private:
    QString m_name;
};

// Header names trimmed and lower-cased; values unfolded and trimmed; the first occurrence of a name
// wins. Encoded words are left as written.
using HeaderDictionary = QHash<FieldName, QString>;

struct HeaderBlock {
    HeaderDictionary fields;
    // Offset of the body within the bytes given to parseHeaders; their size when the block has no
    // empty line.
    qsizetype bodyStart = 0;
};

struct HeaderValue {
    QString value; // trimmed, lower-cased
    QHash<QString, QString> parameters; // names lower-cased; values trimmed, case kept, unquoted
};

// One body part that is not a multipart container.
struct Leaf {
    QString type; // lower-cased media type without parameters; "text/plain" when none is given
    std::optional<QString> charset; // as written, quotes removed
    QString transferEncoding; // trimmed, lower-cased, empty when the part has none
    bool isAttachment = false;
    QByteArrayView body; // still transfer-encoded; a view into the message's bytes
};

// Containers nested deeper than this contribute no leaves.
inline constexpr int maximumContainerDepth = 7;

// The cleaned text of the message's first plain-text part, else of its first HTML part: 1 to 1000
// characters, or absent when the message has no usable text.
std::optional<QString> text(QByteArrayView message);

HeaderBlock parseHeaders(QByteArrayView bytes);
HeaderValue parseHeaderValue(QStringView value);

// Appends the leaves of one part, depth first, in document order.
void collectLeaves(const HeaderDictionary& headers, QByteArrayView body, int depth, std::vector<Leaf>& leaves);

// The parts between the boundary lines, as views into `body`; preamble and epilogue are dropped.
std::vector<QByteArrayView> splitMultipart(QByteArrayView body, QStringView boundary);

QByteArray decodeBase64(QByteArrayView bytes);

// Line endings made uniform, runs of spaces and tabs folded, quoted lines (">") dropped, runs of
// empty lines reduced to one and empty lines at both ends removed.
QString normalizeWhitespace(QStringView text);

// Header bytes as text: UTF-8 when they are valid UTF-8, otherwise ISO-8859-1.
QString headerText(QByteArrayView bytes);

} // namespace Halvorn::MIME
