#!/usr/bin/env python3
"""Checks docs/protocol.md and docs/schemas/ against what the plugin really sends.

    check_docs.py BUILD_DIR SOURCE_DIR            check (ctest runs this)
    check_docs.py BUILD_DIR SOURCE_DIR --update   rewrite the examples of docs/protocol.md

One run of agent-sim on the built-in demo host and one on each of two generated hosts
(tools/sim-gen) give every record the plugin puts on the wire: request answers and
broadcast posts. Every record is validated against its JSON Schema (draft 2020-12), and
hand-made wrong records must fail them. The examples of docs/protocol.md, each a fenced block
after a line "<!-- example: ID -->", must equal the demo run's output once the values that
vary between runs (times, build revision, host name, transaction IDs, source line numbers)
are masked.
"""

import base64
import copy
import json
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

from jsonschema import Draft202012Validator

BUILD, SOURCE = sys.argv[1], sys.argv[2]
UPDATE = "--update" in sys.argv[3:]
DOC = os.path.join(SOURCE, "docs", "protocol.md")
SCHEMAS = os.path.join(SOURCE, "docs", "schemas")
AGENT_SIM = os.path.join(BUILD, "agent-sim")
PLUGIN = os.path.join(BUILD, "hyperv-plugin")
SIM_GEN = os.path.join(BUILD, "sim-gen")

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


# ---------------------------------------------------------------- schemas

def load_validators():
    validators = {}
    for name in sorted(os.listdir(SCHEMAS)):
        if not name.endswith(".schema.json"):
            continue
        with open(os.path.join(SCHEMAS, name)) as f:
            schema = json.load(f)
        Draft202012Validator.check_schema(schema)
        validators[name[: -len(".schema.json")]] = Draft202012Validator(schema)
    return validators


VALIDATORS = load_validators()
validated = {}  # schema -> number of real records that passed


def validate(schema, record, where):
    errors = sorted(VALIDATORS[schema].iter_errors(record), key=lambda e: list(e.path))
    if errors:
        e = errors[0]
        fail("%s: not a valid %s record: %s at %s" % (where, schema, e.message[:300], "/".join(map(str, e.path))))
        return
    validated[schema] = validated.get(schema, 0) + 1


# ---------------------------------------------------------------- running agent-sim

def action_body(action, guest):
    record = {"name": "HV01", "uuid": "", "actionType": action, "guestName": guest, "createdBy": "operator@example"}
    return record, base64.b64encode(json.dumps(record, separators=(",", ":")).encode()).decode()


# Requests that the schema runs send: (alias, schema of a 200 answer).
DATA_REQUESTS = [("@version", "version"), ("@processes", "processes"), ("@inventory", "inventory"),
                 ("@relations", "relation"), ("@performance", "virtualization"),
                 ("@performancecounter", "performance-counters")]
BROKER_SCHEMAS = {"/hyperv/inventory": "inventory", "/hyperv/relations": "relation",
                  "/hyperv/performance": "virtualization", "/hyperv/performancecounter": "performance-counters"}
INTERVAL_KEYS = ["RELATIONSINFO", "INVENTORYINFO", "PERFORMANCEINFO", "GENERICPERFORMANCECOUNTERINFO"]


def run_agent_sim(name, args, env_extra=None, interval="1h"):
    env = dict(os.environ)
    env.update(env_extra or {})
    cmd = [AGENT_SIM] + args + ["--format", "raw", "--pipe-prefix", "hv-docs-%d-%s" % (os.getpid(), name)]
    for key in INTERVAL_KEYS:
        cmd += ["--env", "HP_BROADCASTINTERVAL.%s=%s" % (key, interval)]
    done = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=300)
    if done.returncode != 0:
        fail("%s: agent-sim ended with %d\n%s\n%s" % (name, done.returncode, done.stdout[-3000:], done.stderr[-2000:]))
    if "[waiting]" in done.stdout:
        fail("%s: agent-sim showed progress lines although its output is not a terminal" % name)
    return parse_session(done.stdout)


TAG = re.compile(r"^(\[request\] |\[post\] |\[log\] |agent-sim: )")


