# Writes a corpus of everyday mail with python's email package: mostly plain replies and plain-and-HTML
# alternatives of a few KB (quoted-printable, base64 and 8bit text parts in the common character sets),
# some HTML-only newsletters, and a few messages with an attached document, photo or invitation. Header
# blocks carry the relay, signature and list fields real mail carries. The same seed always gives the
# same files, msg_00001.txt onwards.
#
# Arguments: folder, seed, --count N (messages). Prints the count, the median size and the share of
# messages that are text alone or text and HTML, as JSON.
import argparse
import email.policy
import json
import os
import random
import statistics
from email.headerregistry import Address
from email.message import EmailMessage
from email.utils import format_datetime, make_msgid
from datetime import datetime, timedelta, timezone

WORDS = ("the quarterly numbers review meeting please could you send by Friday thanks team project update "
         "schedule budget draft report customer order invoice shipping delivery account reminder weekend "
         "dinner plans tomorrow morning afternoon call agenda notes slides version final question answer "
         "available calendar office travel flight hotel booking receipt payment kids school pick up at "
         "around let me know if that works for you I think we should").split()
ACCENTED = "café naïve Grüße façade déjà über Straße señor año résumé crème brûlée".split()
CP1252 = ("\u201cquoted\u201d", "\u2018single\u2019", "\u20ac12", "\u2013", "\u2026")
NAMES = ("Ana Ruiz", "Bo Lindqvist", "Chidi Okafor", "Dana Weiss", "Émile Roux", "Fatima Zahra", "Gustav Berg",
         "Hana Sato", "Igor Petrov", "Jonas Müller", "Kaia Tamm", "Luca Bianchi")
DOMAINS = ("example.org", "example.com", "mail.example.net", "firma.example.de")
# Character set of the text parts, by share.
CHARSETS = (("utf-8", 75), ("iso-8859-1", 10), ("windows-1252", 10), ("us-ascii", 5))
# Transfer encoding of the text parts, by share.
ENCODINGS = (("quoted-printable", 55), ("base64", 20), ("8bit", 25))
# The kinds of message, by share: 70 % are text alone or text and HTML.
KINDS = (("plain", 38), ("alternative", 32), ("html", 16), ("attachment", 7), ("invite", 4), ("photo", 3))


def pick(rng, weighted):
    total = sum(weight for _, weight in weighted)
    at = rng.uniform(0, total)
    for value, weight in weighted:
        at -= weight
        if at <= 0:
            return value
    return weighted[-1][0]


def word(rng, charset):
    roll = rng.random()
    if charset == "us-ascii" or roll < 0.93:
        return rng.choice(WORDS)
    if charset == "windows-1252" and roll < 0.97:
        return rng.choice(CP1252)
    return rng.choice(ACCENTED)


def sentence(rng, charset):
    words = [word(rng, charset) for _ in range(rng.randint(5, 16))]
    words[0] = words[0][:1].upper() + words[0][1:]
    return " ".join(words) + rng.choice((".", ".", ".", "?", "!"))


def paragraph(rng, charset, sentences):
    return " ".join(sentence(rng, charset) for _ in range(sentences))


def wrapped(text, width=72):
    lines, line = [], ""
    for token in text.split(" "):
        if line and len(line) + 1 + len(token) > width:
            lines.append(line)
            line = token
        else:
            line = (line + " " + token) if line else token
    lines.append(line)
    return "\n".join(lines)


def reply_text(rng, charset):
    parts = [rng.choice(("Hi", "Hello", "Dear", "Hey")) + " " + rng.choice(NAMES).split()[0] + ","]
    for _ in range(rng.randint(1, 3)):
        parts.append(wrapped(paragraph(rng, charset, rng.randint(1, 4))))
    parts.append(rng.choice(("Thanks,", "Best,", "Cheers,", "Regards,")) + "\n" + rng.choice(NAMES).split()[0])
    text = "\n\n".join(parts)
    # Earlier mail of the thread, quoted.
    for depth in range(rng.choice((0, 0, 1, 1, 2, 3))):
        quoted = wrapped(paragraph(rng, charset, rng.randint(2, 5)))
        prefix = "> " * (depth + 1)
        text += "\n\nOn " + format_datetime(datetime(2025, 10, 1, tzinfo=timezone.utc) - timedelta(days=depth + 1)) + \
            ", " + rng.choice(NAMES) + " wrote:\n" + "\n".join(prefix + line for line in quoted.split("\n"))
    if charset != "us-ascii" and rng.random() < 0.5:
        text += "\n\n-- \nSent from my phone \u2014 excuse the brevity"
    return text if charset != "us-ascii" else text.encode("ascii", "replace").decode("ascii")


def html_of(rng, text, newsletter):
    body = "".join("<p style=\"margin:0 0 12px 0;font-family:Helvetica,Arial,sans-serif;font-size:14px\">"
                   + paragraph.replace("&", "&amp;").replace("<", "&lt;").replace("\n", "<br>") + "</p>\n"
                   for paragraph in text.split("\n\n"))
    if newsletter:
        rows = "".join("<tr><td style=\"padding:8px;border-bottom:1px solid #eee\"><a href=\"https://"
                       + rng.choice(DOMAINS) + "/item/" + str(rng.randint(1, 99999)) + "?utm_source=news\">"
                       + sentence(rng, "utf-8") + "</a></td></tr>\n" for _ in range(rng.randint(5, 25)))
        body += "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" role=\"presentation\">\n" + rows + "</table>\n"
        body += "<p style=\"font-size:11px;color:#888\">You receive this because you signed up. " \
                "<a href=\"https://example.org/unsubscribe\">Unsubscribe</a> &middot; &copy; 2025</p>\n"
    return ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><style>body{margin:0;padding:0}"
            " p{line-height:1.4}</style></head>\n<body>\n<div dir=\"ltr\">\n" + body + "</div>\n</body></html>\n")


