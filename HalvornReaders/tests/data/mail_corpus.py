# Writes a corpus of distinct messages shaped like a real mailbox: replies in plain text, newsletters and
# notifications as plain-and-HTML alternatives or HTML alone, mail with attached documents and photos,
# HTML with inline images. Header blocks carry the relay, signature and list fields that real mail
# carries; bodies use the common character sets and transfer encodings. The same seed always gives the
# same files, msg_00001.txt onwards.
#
# Arguments: folder, seed, and either --count N (messages) or --bytes N (at least that many bytes).
import argparse
import base64
import os
import quopri
import random

WORDS = ("the quarterly numbers review meeting please could you send by Friday thanks team project update "
         "schedule budget draft report customer order invoice shipping delivery account password reset "
         "reminder weekend dinner plans tomorrow morning afternoon call agenda notes slides version final "
         "question answer available calendar office travel flight hotel booking receipt payment").split()
ACCENTED = "café naïve Grüße façade déjà über Straße señor año résumé crème brûlée Ærø smørrebrød".split()
CP1252_ONLY = ("\u201cquoted\u201d", "\u2018single\u2019", "\u20ac12", "\u2013", "\u2026")
CYRILLIC = "Привет коллеги отчёт встреча завтра пожалуйста спасибо бюджет проект".split()
WIDE = ("会議は明日です", "よろしくお願いします", "今天下午开会", "👍", "🎉", "😀", "한국어")
NAMES = ("Ana Ruiz", "Bo Lindqvist", "Chidi Okafor", "Dana Weiss", "Émile Roux", "Fatima Zahra", "Gustav Berg",
         "Hana Sato", "Igor Petrov", "Jonas Müller", "Kaia Tamm", "Luca Bianchi")
NAMED_ENTITIES = ("&amp;", "&nbsp;", "&mdash;", "&ndash;", "&hellip;", "&rsquo;", "&ldquo;", "&rdquo;",
                  "&copy;", "&euro;", "&#8217;", "&#x2022;", "&lt;", "&gt;", "&quot;")
CHARSETS = (("utf-8", 60), ("iso-8859-1", 12), ("windows-1252", 14), ("koi8-r", 4), ("us-ascii", 10))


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
    if charset == "us-ascii" or roll < 0.85:
        return rng.choice(WORDS)
    if charset == "koi8-r":
        return rng.choice(CYRILLIC)
    if roll < 0.95 or charset == "iso-8859-1":
        return rng.choice(ACCENTED)
    if charset == "windows-1252":
        return rng.choice(CP1252_ONLY)
    return rng.choice(WIDE + CP1252_ONLY + tuple(CYRILLIC[:3]))


def sentence(rng, charset):
    words = [word(rng, charset) for _ in range(rng.randint(5, 18))]
    words[0] = words[0][:1].upper() + words[0][1:]
    return " ".join(words) + rng.choice((".", ".", ".", "?", "!"))


def paragraph(rng, charset, sentences):
    return " ".join(sentence(rng, charset) for _ in range(sentences))


def wrapped(text, width=72):
    lines, line = [], ""
    for piece in text.split(" "):
        if line and len(line) + 1 + len(piece) > width:
            lines.append(line)
            line = piece
        else:
            line = f"{line} {piece}" if line else piece
    if line:
        lines.append(line)
    return "\n".join(lines)


def person(rng, charset):
    name = rng.choice(NAMES)
    try:
        name.encode(charset)
        return name
    except UnicodeEncodeError:
        return name.replace("É", "E").replace("ü", "ue")


