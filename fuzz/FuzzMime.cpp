// Feeds arbitrary bytes to the message-file and MIME entry points. Beyond the sanitizers, it checks
// what callers rely on: a text is never empty, never longer than the limit and never holds a NUL.
#include "HalvornModel/Caps.h"
#include "HalvornReaders/AutomatedSender.h"
#include "HalvornReaders/Charset.h"
#include "HalvornReaders/Html.h"
#include "HalvornReaders/MailFile.h"
#include "HalvornReaders/Mime.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void checkText(const std::optional<QString>& text)
{
    if (!text)
        return;
    if (text->isEmpty() || text->contains(QChar(0)) ||
        Halvorn::Caps::characterCount(*text) > Halvorn::Caps::messageText)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Halvorn;
    const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    if (const auto parsed = EMLX::parse(input)) {
        checkText(parsed->text);
        EMLX::isAutomated(parsed->headers, parsed->headers.value(QStringLiteral("from")));
    }
    checkText(MIME::text(input));

    // The first line names a character set for the rest; the same bytes also go through the HTML
    // conversion, as a body that fell back to ISO-8859-1 would.
    const qsizetype feed = input.indexOf('\n');
    if (feed >= 0) {
        const QString charset = MIME::headerText(input.first(feed));
        const QString body = MIME::decodeCharset(input.sliced(feed + 1), QStringView(charset));
        MIME::htmlToText(body);
        EMLX::isAutomated({}, charset);
    }
    MIME::normalizeWhitespace(MIME::htmlToText(QString::fromLatin1(input)));
    return 0;
}
