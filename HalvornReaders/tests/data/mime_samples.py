# Writes sample messages with python's email package into the folder given as the only argument:
# the character sets, transfer encodings and structures that mail from other programs carries.
import base64
import email.policy
import os
import quopri
import sys
from email.message import EmailMessage
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

folder = sys.argv[1]
crlf = email.policy.SMTP


def plain(text, charset, cte):
    message = EmailMessage()
    message["From"] = "Ana <ana@example.com>"
    message["Subject"] = "Sample"
    message.set_content(text, charset=charset, cte=cte)
    return message


def encoded(body, charset, cte, subtype="plain"):
    """A single-part message whose body bytes are exactly `body` in `charset`, encoded with `cte`."""
    data = body.encode(charset) if isinstance(body, str) else body
    if cte == "base64":
        payload = base64.encodebytes(data)
    elif cte == "quoted-printable":
        payload = quopri.encodestring(data)
    else:
        payload = data
    head = (f'From: Ana <ana@example.com>\nSubject: Sample\nMIME-Version: 1.0\n'
            f'Content-Type: text/{subtype}; charset="{charset}"\nContent-Transfer-Encoding: {cte}\n\n')
    return head.encode("ascii") + payload


def alternative(text, markup):
    message = EmailMessage()
    message["Subject"] = "Both"
    message.set_content(text)
    message.add_alternative(markup, subtype="html")
    return message


def nested(depth, text):
    part = MIMEText(text, "plain", "utf-8")
    for _ in range(depth):
        outer = MIMEMultipart("mixed")
        outer.attach(part)
        part = outer
    return part


samples = {
    "windows-1252-qp": plain("Caf\u00e9 \u201cquoted\u201d \u20ac 5\nsecond line", "windows-1252", "quoted-printable"),
    "windows-1252-8bit-undefined": encoded(b"price \x81 tag \x93ok\x94", "windows-1252", "8bit"),
    "iso-2022-jp": encoded("\u4f1a\u8b70\u306f\u660e\u65e5\u3067\u3059\u3002\n\u3088\u308d\u3057\u304f", "iso-2022-jp", "7bit"),
    "gb18030-base64": encoded("\u4eca\u5929\u4e0b\u5348\u5f00\u4f1a \U0001f600", "gb18030", "base64"),
    "koi8-r-base64": encoded("\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440", "koi8-r", "base64"),
    "utf-8-8bit": plain("Gr\u00fc\u00dfe \U0001f44d\U0001f3fd\n\n\n\nBis bald", "utf-8", "8bit"),
    "utf-8-base64": plain("Line one\n> quoted line\n  >> deeper\nLine two", "utf-8", "base64"),
    "us-ascii-label-latin-bytes": encoded(b"na\xefve caf\xe9", "us-ascii", "8bit"),
    "unknown-charset-utf-8": encoded(b"caf\xc3\xa9 ok", "x-unknown-thing", "8bit"),
    "alternative": alternative("Plain wins\n", "<p>HTML loses</p>"),
    "alternative-empty-plain": alternative("\n> only a quote\n", "<html><head><title>T</title><style>p{}</style></head>"
                                           "<body><p>Hello&nbsp;there</p><div>caf&eacute; &amp;amp; &#x41;&#65;"
                                           "<br>next</div><!-- hidden --><script>var x = 1 < 2;</script>"
                                           "<ul><li>one</li><li>two</li></ul>&copy; 2024 &#0; end</body></html>"),
    "html-only": encoded("<div>Call me &ldquo;now&rdquo;</div><table><tr><td>a</td><td>b</td></tr></table>",
                         "utf-8", "quoted-printable", "html"),
    "long-combining": plain(("e\u0301" * 999) + "xyz" + " tail" * 300, "utf-8", "quoted-printable"),
    "nul-in-body": encoded(b"before\x00after", "utf-8", "8bit"),
    "nested-8": nested(8, "deep but read"),
    "nested-9": nested(9, "too deep"),
    "crlf-reply": plain("Sounds good.\n\nOn Monday Ana wrote:\n> Lunch?\n>\n> A.\n", "utf-8", "quoted-printable"),
}

attached = EmailMessage()
attached["Subject"] = "Files"
attached.set_content("The notes are attached.")
attached.add_attachment("attachment text, never the body", filename="notes.txt")
attached.add_attachment(b"\x89PNG\r\n\x1a\n" + bytes(range(256)), maintype="image", subtype="png", filename="x.png")
samples["attachment-after-text"] = attached

first_attached = MIMEMultipart("mixed")
note = MIMEText("attached first", "plain", "utf-8")
note.add_header("Content-Disposition", "attachment", filename="a.txt")
first_attached.attach(note)
first_attached.attach(MIMEText("<p>inline html</p>", "html", "utf-8"))
samples["attachment-before-html"] = first_attached

related = MIMEMultipart("mixed")
inner = MIMEMultipart("alternative")
inner.attach(MIMEText("", "plain", "utf-8"))
rel = MIMEMultipart("related")
rel.attach(MIMEText("<b>Inner</b> html&hellip;", "html", "utf-8"))
rel.attach(MIMEBase("image", "gif"))
inner.attach(rel)
related.attach(inner)
samples["related-in-alternative"] = related

for name, message in samples.items():
    policy = crlf if name.startswith("crlf") else email.policy.default
    data = message if isinstance(message, bytes) else message.as_bytes(policy=policy)
    with open(os.path.join(folder, name + ".eml"), "wb") as handle:
        handle.write(data)