def plain_text(rng, charset):
    parts = [rng.choice(("Hi", "Hello", "Dear", "Hey")) + " " + person(rng, charset).split()[0] + ","]
    for _ in range(rng.randint(1, 6)):
        parts.append(wrapped(paragraph(rng, charset, rng.randint(1, 5))))
    parts.append(rng.choice(("Thanks,", "Best,", "Cheers,", "Regards,")) + "\n" + person(rng, charset).split()[0])
    if rng.random() < 0.5:
        quoted = wrapped(paragraph(rng, charset, rng.randint(2, 12)), 70)
        parts.append(f"On {rng.randint(1, 28)} March 2024, {person(rng, charset)} wrote:\n"
                     + "\n".join("> " + line for line in quoted.split("\n")))
    if rng.random() < 0.4:
        parts.append("-- \n" + person(rng, charset) + "\n+1 555 " + str(rng.randint(1000000, 9999999)))
    return "\n\n".join(parts) + "\n"


def html_text(rng, charset, inline_images=()):
    rows = []
    for _ in range(rng.randint(3, 25)):
        cell = paragraph(rng, charset, rng.randint(1, 4)).replace("&", "&amp;")
        pieces = cell.split(" ")
        for _ in range(rng.randint(0, 3)):
            pieces.insert(rng.randrange(len(pieces) + 1), rng.choice(NAMED_ENTITIES))
        link = f'https://news.example.com/r/{rng.getrandbits(64):x}?utm_source=mail&amp;utm_medium=email'
        rows.append('<tr><td class="content" style="padding:12px 24px;font-family:Helvetica,Arial,sans-serif;'
                    f'font-size:15px;line-height:22px;color:#333333;"><p style="margin:0 0 12px 0;">{" ".join(pieces)}'
                    f'</p><a href="{link}" style="color:#0066cc;text-decoration:underline;">'
                    f'{rng.choice(WORDS).capitalize()} {rng.choice(WORDS)}</a><br>'
                    f'<span style="font-size:12px;color:#999999;">{sentence(rng, charset)}</span></td></tr>')
        if rng.random() < 0.2:
            rows.append('<!--[if mso]><tr><td style="height:12px">&nbsp;</td></tr><![endif]-->')
    images = "".join(f'<tr><td><img src="cid:{cid}" width="600" alt="{rng.choice(WORDS)}"></td></tr>'
                     for cid in inline_images)
    style = "".join(f".c{i}{{margin:0;padding:{i}px;color:#{rng.getrandbits(24):06x};}}\n"
                    for i in range(rng.randint(5, 60)))
    footer = ("<div>" + sentence(rng, charset) + "<br>\n" + rng.choice(WORDS).capitalize()
              + " &middot; <a href=\"https://news.example.com/unsubscribe\">Unsubscribe</a></div>")
    return ('<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" '
            '"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">\n'
            f'<html><head><meta http-equiv="Content-Type" content="text/html; charset={charset}">\n'
            f'<title>{rng.choice(WORDS).capitalize()} {rng.choice(WORDS)}</title>\n<style type="text/css">\n'
            f'{style}</style></head>\n<body style="margin:0;padding:0;background:#f4f4f4;">\n'
            '<table role="presentation" width="100%" cellpadding="0" cellspacing="0" border="0">\n'
            + images + "\n".join(rows) + "\n</table>\n" + footer + "\n</body></html>\n")


def q_encoded(data):
    safe = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!*+-/"
    return "".join("_" if b == 32 else chr(b) if b in safe else f"={b:02X}" for b in data)


def encode_word(rng, text):
    """The text as it stands when plain ASCII, else as encoded words of at most 20 characters each,
    folded onto lines of their own as mail programs write long names and subjects."""
    if all(ord(c) < 128 for c in text) and rng.random() < 0.9:
        return text
    b_encoding = rng.random() < 0.5
    words = []
    for i in range(0, len(text), 20):
        data = text[i:i + 20].encode("utf-8")
        if b_encoding:
            words.append("=?utf-8?B?" + base64.b64encode(data).decode("ascii") + "?=")
        else:
            words.append("=?utf-8?Q?" + q_encoded(data) + "?=")
    return "\n ".join(words)


