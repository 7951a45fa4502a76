# Independent reference for the chosen body text of a message: python's email package parses the
# structure, undoes the transfer encodings and finds the parameters; python's html.parser finds the
# markup. Only the rules that are this reader's own choices are applied on top: which part counts,
# the strict charset fallback, the small entity table, the white-space rules and NUL handling.
# Clipping to the character limit is left to the caller.
#
# Arguments: message files. Output: a JSON object from file name to the text, or null.
import email
import email.policy
import html.parser
import json
import os
import sys

SKIPPED = {"head", "style", "script", "title"}
BLOCK = {"p", "div", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "table"}
NAMED = {
    "amp": "&", "lt": "<", "gt": ">", "quot": '"', "apos": "'", "nbsp": " ",
    "ndash": "\u2013", "mdash": "\u2014", "hellip": "\u2026", "lsquo": "\u2018", "rsquo": "\u2019",
    "ldquo": "\u201c", "rdquo": "\u201d", "bull": "\u2022", "middot": "\u00b7", "copy": "\u00a9",
    "reg": "\u00ae", "trade": "\u2122", "euro": "\u20ac", "pound": "\u00a3",
    "shy": "", "zwnj": "", "zwj": "",
}
AMPERSAND = "\U0010fffd"  # stands in for "&" while html.parser reads the markup
MAX_DEPTH = 7
HTML_LIMIT = 262144


def reference(name):
    name = name.lower()
    digits, base, most = None, 10, 7
    if name.startswith("#x"):
        digits, base, most = name[2:], 16, 6
    elif name.startswith("#"):
        digits = name[1:]
    else:
        return NAMED.get(name)
    allowed = "0123456789abcdef"[:base]
    if not 1 <= len(digits) <= most or any(c not in allowed for c in digits):
        return None
    value = int(digits, base)
    if value >= 0x110000 or 0xD800 <= value <= 0xDFFF:
        return None
    return "\ufffd" if value == 0 else chr(value)


def decode_references(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "&":
            end = text.find(";", i + 1, i + 11)
            if end >= 0:
                value = reference(text[i + 1:end])
                if value is not None:
                    out.append(value)
                    i = end + 1
                    continue
        out.append(text[i])
        i += 1
    return "".join(out)


class Markup(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.out = []
        self.skipping = None

    def handle_starttag(self, tag, attrs):
        if self.skipping:
            return
        if tag in SKIPPED:
            self.skipping = tag
        elif tag == "br":
            self.out.append("\n")

    def handle_startendtag(self, tag, attrs):
        if not self.skipping and tag == "br":
            self.out.append("\n")

    def handle_endtag(self, tag):
        if self.skipping:
            if tag == self.skipping:
                self.skipping = None
        elif tag == "br" or tag in BLOCK:
            self.out.append("\n")

    def handle_data(self, data):
        if not self.skipping:
            self.out.append(data)


def html_to_text(text):
    parser = Markup()
    parser.feed(text[:HTML_LIMIT].replace("&", AMPERSAND))
    parser.close()
    return decode_references("".join(parser.out).replace(AMPERSAND, "&"))


def normalize(text):
    text = text.replace("\r\n", "\n").replace("\r", "\n").replace("\u00a0", " ")
    out, gap = [], False
    for line in text.split("\n"):
        line = " ".join(piece for piece in line.replace("\t", " ").split(" ") if piece)
        if not line:
            gap = gap or bool(out)
        elif not line.startswith(">"):
            if gap:
                out.append("")
            out.append(line)
            gap = False
    return "\n".join(out)


def decode(part):
    data = part.get_payload(decode=True) or b""
    charset = part.get_param("charset")
    if isinstance(charset, tuple):
        charset = email.utils.collapse_rfc2231_value(charset)
    text = None
    if charset and charset.strip():
        try:
            text = data.decode(charset.strip())
        except (LookupError, UnicodeDecodeError):
            text = None
    if text is None:
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            text = data.decode("latin-1")
    return text.replace("\0", "\ufffd")


def leaves(part, depth, found):
    if part.get_content_maintype() == "multipart":
        if depth <= MAX_DEPTH and part.is_multipart():
            for child in part.get_payload():
                leaves(child, depth + 1, found)
        return
    if part.get_content_disposition() != "attachment":
        found.append(part)


def chosen_text(message):
    found = []
    leaves(message, 0, found)
    for kind, convert in (("text/plain", lambda t: t), ("text/html", html_to_text)):
        first = next((p for p in found if p.get_content_type() == kind), None)
        if first is not None:
            text = normalize(convert(decode(first))).strip()
            if text:
                return text
    return None


result = {}
for path in sys.argv[1:]:
    with open(path, "rb") as handle:
        message = email.message_from_bytes(handle.read(), policy=email.policy.compat32)
    result[os.path.basename(path)] = chosen_text(message)
print(json.dumps(result))