def parse_session(text):
    """Splits agent-sim's raw output into requests, posts and log lines."""
    blocks, current = [], None
    for line in text.replace("\r\n", "\n").split("\n"):
        if TAG.match(line):
            current = [line]
            blocks.append(current)
        elif current is not None:
            current.append(line)
    session = {"requests": [], "posts": [], "log": []}
    for block in blocks:
        head = block[0]
        if head.startswith("[log] "):
            session["log"].append("\n".join(block)[len("[log] "):].rstrip("\n"))
        elif head.startswith("[request] ") and len(block) > 1 and block[1].startswith("HTTP "):
            blank = block.index("", 1)
            status = int(block[1].split(" ")[1])
            headers = [tuple(h.split(": ", 1)) if ": " in h else (h.rstrip(":"), "") for h in block[2:blank]]
            body = "\n".join(block[blank + 1:]).rstrip("\n")
            session["requests"].append({"path": head[len("[request] "):], "status": status, "reason": block[1],
                                        "headers": headers, "body": body})
        elif head.startswith("[post] "):
            fields = dict(re.findall(r"(\S+)=(\S*)", head))
            session["posts"].append({"path": head.split(" ")[1], "fields": fields,
                                     "body": "\n".join(block[1:]).rstrip("\n")})
    return session


def answers(session, path):
    return [r for r in session["requests"] if r["path"] == path]


def ordered(text):
    return json.loads(text, object_pairs_hook=lambda pairs: dict(pairs))


# ---------------------------------------------------------------- the runs

DEMO_REQUESTS = ["@version", "@processes", "@inventory", "@relations", "@performance", "@performancecounter",
                 "/hyperv/nowhere"]
START_WEB, START_WEB_BODY = action_body("START-VM", "web01")        # web01 runs: answered FAIL at once
UNSUPPORTED, UNSUPPORTED_BODY = action_body("start-vm", "web01")    # unknown action type: FAIL at once


def demo_run():
    args = ["demo", "--duration", "0"]
    for r in DEMO_REQUESTS:
        args += ["--request", r]
    args += ["--request", "@action " + START_WEB_BODY, "--request", "@action " + UNSUPPORTED_BODY]
    return run_agent_sim("demo", args)


def generated_run(name, sim_gen_args):
    folder = tempfile.mkdtemp(prefix="hv-docs-")
    host = os.path.join(folder, name + ".json")
    subprocess.run([SIM_GEN] + sim_gen_args + ["--out", host], check=True, capture_output=True, timeout=120)
    args = ["run", "--duration", "3", "--quiet-log"]
    for alias, _ in DATA_REQUESTS:
        args += ["--request", alias]
    # Short intervals, so that every kind is also broadcast during the run.
    return run_agent_sim(name, args, {"HYPERV_SIM_HOST": host, "HYPERV_SIM_STATE": os.path.join(folder, "state.json")},
                         interval="1s")