def folded_base64(rng, size, width):
    data = base64.b64encode(rng.randbytes(size)).decode("ascii")
    return "\n\t".join(data[i:i + width] for i in range(0, len(data), width))


def local_part(name):
    return name.split()[0].lower().replace("é", "e")


def header_block(rng, content_headers):
    sender = rng.choice(NAMES)
    domain = rng.choice(("example.com", "example.org", "mail.example.net", "news.example.com"))
    address = local_part(sender) + "@" + domain
    lines = [f"Return-Path: <{address}>"]
    for hop in range(rng.randint(2, 7)):
        lines.append(f"Received: from mx{hop}.{domain} (mx{hop}.{domain} [203.0.113.{rng.randint(1, 254)}])\n"
                     f"\tby mx.example.org with ESMTPS id {rng.getrandbits(48):x}\n"
                     f"\tfor <me@example.org>; Mon, {rng.randint(1, 28)} Mar 2024 {rng.randint(0, 23):02d}:"
                     f"{rng.randint(0, 59):02d}:{rng.randint(0, 59):02d} +0000")
    if rng.random() < 0.7:
        lines.append(f"DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d={domain}; s=s1;\n"
                     "\th=from:to:subject:date:message-id:mime-version;\n"
                     f"\tbh={base64.b64encode(rng.randbytes(32)).decode('ascii')};\n"
                     f"\tb={folded_base64(rng, 256, 70)}")
    if rng.random() < 0.4:
        lines.append(f"Authentication-Results: mx.example.org;\n\tdkim=pass header.d={domain};\n"
                     f"\tspf=pass smtp.mailfrom={domain}; dmarc=pass header.from={domain}")
    if rng.random() < 0.3:
        lines.append(f"List-Unsubscribe: <https://{domain}/u/{rng.getrandbits(64):x}>, <mailto:leave@{domain}>")
        lines.append("List-Unsubscribe-Post: List-Unsubscribe=One-Click")
        lines.append(f"List-Id: {rng.choice(WORDS)} <{rng.choice(WORDS)}.{domain}>")
    subject = " ".join(word(rng, "utf-8") for _ in range(rng.randint(2, 9)))
    if rng.random() < 0.4:
        subject = "Re: " + subject
    lines += [
        f"From: {encode_word(rng, sender)} <{address}>",
        "To: " + ", ".join(f"{encode_word(rng, name)} <{local_part(name)}@example.org>"
                           for name in rng.sample(NAMES, rng.randint(1, 4))),
        f"Subject: {encode_word(rng, subject)}",
        f"Date: Mon, {rng.randint(1, 28)} Mar 2024 {rng.randint(0, 23):02d}:{rng.randint(0, 59):02d}:00 +0100",
        f"Message-ID: <{rng.getrandbits(96):x}@{domain}>",
    ]
    if rng.random() < 0.5:
        lines.append(rng.choice(("X-Mailer: Apple Mail (2.3774)", "User-Agent: Mozilla Thunderbird",
                                 "X-Mailer: Microsoft Outlook 16.0")))
    lines.append("MIME-Version: 1.0")
    lines += content_headers
    return "\n".join(lines) + "\n"


def text_part(rng, subtype, text, charset):
    data = text.encode(charset)
    ascii_only = all(b < 128 for b in data)
    cte = rng.choice(("7bit", "quoted-printable")) if ascii_only else rng.choice(("8bit", "quoted-printable", "base64"))
    if cte == "base64":
        body = base64.encodebytes(data)
    elif cte == "quoted-printable":
        body = quopri.encodestring(data)
    else:
        body = data
    quote = rng.choice(('"', ""))
    headers = [f"Content-Type: text/{subtype}; charset={quote}{charset}{quote}", f"Content-Transfer-Encoding: {cte}"]
    return headers, body


