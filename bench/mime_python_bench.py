# The same work as MimeBench, done by python's email package: parse each message, pick the plain or
# else the HTML body and decode it to text. Two ways are timed and both reported, so the comparison is
# with whichever is faster: the default policy (get_body and get_content), and the compat32 policy with
# a walk over the parts and get_payload(decode=True), which skips the structured header objects.
# Arguments: corpus folder, number of passes. Prints a JSON object: the bytes of one pass, and per way
# the process CPU seconds and wall seconds of every pass.
import email
import email.policy
import glob
import json
import os
import sys
import time

folder, passes = sys.argv[1], int(sys.argv[2])
messages = []
for path in sorted(glob.glob(os.path.join(folder, "msg_*.txt"))):
    with open(path, "rb") as handle:
        messages.append(handle.read())


def default_policy(data):
    message = email.message_from_bytes(data, policy=email.policy.default)
    try:
        body = message.get_body(preferencelist=("plain", "html"))
        return body.get_content() if body is not None else None
    except (LookupError, KeyError, ValueError):
        return None


def compat32(data):
    message = email.message_from_bytes(data, policy=email.policy.compat32)
    chosen = {}
    for part in message.walk():
        kind = part.get_content_type()
        if kind in ("text/plain", "text/html") and kind not in chosen and part.get_content_disposition() != "attachment":
            chosen[kind] = part
    part = chosen.get("text/plain") or chosen.get("text/html")
    if part is None:
        return None
    payload = part.get_payload(decode=True) or b""
    try:
        return payload.decode(part.get_content_charset() or "utf-8", "replace")
    except LookupError:
        return payload.decode("latin-1")


result = {"bytes": sum(len(data) for data in messages), "messages": len(messages)}
for name, way in (("default", default_policy), ("compat32", compat32)):
    cpu, wall = [], []
    for _ in range(passes):
        started_cpu, started_wall = time.process_time(), time.perf_counter()
        for data in messages:
            way(data)
        cpu.append(time.process_time() - started_cpu)
        wall.append(time.perf_counter() - started_wall)
    result[name] = {"cpu": cpu, "wall": wall}
print(json.dumps(result))
