# The same work as MimeBench, done by python's email package: parse each message, pick the plain
# or else the HTML body and decode it to text. Arguments: corpus folder, minimum number of bytes.
# Prints a JSON object with the bytes decoded and the seconds it took.
import email
import email.policy
import glob
import json
import os
import sys
import time

folder, minimum = sys.argv[1], int(sys.argv[2])
messages = []
for path in sorted(glob.glob(os.path.join(folder, "msg_*.txt"))):
    with open(path, "rb") as handle:
        messages.append(handle.read())
run, total = [], 0
while total < minimum:
    for data in messages:
        run.append(data)
        total += len(data)

start = time.perf_counter()
for data in run:
    message = email.message_from_bytes(data, policy=email.policy.default)
    try:
        body = message.get_body(preferencelist=("plain", "html"))
        text = body.get_content() if body is not None else None
    except (LookupError, KeyError, ValueError):
        text = None
elapsed = time.perf_counter() - start
print(json.dumps({"bytes": total, "seconds": elapsed}))