def attachment(rng):
    kind, extension = rng.choice((("application/pdf", "pdf"), ("image/jpeg", "jpg"), ("image/png", "png"),
                                  ("application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"),
                                  ("application/zip", "zip")))
    size = int(rng.lognormvariate(11.0, 1.0))  # median about 60 KB
    size = max(2000, min(size, 2_000_000))
    name = f"{rng.choice(WORDS)}-{rng.randint(1, 999)}.{extension}"
    headers = [f'Content-Type: {kind}; name="{name}"', "Content-Transfer-Encoding: base64",
               f'Content-Disposition: attachment; filename="{name}"']
    return headers, base64.encodebytes(rng.randbytes(size))


def inline_image(rng, cid):
    headers = ["Content-Type: image/png", "Content-Transfer-Encoding: base64", f"Content-ID: <{cid}>",
               "Content-Disposition: inline"]
    return headers, base64.encodebytes(rng.randbytes(rng.randint(3000, 40000)))


def boundary(rng):
    return rng.choice((f"----=_Part_{rng.randint(1, 99999)}_{rng.getrandbits(32)}.{rng.getrandbits(40)}",
                       f"Apple-Mail={rng.getrandbits(128):032X}",
                       f"000000000000{rng.getrandbits(64):016x}",
                       f"_=_swift_{rng.getrandbits(48):x}_=_"))


def multipart(rng, subtype, children):
    mark = boundary(rng)
    body = b"This is a multi-part message in MIME format.\n" if rng.random() < 0.5 else b""
    for headers, payload in children:
        body += f"\n--{mark}\n".encode("ascii") + "\n".join(headers).encode("ascii") + b"\n\n" + payload
    body += f"\n--{mark}--\n".encode("ascii")
    return [f'Content-Type: multipart/{subtype};\n\tboundary="{mark}"'], body


def message(rng):
    charset = pick(rng, CHARSETS)
    shape = pick(rng, (("plain", 25), ("alternative", 33), ("html", 12), ("mixed", 20), ("related", 10)))
    if shape == "plain":
        part = text_part(rng, "plain", plain_text(rng, charset), charset)
    elif shape == "html":
        part = text_part(rng, "html", html_text(rng, charset), charset)
    elif shape == "alternative":
        part = multipart(rng, "alternative", [text_part(rng, "plain", plain_text(rng, charset), charset),
                                              text_part(rng, "html", html_text(rng, charset), charset)])
    elif shape == "related":
        cids = [f"image{i}.{rng.getrandbits(32):x}@example.com" for i in range(rng.randint(1, 4))]
        related = multipart(rng, "related", [text_part(rng, "html", html_text(rng, charset, cids), charset)]
                            + [inline_image(rng, cid) for cid in cids])
        part = multipart(rng, "alternative", [text_part(rng, "plain", plain_text(rng, charset), charset), related])
    else:
        if rng.random() < 0.5:
            body = text_part(rng, "plain", plain_text(rng, charset), charset)
        else:
            body = multipart(rng, "alternative", [text_part(rng, "plain", plain_text(rng, charset), charset),
                                                  text_part(rng, "html", html_text(rng, charset), charset)])
        part = multipart(rng, "mixed", [body] + [attachment(rng) for _ in range(rng.randint(1, 3))])
    headers, body = part
    data = header_block(rng, headers).encode("ascii") + b"\n" + body
    if rng.random() < 0.3:
        data = data.replace(b"\n", b"\r\n")
    return data


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("folder")
    arguments.add_argument("seed", type=int)
    size = arguments.add_mutually_exclusive_group(required=True)
    size.add_argument("--count", type=int)
    size.add_argument("--bytes", type=int)
    options = arguments.parse_args()
    rng = random.Random(options.seed)
    written, total = 0, 0
    while (options.count is not None and written < options.count) or (options.bytes is not None and total < options.bytes):
        data = message(rng)
        written += 1
        total += len(data)
        with open(os.path.join(options.folder, f"msg_{written:05d}.txt"), "wb") as handle:
            handle.write(data)
    print(f"{written} messages, {total} bytes")


main()