def person(rng):
    name = rng.choice(NAMES)
    user = name.split()[0].lower().encode("ascii", "ignore").decode() or "someone"
    return Address(name, user, rng.choice(DOMAINS))


def headers(rng, message, index, newsletter):
    when = datetime(2025, 10, 21, 7, 0, tzinfo=timezone.utc) - timedelta(minutes=37 * index)
    for hop in range(rng.randint(2, 4)):
        message["Received"] = ("from mx%d.%s (mx%d.%s [192.0.2.%d]) by mail.example.net with ESMTPS id %08x; %s"
                               % (hop, rng.choice(DOMAINS), hop, rng.choice(DOMAINS), rng.randint(1, 254),
                                  rng.getrandbits(32), format_datetime(when)))
    signature = "%0340x" % rng.getrandbits(1360)
    message["DKIM-Signature"] = ("v=1; a=rsa-sha256; c=relaxed/relaxed; d=%s; s=s1; h=from:to:subject:date; bh=%s; b=%s"
                                 % (rng.choice(DOMAINS), "%043x" % rng.getrandbits(172),
                                    " ".join(signature[i:i + 64] for i in range(0, len(signature), 64))))
    message["From"] = person(rng)
    message["To"] = person(rng)
    if rng.random() < 0.3:
        message["Cc"] = [person(rng) for _ in range(rng.randint(1, 3))]
    subject = sentence(rng, pick(rng, CHARSETS))[:70]
    message["Subject"] = ("Re: " if not newsletter and rng.random() < 0.6 else "") + subject
    message["Date"] = format_datetime(when)
    message["Message-ID"] = make_msgid(idstring=str(index), domain=rng.choice(DOMAINS))
    if newsletter:
        message["List-Unsubscribe"] = "<mailto:leave-%d@example.org>, <https://example.org/u/%d>" % (index, index)
        message["Precedence"] = "bulk"
    elif rng.random() < 0.5:
        message["In-Reply-To"] = make_msgid(domain=rng.choice(DOMAINS))
        message["References"] = " ".join(make_msgid(domain=rng.choice(DOMAINS)) for _ in range(rng.randint(1, 4)))
    message["X-Mailer"] = rng.choice(("Apple Mail (2.3774)", "Microsoft Outlook 16.0", "Thunderbird 115.3"))


def set_text(rng, message, text, subtype="plain"):
    charset = pick(rng, CHARSETS)
    encoding = pick(rng, ENCODINGS)
    if charset == "us-ascii":
        text = text.encode("ascii", "replace").decode("ascii")
        encoding = "7bit" if encoding == "8bit" else encoding
    try:
        text.encode(charset)
    except UnicodeEncodeError:
        charset = "utf-8"
    message.set_content(text, subtype=subtype, charset=charset, cte=encoding)


def add_text(rng, message, text, subtype):
    charset = pick(rng, CHARSETS)
    try:
        text.encode(charset)
    except UnicodeEncodeError:
        charset = "utf-8"
    message.add_alternative(text, subtype=subtype, charset=charset, cte=pick(rng, ENCODINGS[:2]))


def make(rng, index):
    kind = pick(rng, KINDS)
    message = EmailMessage(policy=email.policy.default)
    headers(rng, message, index, kind == "html")
    charset = pick(rng, CHARSETS)
    text = reply_text(rng, charset)
    if kind == "plain":
        set_text(rng, message, text)
    elif kind == "alternative":
        set_text(rng, message, text)
        add_text(rng, message, html_of(rng, text, rng.random() < 0.25), "html")
    elif kind == "html":
        set_text(rng, message, html_of(rng, text, True), "html")
    elif kind == "attachment":
        set_text(rng, message, text)
        if rng.random() < 0.4:
            add_text(rng, message, html_of(rng, text, False), "html")
        data = b"%PDF-1.4\n" + rng.randbytes(rng.randint(4_000, 40_000))
        message.add_attachment(data, maintype="application", subtype="pdf", filename="document-%d.pdf" % index)
    elif kind == "photo":
        set_text(rng, message, text)
        data = b"\xff\xd8\xff\xe0" + rng.randbytes(rng.randint(10_000, 60_000))
        message.add_attachment(data, maintype="image", subtype="jpeg", filename="IMG_%04d.jpg" % index)
    else:
        set_text(rng, message, text)
        invite = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:%d@example.org\r\n"
                  "DTSTART:20251022T090000Z\r\nDTEND:20251022T100000Z\r\nSUMMARY:%s\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
                  % (index, sentence(rng, "us-ascii")))
        message.add_alternative(invite, subtype="calendar", charset="utf-8", params={"method": "REQUEST"})
    return kind, message.as_bytes(policy=email.policy.default.clone(linesep="\n"))


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("folder")
    arguments.add_argument("seed", type=int)
    arguments.add_argument("--count", type=int, required=True)
    options = arguments.parse_args()
    rng = random.Random(options.seed)
    os.makedirs(options.folder, exist_ok=True)
    sizes, textual = [], 0
    for index in range(1, options.count + 1):
        kind, data = make(rng, index)
        with open(os.path.join(options.folder, "msg_%05d.txt" % index), "wb") as handle:
            handle.write(data)
        sizes.append(len(data))
        textual += kind in ("plain", "alternative")
    print(json.dumps({"messages": len(sizes), "median_bytes": statistics.median(sizes),
                      "mean_bytes": statistics.mean(sizes), "text_or_alternative": textual / len(sizes)}))


if __name__ == "__main__":
    main()
