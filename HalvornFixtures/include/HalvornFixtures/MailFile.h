#pragma once

#include <QMap>
#include <QString>

#include <optional>
#include <variant>

namespace Halvorn {

// Which message file the Mail tree writer puts beside a message's index row.
struct MailFile {
    // "<rowid>.emlx": plain UTF-8 text with extra header lines, written in ascending order of their
    // names after Content-Type and as given (a second Content-Type stays a second line).
    struct Whole {
        QString body;
        QMap<QString, QString> headers;
    };
    // "<rowid>.partial.emlx": plain UTF-8 text; no body writes an empty one.
    struct Partial {
        std::optional<QString> body;
    };
    // "<rowid>.emlx": an HTML message in UTF-8.
    struct Html {
        QString html;
    };
    // "<rowid>.emlx": a body already in quoted-printable form, declared in the named character set.
    struct QuotedPrintable {
        QString body;
        QString charset;
    };
    // No file: the index row points at a message that was never downloaded.
    struct Missing {};

    std::variant<Whole, Partial, Html, QuotedPrintable, Missing> kind;

    static MailFile whole(QString body, QMap<QString, QString> headers = {})
    {
        return {Whole{std::move(body), std::move(headers)}};
    }
    static MailFile partial(std::optional<QString> body) { return {Partial{std::move(body)}}; }
    static MailFile html(QString html) { return {Html{std::move(html)}}; }
    static MailFile quotedPrintable(QString body, QString charset)
    {
        return {QuotedPrintable{std::move(body), std::move(charset)}};
    }
    static MailFile missing() { return {Missing{}}; }
};

} // namespace Halvorn