def version_command():
    done = subprocess.run([PLUGIN, "Version"], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        fail("hyperv-plugin Version ended with %d" % done.returncode)
    return done.stdout


def demo_config():
    return subprocess.run([AGENT_SIM, "config"], capture_output=True, text=True, check=True, timeout=60).stdout


with ThreadPoolExecutor(max_workers=3) as pool:
    demo_future = pool.submit(demo_run)
    gen_futures = [pool.submit(generated_run, "generated", ["--vms", "12", "--legacy", "--iscsi", "2", "--switches", "2",
                                                            "--seed", "7"]),
                   pool.submit(generated_run, "legacy-only", ["--vms", "4", "--legacy-only", "--no-cluster",
                                                              "--seed", "3"])]
    demo = demo_future.result()
    generated = [f.result() for f in gen_futures]
VERSION_COMMAND = version_command()
CONFIG = demo_config()

# ---------------------------------------------------------------- validation of real records

config = ordered(CONFIG)
paths = {alias: config["PluginPath"][key] for alias, key in
         [("@version", "versionInfo"), ("@processes", "processes"), ("@inventory", "inventory"),
          ("@relations", "relationsInfo"), ("@performance", "peformance"),
          ("@performancecounter", "performanceCounter"), ("@action", "action"), ("@shutdown", "shutdown")]}

for name, session in [("demo", demo), ("generated", generated[0]), ("legacy-only", generated[1])]:
    for alias, schema in DATA_REQUESTS:
        got = answers(session, paths[alias])
        if len(got) != 1 or got[0]["status"] != 200:
            fail("%s: %s was not answered with 200: %s" % (name, alias, got[:1]))
            continue
        validate(schema, ordered(got[0]["body"]), "%s %s" % (name, alias))
    for post in session["posts"]:
        schema = BROKER_SCHEMAS.get(post["fields"].get("broker"))
        if schema is None:
            fail("%s: a post with an unknown broker path: %s" % (name, post["fields"]))
            continue
        validate(schema, ordered(post["body"]), "%s post %s" % (name, post["fields"]["broker"]))
for name, session in [("generated", generated[0]), ("legacy-only", generated[1])]:
    brokers = {p["fields"].get("broker") for p in session["posts"]}
    for broker in ["/hyperv/inventory", "/hyperv/relations"]:
        if broker not in brokers:
            fail("%s: no %s broadcast arrived" % (name, broker))

actions = answers(demo, paths["@action"])
if len(actions) != 2:
    fail("demo: expected two power-action answers, got %d" % len(actions))
for answer in actions:
    validate("action-status", ordered(answer["body"]), "demo power action")
validate("action-request", START_WEB, "the power-action request sent")
validate("version-command", ordered(VERSION_COMMAND), "hyperv-plugin Version")
validate("configuration", config, "agent-sim config")
with open(os.path.join(SOURCE, "sim", "hyperv_perf_counter_cfg.json")) as f:
    validate("performance-counter-file", json.load(f), "sim/hyperv_perf_counter_cfg.json")

for schema in VALIDATORS:
    if not validated.get(schema):
        fail("no real record was validated against %s" % schema)

# ---------------------------------------------------------------- wrong records must fail


def real(alias):
    return ordered(answers(demo, paths[alias])[0]["body"])


def mutated(record, change):
    copy_ = copy.deepcopy(record)
    change(copy_)
    return copy_


def first_guest(r):
    return r["guests"][0]


WRONG = [
    ("inventory", "@inventory", "an unknown key in a guest", lambda r: first_guest(r).update(bogus=1)),
    ("inventory", "@inventory", "an empty value under a key left out when empty", lambda r: first_guest(r).update(vmState="")),
    ("inventory", "@inventory", "a key that is always written is missing", lambda r: first_guest(r).pop("dependentToolsRunning")),
    ("inventory", "@inventory", "a count as text", lambda r: first_guest(r).update(noOfvCPU="2")),
    ("inventory", "@inventory", "a cluster without totalVmotions", lambda r: r["host"]["cluster"].pop("totalVmotions")),
    ("inventory", "@inventory", "an IPv4 address that is not dotted", lambda r: [n.update(ipv4=["10.0.0"]) for n in first_guest(r)["networks"]]),
    ("relation", "@relations", "a guest marked as host", lambda r: r["relatedTo"][0].update(relationshipType="Host")),
    ("relation", "@relations", "an identifier as a number", lambda r: r.update(uniqueId=5)),
    ("virtualization", "@performance", "a field left out", lambda r: r.pop("SiteID")),
    ("virtualization", "@performance", "a value as text", lambda r: r["LogicalProcessor"]["Metric"].update(PercentTotalTime="1")),
    ("virtualization", "@performance", "an empty instance list instead of null", lambda r: r["LogicalProcessor"].update(Instances=[])),
    ("virtualization", "@performance", "every member null", lambda r: r.update({k: None for k in list(r)[5:]})),
    ("performance-counters", "@performancecounter", "an unknown value type", lambda r: first_value(r).update(type=3)),
    ("performance-counters", "@performancecounter", "a value string", lambda r: first_value(r).update(valueString="x")),
    ("performance-counters", "@performancecounter", "no objects", lambda r: r.pop("object")),
    ("version", "@version", "a time that is not RFC 3339", lambda r: r.update(timeStampUTC="yesterday")),
    ("version", "@version", "a field left out", lambda r: r.pop("serviceName")),
    ("processes", "@processes", "a process with another key", lambda r: r[0].update(pid=4)),
]


def first_value(r):
    counter = r["object"][0]["counters"][0]
    return counter["instances"][0]["value"] if "instances" in counter else counter["value"]


rejected = []


def expect_invalid(schema, record, what):
    if VALIDATORS[schema].is_valid(record):
        fail("%s accepted a wrong record: %s" % (schema, what))
    else:
        rejected.append(what)


if not failures:
    for schema, alias, what, change in WRONG:
        expect_invalid(schema, mutated(real(alias), change), what)
    status = ordered(actions[0]["body"])
    expect_invalid("action-status", {"ActionStatus": "SUCCESS", "Reason": "x"}, "a success with a reason")
    expect_invalid("action-status", mutated(status, lambda r: r.pop("Reason")), "a failure without a reason")
    expect_invalid("action-status", mutated(status, lambda r: r.update(ActionStatus="OK")), "an unknown status")
    expect_invalid("action-request", mutated(START_WEB, lambda r: r.update(actionType="start-vm")), "a lower-case action")
    expect_invalid("action-request", mutated(START_WEB, lambda r: r.pop("guestName")), "no guest name")
    expect_invalid("version-command", mutated(ordered(VERSION_COMMAND), lambda r: r.update(file_version="1.0.610")),
                   "a three-part file version")
    expect_invalid("configuration", mutated(config, lambda r: r.pop("AgentPath")), "no AgentPath")
    expect_invalid("configuration", mutated(config, lambda r: r.update(inputPipes="x")), "an unknown key")
    expect_invalid("performance-counter-file", {"performancePaths": [{"path": {"object": "Processor"}}]}, "no counter")

# ---------------------------------------------------------------- the examples of docs/protocol.md

TIME = r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+(Z|[+-][0-9:]+)"
VARYING_KEYS = {"timeStampUTC", "running_since", "build_sha", "buildCommitSHA", "buildNumber"}


def mask_json(value):
    if isinstance(value, dict):
        return {k: ("<varies>" if k in VARYING_KEYS else mask_json(v)) for k, v in value.items()}
    if isinstance(value, list):
        return [mask_json(v) for v in value]
    return value


def mask_log(line):
    # date time, host name, service name, transaction ID, source location, level, message
    line = re.sub(r"^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:.]+ \S+ ", "<time> <host> ", line)
    line = re.sub(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", "<transaction-id>", line)
    return re.sub(r"(\S+/\S+):[0-9]+:", r"\1:<line>:", line)


def http_text(answer, pretty):
    head = answer["reason"].replace("HTTP ", "HTTP/1.1 ", 1)
    lines = [head] + ["%s: %s" % h for h in answer["headers"]] + [""]
    body = answer["body"]
    if pretty:
        body = json.dumps(ordered(body), indent=2, ensure_ascii=False)
    return "\n".join(lines) + "\n" + body


def example_texts():
    """Every example the document may hold, from the demo run."""
    one = lambda alias: answers(demo, paths[alias])[0]
    pretty = lambda alias: json.dumps(ordered(one(alias)["body"]), indent=2, ensure_ascii=False)
    log_lines = lambda *needles: "\n".join(next((l for l in demo["log"] if n in l), "<missing: %s>" % n) for n in needles)
    return {
        "version-answer": http_text(one("@version"), False),
        "processes-body": pretty("@processes"),
        "inventory-body": pretty("@inventory"),
        "relations-body": pretty("@relations"),
        "performance-body": pretty("@performance"),
        "performancecounter-body": pretty("@performancecounter"),
        "not-found-answer": http_text(answers(demo, "/hyperv/nowhere")[0], False),
        "action-answer": http_text(actions[0], False),
        "action-request-record": json.dumps(START_WEB, indent=2),
        "action-request-body": START_WEB_BODY,
        "shutdown-answer": http_text(answers(demo, paths["@shutdown"])[0], False),
        "version-command": VERSION_COMMAND.strip(),
        "demo-config": CONFIG.strip(),
        "log-records": log_lines("started broadcast loop for relationsinfo", "GET: /hyperv/version",
                                 "Handle request error: ErrInvalidPluginPath", "PowerActionFail",
                                 "received shutdown call"),
    }


def normalised(kind, text):
    if kind == "log":
        return "\n".join(mask_log(l) for l in text.strip().split("\n"))
    if kind == "json":
        try:
            return mask_json(ordered(text))
        except ValueError:
            return text.strip()
    if kind == "http":
        head, _, body = text.partition("\n\n")
        try:
            body = mask_json(ordered(body))
        except ValueError:
            body = body.strip()
        return (head.strip(), body)
    return text.strip()


EXAMPLE = re.compile(r"<!-- example: ([a-z0-9-]+) -->\n```([a-z]*)\n(.*?)\n```", re.S)

with open(DOC) as f:
    doc = f.read()
texts = example_texts()
found = EXAMPLE.findall(doc)
if not found:
    fail("docs/protocol.md holds no checked example")
if UPDATE:
    doc = EXAMPLE.sub(lambda m: "<!-- example: %s -->\n```%s\n%s\n```" % (m.group(1), m.group(2),
                                                                          texts.get(m.group(1), m.group(3))), doc)
    with open(DOC, "w") as f:
        f.write(doc)
    print("updated %d examples" % len(found))
for example_id, kind, text in ([] if UPDATE else found):
    if example_id not in texts:
        fail("docs/protocol.md: no generator for the example %s" % example_id)
    elif normalised(kind, text) != normalised(kind, texts[example_id]):
        fail("docs/protocol.md: the example %s is not what the plugin sends now; run "
             "tests/docs/check_docs.py BUILD_DIR SOURCE_DIR --update and review the change.\n--- now:\n%s"
             % (example_id, texts[example_id][:2000]))

print("validated: " + ", ".join("%s %d" % kv for kv in sorted(validated.items())))
print("wrong records rejected: %d" % len(rejected))
print("examples checked: %d" % len(found))
sys.exit(1 if failures else 0)
