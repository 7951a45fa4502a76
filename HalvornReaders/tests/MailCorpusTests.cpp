// Chosen body texts of real and generated messages against an independent reader: python's email
// package (see data/mime_reference.py for the few rules of this reader that it applies on top).
#include "HalvornModel/Caps.h"
#include "HalvornReaders/MailFile.h"
#include "MimePrinting.h"
#include "TestSupport/Oracle.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Halvorn;

namespace {

const QString publicCorpus = QStringLiteral("/usr/lib/python3.11/test/test_email/data");

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray asMessageFile(const QByteArray& message)
{
    return QByteArray::number(message.size()) + '\n' + message + "<?xml version=\"1.0\"?><plist/>\n";
}

// The python reference's texts by file name; a null value means no usable text.
QJsonObject referenceTexts(const QStringList& paths)
{
    const QByteArray script = readFile(QStringLiteral(HALVORN_TEST_DATA_DIR "/mime_reference.py"));
    const auto result = TestSupport::python(QString::fromUtf8(script), paths);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return QJsonDocument::fromJson(result.out).object();
}

// A message on which this reader's rules and python's email package part ways on purpose.
struct Difference {
    const char* file;
    const char16_t* oursStartsWith; // nullptr: this reader finds no usable text
};

void compareWithReference(const QStringList& paths, const std::vector<Difference>& differences)
{
    const QJsonObject reference = referenceTexts(paths);
    ASSERT_EQ(reference.size(), paths.size());
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        SCOPED_TRACE(name.toStdString());
        const auto parsed = EMLX::parse(asMessageFile(readFile(path)));
        ASSERT_TRUE(parsed.has_value());

        std::optional<QString> expected;
        const QJsonValue value = reference.value(name);
        if (value.isString() && !Caps::clip(value.toString(), Caps::messageText).isEmpty())
            expected = Caps::clip(value.toString(), Caps::messageText);
        const auto difference = std::find_if(differences.begin(), differences.end(),
                                             [&](const Difference& d) { return name == QLatin1String(d.file); });
        if (difference == differences.end()) {
            EXPECT_EQ(parsed->text, expected);
            continue;
        }
        EXPECT_NE(parsed->text, expected) << "the reference agrees now; drop the entry";
        if (!difference->oursStartsWith) {
            EXPECT_EQ(parsed->text, std::nullopt);
        } else {
            ASSERT_TRUE(parsed->text.has_value());
            EXPECT_TRUE(parsed->text->startsWith(QString::fromUtf16(difference->oursStartsWith))) << parsed->text->toStdString();
        }
    }
}

// The msg_*.txt files that one of the corpus generators writes for a seed and a count.
QStringList generatedCorpus(const QString& generator, int seed, int count, const QTemporaryDir& folder)
{
    EXPECT_TRUE(folder.isValid());
    const auto written =
        TestSupport::python(QString::fromUtf8(readFile(generator)),
                            {folder.path(), QString::number(seed), QStringLiteral("--count"), QString::number(count)});
    EXPECT_EQ(written.exitCode, 0) << written.err.toStdString();
    QStringList paths;
    const QDir dir(folder.path());
    for (const QString& name : dir.entryList({QStringLiteral("msg_*.txt")}, QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

} // namespace

TEST(MailCorpus, PublicMessagesGiveThePythonReferenceText)
{
    const QDir corpus(publicCorpus);
    QStringList paths;
    for (const QString& name : corpus.entryList({QStringLiteral("msg_*.txt")}, QDir::Files, QDir::Name))
        paths << corpus.filePath(name);
    ASSERT_GE(paths.size(), 40) << "libpython3.11-testsuite is not installed";
    compareWithReference(paths, {
        // "Content-Type: text" has no subtype. Python reads it as text/plain; here the media type is
        // taken as written, and only "text/plain" is a plain-text part.
        {"msg_14.txt", nullptr},
        // The file starts with body text and no header block. Python takes its first line, which has
        // no colon, as the start of the body; here lines without a colon are skipped as broken header
        // lines until the first empty line, so the body starts at the second paragraph.
        {"msg_19.txt", u"To subscribe or unsubscribe via the World Wide Web, visit"},
        // The parts of a multipart/digest start with an empty line, so they have no header fields.
        // Python gives such parts the digest's default type, message/rfc822, and finds no text;
        // here a part without a content type is plain text, so the first part's lines are the text.
        {"msg_30.txt", u"Content-Type: text/plain; charset=us-ascii\nTo: aa@bb.org"},
        // The boundary is given only in RFC 2231 form ("boundary*="), which python decodes. Here
        // parameters are read as written, so the container has no "boundary" and adds no parts.
        {"msg_33.txt", nullptr},
        // The header block ends without an empty line. Python starts the body at the first line that
        // is not a header field; here a header block without an empty line leaves an empty body.
        {"msg_35.txt", nullptr},
    });
}

// The generator behind the decoding benchmark's corpus: mailbox-shaped messages (multipart with
// attachments, HTML, inline images, several charsets and transfer encodings), a few seeds' worth.
TEST(MailCorpus, MailboxShapedMessagesGiveThePythonReferenceText)
{
    const QString generator = QStringLiteral(HALVORN_TEST_DATA_DIR "/mail_corpus.py");
    for (const int seed : {1, 2, 3}) {
        SCOPED_TRACE(seed);
        QTemporaryDir folder;
        const QStringList paths = generatedCorpus(generator, seed, 25, folder);
        ASSERT_EQ(paths.size(), 25);
        compareWithReference(paths, {});
    }
}

// Everyday mail written by python's email package, the whole corpus the decoding benchmark reads:
// relay and signature headers, quoted-printable, base64 and 8bit text parts in the common character
// sets, HTML alternatives and newsletters.
TEST(MailCorpus, EverydayMessagesGiveThePythonReferenceText)
{
    QTemporaryDir folder;
    const QStringList paths =
        generatedCorpus(QStringLiteral(HALVORN_TEST_DATA_DIR "/mime_real_corpus.py"), 1, 2000, folder);
    ASSERT_EQ(paths.size(), 2000);
    compareWithReference(paths, {});
}

TEST(MailCorpus, GeneratedMessagesGiveThePythonReferenceText)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto written = TestSupport::python(
        QString::fromUtf8(readFile(QStringLiteral(HALVORN_TEST_DATA_DIR "/mime_samples.py"))), {folder.path()});
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    QStringList paths;
    const QDir dir(folder.path());
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    ASSERT_GE(paths.size(), 15);
    compareWithReference(paths, {
        // ICU's windows-1252 table maps the five bytes that Microsoft leaves undefined (0x81, 0x8D,
        // 0x8F, 0x90, 0x9D) to the C1 controls of the same value, so the strict decode succeeds and
        // 0x93/0x94 become curly quotes. Python's codec refuses those bytes, and its fallback to
        // ISO-8859-1 keeps 0x93/0x94 as C1 controls.
        {"windows-1252-8bit-undefined.eml", u"price \u0081 tag \u201Cok\u201D"},
    });
}
